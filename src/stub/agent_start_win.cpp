// The plain agent's one job: make its working copy X_ + its name in its
// own folder, start it hidden, and wait until it runs when there are
// commands to forward to it.
#include <windows.h>

#include <string>

#include "stub/entry_points.h"
#include "stub/run_mode.h"
#include "stub/stub.h"
#include "util/debug.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"
#include "util/wait.h"

namespace stub {

namespace {

// /WAIT= is the agent's own restart (10 s); a longer wait is no use to
// anyone and must not keep a plain agent hanging for days.
constexpr int64_t kMaxWaitSeconds = 3600;
constexpr int kRunningWaitMs = 3000;

}  // namespace

void CreateAndRun_X_Exe() {
  TraceLog("CreateAndRun_X_Exe() --- Start");
  const std::string z = GetParamStr("/_ZZ=", "");
  DebugPidLine(" CreateAndRun_X_Exe-1 " + z);
  const std::string agentName = OwnPackage().AgentFileName();
  const bool xRunning = FindWindowA(runmode::XAgentClassName(agentName).c_str(), nullptr) != nullptr;
  // With /_ZZ=99 (the agent's restart after an update) the copy is made
  // even though one runs: that one is ending.
  if (IsAgentRun() && (!xRunning || z == "99") && SameTextTrim(ExeFileName(), agentName)) {
    DebugPidLine(" CreateAndRun_X_Exe-2");
    int64_t wait = int64_t(int32_t(uint32_t(uint64_t(GetParamInt("/WAIT=", 0)))));
    TraceLog(Format("Wait %d SEC", int(wait)));
    if (wait > kMaxWaitSeconds) wait = kMaxWaitSeconds;
    if (wait > 0) WaitPumping(int(wait * 1000));

    const std::string xPath = GetExeDir(true) + "X_" + ExeFileName();
    if (!CopyFileA(ExePath().c_str(), xPath.c_str(), FALSE))
      DebugPidLine(" ==== the X_ copy " + xPath + " could not be made: " + LastErrorText(xPath));
    TraceLog("Create X_ File ");
    std::string arguments;
    const std::string transient = GetParamStr("/TRANSIENT=", "");
    if (!transient.empty()) arguments = " /TRANSIENTx=" + transient;
    const std::string delay = GetParamStr("/DELAY=", "");
    if (!delay.empty()) arguments += " /SleepX=" + delay;
    // Quoted, so a folder with spaces cannot start another program.
    const std::string command = "\"" + xPath + "\"" + arguments;
    TraceLog("WinExec: " + command);
    StartOptions start;
    start.show = SW_HIDE;
    std::string error;
    if (!StartProcess(command, start, &error)) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    // Commands of this start are forwarded once the copy runs.
    if (!GetParamsLine().empty()) {
      const int64_t started = TickMs();
      do {
        WaitPumping(200);
      } while (!IsProcessRunning(xPath) && TickMs() - started <= kRunningWaitMs);
    }
  }
  TraceLog("CreateAndRun_X_Exe() --- End");
}

}  // namespace stub
