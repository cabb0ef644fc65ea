// Start-up: the whole life of one process, the run-mode decision, and the
// forwarding of command-line commands to a running X_ agent.
#include <windows.h>

#include <memory>

#include "package/lang.h"
#include "stub/entry_points.h"
#include "stub/run_mode.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "setup/setup_win.h"
#include "ui/markup.h"
#include "ui/wrappers.h"
#include "update/protocol.h"
#include "update/rules.h"
#include "env/files.h"
#include "util/debug.h"
#include "util/fatal.h"
#include "util/named_mutex_win.h"
#include "util/own_image_win.h"
#include "util/process.h"
#include "util/sub.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"

namespace stub {

namespace {

std::unique_ptr<TGFileInfo> g_own;
bool g_agentFlag = false;
unsigned g_exitCode = 0;
std::string g_exePath;

bool TopLevelWindowExists(const std::string& className) {
  return !className.empty() && FindWindowA(className.c_str(), nullptr) != nullptr;
}

bool ThisIsPlainAutoUpdateExe() { return runmode::IsPlainAgent(g_agentFlag, ExeFileName(), OwnPackage().AgentFileName()); }
bool ThisIsXAutoUpdateExe() { return runmode::IsXAgent(g_agentFlag, ExeFileName(), OwnPackage().AgentFileName()); }
bool XExeIsRunning() { return TopLevelWindowExists(runmode::XAgentClassName(OwnPackage().AgentFileName())); }

}  // namespace

const TGFileInfo& OwnPackage() {
  static const TGFileInfo empty;
  return g_own ? *g_own : empty;
}
bool IsAgentRun() { return g_agentFlag; }
const std::string& ExePath() { return g_exePath; }
std::string ExeFileName() { return ExtractFileName(g_exePath); }
void SetExitCode(unsigned code) { g_exitCode = code; }
unsigned ExitCode() { return g_exitCode; }

namespace {

// A setup asked for a log it cannot write: nothing is installed (an
// administrator who asked for a log must get one, or learn why not).
void EndWithoutLog(const Error& error) {
  ShowError(0,
            "The log file cannot be written:<P><P>" + error.subject + "<P>" + LogErrorWords(error) +
                "<P><P>Nothing was installed. Give /log= a file in a folder that exists and that you may "
                "write to, or leave /log= out.",
            "", 0, "");
  g_exitCode = setup::kExitLogFailed;
}

}  // namespace

unsigned StubMain() {
  // First of all: the file under this program's name is held and proven to
  // be the program that runs, before any byte of it is read.
  const bool held = HoldOwnImage();
  // Before anything can load a DLL: only the system folder is searched.
  RestrictDllSearchPath();
  // Should the run-time fail, this run's setup folder still goes.
  SetFatalCleanup([] { setup::RemoveSetupFolder(); });
  // The rich-text control and the shell load these by name later; loading
  // them now, from the system folder, is what makes those later loads safe.
  PreloadStartupLibraries();
  g_exePath = OwnImagePath();
  const char* rawLine = GetCommandLineA();
  const std::string commandLine = rawLine ? rawLine : "";
  // As the channel and the log show it (another process chose it).
  const std::string shownLine = LogSafeText(commandLine);
  SetCommandLineSource(commandLine, g_exePath);
  // Before the first line, so that the run's log holds all of them.
  const Error logError = OpenRunLog(GetParamStr("/log=", ""));
  // A quiet run shows no box and waits for none (an agent may also be made
  // quiet by its .original file).
  box::SetQuiet(HasParam("/quiet"));
  lang::SetUserLanguageNumber(int(GetThreadLocale() & 0x3FF));

  DebugPidLine(" ==== STUB START ====> " + shownLine + "<");

  if (held) {
    g_own.reset(new TGFileInfo(g_exePath));
    g_agentFlag = g_own->IsAgent();
    SetTraceEnabled(g_agentFlag && g_own->AgentTraceOn());
    if (ThisIsXAutoUpdateExe()) SetTracePrefix(" X ");

    TraceLog("");
    TraceLog("");
    TraceLog("=== START === " + g_exePath);
    TraceLog("CommandLine=" + shownLine);
    TraceLog("Agent Version=" + GetExeVersion(""));
    DebugPidLine(std::string(" ==== ThisIs_AutoUpdateProg=") + BoolText(g_agentFlag));

    if (logError && !g_agentFlag) {
      EndWithoutLog(logError);
    } else {
      // An agent runs unattended and its checks matter more than its log.
      if (logError) DebugPidLine(" ==== the agent goes on without a log");
      DoRunStubWin();
    }
  } else {
    // Another file stands under this program's name (it was renamed away
    // while the program started), or the file cannot be held: nothing of
    // it is read, let alone extracted or started.
    DebugPidLine(" ==== this is not the file that was started, or it cannot be held: nothing of it is read");
    ShowError(0, "This file is not the one that was started: it was replaced, or another program holds it.<P>"
                 "Nothing of it was run.", "", 0, "");
    g_exitCode = 1620;
  }

  g_own.reset();
  DebugPidLine(" ==== exit code " + IntToStr(g_exitCode));
  DebugPidLine(" ==== STUB END ====> " + shownLine + "<");
  DebugLine("");
  TraceLog("=== EXIT === " + g_exePath);
  TraceLog("");
  return g_exitCode;
}

void DoRunStubWin() {
  TraceLog("DoRunStubWin() --- Start");
  const std::string instanceClass = runmode::InstanceClassName(g_agentFlag, g_exePath);
  SetInstanceClassName(instanceClass);
  const bool xWasRunning = XExeIsRunning();
  TraceLog(std::string("X_ExeIsRunning=") + BoolText(xWasRunning));
  TraceLog(std::string("ThisIs_Plain_AutoUpdate_Exe=") + BoolText(ThisIsPlainAutoUpdateExe()));
  TraceLog(std::string("ThisIs_X_AutoUpdate_Exe=") + BoolText(ThisIsXAutoUpdateExe()));

  runmode::Facts facts;
  // The X_ agent holds the X_ lock for its life; a copy that cannot take it
  // (another X_ agent works) ends at once.
  NamedMutex xLock(ThisIsXAutoUpdateExe() ? runmode::XAgentMutexName(OwnPackage().AgentFileName()) : std::string(),
                   true);
  facts.instanceRunning =
      TopLevelWindowExists(instanceClass) || (ThisIsXAutoUpdateExe() && !TakeXLock(xLock, instanceClass, 0));
  facts.plainAgent = ThisIsPlainAutoUpdateExe();
  facts.xAgent = ThisIsXAutoUpdateExe();
  facts.relaunchFromTempCopy = OwnPackage().RelaunchFromTempCopy();
  facts.spanCdLevel = GetParamInt("/SpanCdLvl=", 1);
  const runmode::Branch branch = runmode::Decide(facts);
  DebugPidLine(std::string(" ==== RunMode=") + runmode::BranchName(branch) + " InstanceClass=" + instanceClass);

  switch (branch) {
    case runmode::Branch::AlreadyRunning:
      break;
    case runmode::Branch::PlainAgent:
      CreateAndRun_X_Exe();
      break;
    case runmode::Branch::XAgent:
      RunAgentWindow();
      TraceLog("DeleteMySelf");
      ::DeleteMySelf(false);
      break;
    case runmode::Branch::SpannedStart:
      SetExitCode(setup::CreateAndRun_Y_Exe(ExePath()));
      break;
    case runmode::Branch::Setup:
      RunSetupWindow();
      if (GetParamInt("/SpanCdLvl=", 1) == 2) ::DeleteMySelf(true);
      break;
  }

  if (ThisIsPlainAutoUpdateExe()) HandleParamOK(xWasRunning);
  TraceLog("DoRunStubWin() --- End");
}

namespace {

// Posts one of the agent's messages to the X_ agent's own window. The
// window is found by its class, which only the X_ agent registers: the
// process's "main window" would be any box the agent has open, and a
// message posted there is lost.
bool PostToXAgent(const std::string& xPath, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (HWND window = FindWindowA(runmode::XAgentClassName(OwnPackage().AgentFileName()).c_str(), nullptr))
    return PostMessageA(window, msg, WPARAM(wParam), LPARAM(lParam)) != 0;
  return ::PostProcessMessage(xPath, true, msg, wParam, lParam);
}

}  // namespace

bool HandleParamOK(bool xWasRunning) {
  TraceLog("HandleParamOK() --- Start");
  bool posted = false;
  const std::string xPath = GetExeDir(true) + "X_" + ExeFileName();
  const bool xExists = GetFileAttributesA(xPath.c_str()) != INVALID_FILE_ATTRIBUTES;

  const int64_t stop = GetParamInt("/STOP=", -1);
  if (stop >= 0 && xExists) {
    TraceLog("PostProcessMessage(wm_ShutDown) to: " + xPath);
    posted |= PostToXAgent(xPath, agent::kWmShutDown, uintptr_t(stop), 0);
  }

  const std::string wmMsg = GetParamStr("/WM_MSG=", "");
  if (!wmMsg.empty() && xExists) {
    const std::string list = ":" + wmMsg + ":";
    const int64_t a = SUB::ItemInt(list, 0, 0), b = SUB::ItemInt(list, 1, 0);
    TraceLog("PostProcessMessage(wm_LocalMsg) to: " + xPath + " - " + list);
    posted |= PostToXAgent(xPath, agent::kWmLocalMsg, uintptr_t(a), intptr_t(b));
  }

  const int64_t test = GetParamInt("/TEST=", -1);
  if (test >= 0 && xExists) {
    TraceLog("PostProcessMessage(wm_AgentMsg) to: " + xPath + " - AU_PerformUpdateCycle (" + IntToStr(test) + ")");
    posted |= PostToXAgent(xPath, agent::kWmAgentMsg, agent::kPerformUpdateCycle, intptr_t(test));
    if (!xWasRunning && test > 0) posted |= PostToXAgent(xPath, agent::kWmShutDown, 2, 0);
  }

  // The plain agent's own overrides: it runs no check, so they change
  // nothing it does; the X_ agent takes them from its own command line.
  const std::string transient = GetParamStr("/TRANSIENTx=", "");
  if (!transient.empty()) update::TransientSettings().Apply(transient);
  TraceLog("HandleParamOK() --- End");
  return posted;
}

}  // namespace stub
