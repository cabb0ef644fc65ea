// The plain agent's one job: make its X_ agent (X_ + its name) in its
// own folder, start it hidden, and wait until it runs when there are
// commands to forward to it; one X_ agent at a time, held by a lock.
#include <windows.h>

#include <string>

#include "stub/entry_points.h"
#include "stub/run_mode.h"
#include "stub/stub.h"
#include "update/rights.h"
#include "update/rights_win.h"
#include "util/debug.h"
#include "util/elevation.h"
#include "util/error.h"
#include "util/launch_win.h"
#include "util/named_mutex_win.h"
#include "util/own_image_win.h"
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
// How long a start that found the X_ lock taken waits for the X_ window
// that its commands go to: the copy another start is making may need a
// while when many start at once.
constexpr int kForwardWaitMs = 10000;

// A decision about the log-on task, in the trace log and the debug channel:
// the three parts in a row, and for a failure `hr` the system's words.
void Say(const char* a, const char* b = "", const char* c = "", HRESULT hr = S_OK) {
  std::string line = std::string(a) + b + c;
  if (FAILED(hr)) line += SystemCodeText(hr, "");
  TraceLog(line);
  DebugPidLine(" " + line);
}

// Registers the log-on task this agent misses, or asks it to start the
// agent with the user's highest rights (rights.h says when). True when the
// task was asked: this start then makes no copy of its own.
bool AskedLogonTask(const std::string& agentName, const std::string& xClass) {
  rights::StartFacts f;
  f.allUsers = rights::AgentFolderIsForAllUsers(GetExeDir(false));
  Say(f.allUsers ? "installed for all users" : "installed for one user");
  if (!f.allUsers) return false;
  f.elevated = ProcessIsElevated();
  f.startedByTask = HasParam(rights::kTaskSwitch);
  f.xAgentWindowExists = FindWindowA(xClass.c_str(), nullptr) != nullptr;
  const std::string name = rights::LogonTaskName(agentName);
  const char* n = name.c_str();
  rights::LogonTask task(name, ExePath());
  f.taskRegistered = task.Registered();
  HRESULT hr = S_OK;
  switch (rights::DecideStart(f)) {
    case rights::Start::kRegisterAndRun:
      hr = task.Register();
      Say("logon task ", n, FAILED(hr) ? " could not be registered: " : " registered", hr);
      return false;
    case rights::Start::kAskTask:
      hr = task.Run();
      Say("logon task ", n, FAILED(hr) ? " could not be run: " : " asked to run", hr);
      return SUCCEEDED(hr);
    case rights::Start::kRunHere:
      break;
  }
  // Unelevated, and the task not asked: it started this one (a standard
  // user), an X_ agent runs, or there is no task to ask.
  if (!f.elevated) Say("logon task ", n, f.taskRegistered ? " not asked: runs unelevated" : " missing: runs unelevated");
  return false;
}

}  // namespace

bool TakeXLock(NamedMutex& lock, const std::string& xClass, uint32_t ms) {
  if (lock.TakeWithin(ms)) return true;
  // A squatter must not stop every update: one that is no X_ agent never
  // shows the window.
  for (int i = 0; i < 50; ++i) {
    if (FindWindowA(xClass.c_str(), nullptr)) return false;
    if (lock.TakeWithin(100)) return true;
  }
  if (FindWindowA(xClass.c_str(), nullptr)) return false;
  TraceLog("The X_ lock is held by a process that is no agent of this product: going on without it");
  DebugPidLine(" ==== the X_ lock is held by a process that is no agent of this product: going on without it");
  return true;
}

void CreateAndRun_X_Exe() {
  TraceLog("CreateAndRun_X_Exe() --- Start");
  const std::string z = GetParamStr("/_ZZ=", "");
  DebugPidLine(" CreateAndRun_X_Exe-1 " + z);
  const std::string agentName = OwnPackage().AgentFileName();
  const std::string xClass = runmode::XAgentClassName(agentName);
  const std::string xPath = GetExeDir(true) + "X_" + ExeFileName();
  int64_t wait = int64_t(int32_t(uint32_t(uint64_t(GetParamInt("/WAIT=", 0)))));
  if (wait > kMaxWaitSeconds) wait = kMaxWaitSeconds;
  const int waitMs = wait > 0 ? int(wait * 1000) : 0;
  // The test for a running X_ agent and the start of the copy are one
  // step: whoever holds the X_ lock makes and starts the copy, which takes
  // the lock over and holds it for its life (docs/agent.md). With /_ZZ=99
  // (the agent's restart after an update) the running agent is ending:
  // its lock is waited for.
  NamedMutex lock(runmode::XAgentMutexName(agentName), true);
  const bool restart = z == "99";
  const int64_t started = TickMs();
  const bool agent = IsAgentRun() && SameTextTrim(ExeFileName(), agentName);
  // Asked, the task's agent makes the copy, and this start forwards its
  // switches to it like a start that found the lock taken.
  const bool asked = agent && AskedLogonTask(agentName, xClass);
  const bool mine = agent && !asked && TakeXLock(lock, xClass, restart ? uint32_t(waitMs) : 0);
  if (mine) {
    DebugPidLine(" CreateAndRun_X_Exe-2");
    TraceLog(Format("Wait %d SEC", int(wait)));
    // After a restart, the rest of the wait lets the ended copy delete its
    // file, so that its self-delete cannot take the new one.
    if (restart) {
      while (GetFileAttributesA(xPath.c_str()) != INVALID_FILE_ATTRIBUTES && TickMs() - started < waitMs)
        WaitPumping(200);
    } else if (waitMs > 0) {
      WaitPumping(waitMs);
    }

    // From the held file of this process (util/own_image_win.h).
    std::string why;
    if (!CopyOwnImage(xPath, false, &why))
      DebugPidLine(" ==== the X_ copy " + xPath + " could not be made: " + why);
    TraceLog("Create X_ File ");
    std::string arguments;
    const std::string transient = GetParamStr("/TRANSIENT=", "");
    if (!transient.empty()) arguments = " /TRANSIENTx=" + transient;
    const std::string delay = GetParamStr("/DELAY=", "");
    if (!delay.empty()) arguments += " /SleepX=" + delay;
    // The X_ agent is as quiet as this start and writes into its log.
    if (HasParam("/quiet")) arguments += " /quiet";
    if (!RunLogPath().empty()) arguments += " /log=\"" + RunLogPath() + "\"";
    // Quoted, so a folder with spaces cannot start another program.
    const std::string command = "\"" + xPath + "\"" + arguments;
    TraceLog("WinExec: " + command);
    // Started suspended, and let go once the lock is free for it: a start
    // that takes the lock in between starts a copy that races this one for
    // it, and the one that loses ends at once.
    UniqueHandle thread;
    StartOptions start;
    start.show = SW_HIDE;
    start.creationFlags = CREATE_SUSPENDED;
    start.mainThread = &thread;
    std::string error;
    if (!StartProcess(command, start, &error)) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    lock.Release();
    if (thread) ResumeThread(thread.get());
  } else if (agent && !asked) {
    TraceLog("X_ agent already works");
  }
  // Commands of this start are forwarded once the X_ agent runs.
  if (agent && !GetParamsLine().empty()) {
    const int64_t from = TickMs();
    while (!FindWindowA(xClass.c_str(), nullptr) && TickMs() - from <= (mine ? kRunningWaitMs : kForwardWaitMs))
      WaitPumping(200);
  }
  TraceLog("CreateAndRun_X_Exe() --- End");
}

}  // namespace stub
