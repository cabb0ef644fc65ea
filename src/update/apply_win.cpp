// Applying a release: the update (questions, download, shut-down of the
// product, installation through the setup service, the new version, the
// product's restart) and the agent's own restart afterwards; and the
// inform, which only shows the news.
#include "update/apply_win.h"

#include <windows.h>

#include <string>

#include "env/files.h"
#include "env/macros.h"
#include "package/layout.h"
#include "package/reader.h"
#include "setup/setup_win.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "ui/inform.h"
#include "ui/wrappers.h"
#include "update/agent_win.h"
#include "update/description_win.h"
#include "update/download_win.h"
#include "util/debug.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"
#include "util/wait.h"

namespace update {

namespace {

constexpr char kMessageBoxMethod[] = "Issue a Message Box";
constexpr char kCloseMethod[] = "Using WM_CLOSE";
constexpr char kQuitMethod[] = "Using WM_QUIT";
constexpr char kTerminateMethod[] = "Using Terminate Process";
constexpr char kNoShutDownMethod[] = "Don't Shut Down";

std::string WithProgramName(const std::string& text, const std::string& name) {
  return ReplaceText(text, "PROG_NAME", name);
}

// Stops the product as the release says; answers the shut-down state: 0 it
// was not running, 1 it runs on, 2 it was running and has ended.
int ShutDownProduct(const std::string& exe, const BoxLook& look) {
  const std::string method = ShutDownMethod();
  int state = IsProcessRunning(exe) ? 1 : 0;
  TraceLog("Shut Down Process() - START  (" + exe + ")  Method: " + method);
  if (method == kMessageBoxMethod) {
    const std::string text = WithProgramName(AgentText("s15", ""), ExtractFileName(exe));
    DebugLine("s1=" + text + "<");
    // Asked until the product has been closed; a window that has gone
    // (the agent told to end) stops asking.
    while (IsProcessRunning(exe) && !stub::StubWindowGone())
      ShowWarning(0, text, look.attention, 0, look.charset, look.buttons);
  }
  DebugPidLine(" ==== PerformAutoUpdate-8 ====");
  if (method == kCloseMethod) CloseProcess(exe, true, 0);
  if (method == kQuitMethod) PostQuitToProcess(exe, true);
  if (method == kTerminateMethod) KillProcess(exe, true);
  if (method != kNoShutDownMethod)
    WaitForProductEnd(exe, method == kCloseMethod || method == kQuitMethod, stub::StubWindowGone);
  DebugPidLine(" ==== PerformAutoUpdate-9 ====");
  TraceLog("Shut Down Process() - END");
  if (state == 1 && !IsProcessRunning(exe)) state = 2;
  return state;
}

// Starts a program by its quoted path, shown normally.
void StartProduct(const std::string& exe) {
  std::string error;
  if (!StartProcess(Quote(exe), StartOptions(), &error)) DebugPidLine(" ==== could not start " + exe + ": " + error);
}

}  // namespace

bool PerformAutoUpdate() {
  TraceLog("PerformAutoUpdate() - START");
  bool result = false;
  DebugPidLine(" ==== PerformAutoUpdate-4 ====");
  const BoxLook look = AgentBoxLook();
  const bool onDemand = State().checkMode == 1;
  const std::string name = NewProgramName();
  if (!DownloadUrlUpdate().empty() && !NameOfUpdateFile().empty()) {
    DebugPidLine(" ==== PerformAutoUpdate-5 ====");
    bool proceed = true;
    const bool confirmInstall = ConfirmBeforeInstall();
    const bool forceDownload = ConfirmBeforeDownloadForce();
    const std::string secondHalf = forceDownload ? AgentText(confirmInstall ? "s19" : "s18", "")
                                                 : AgentText(confirmInstall ? "s13" : "s12", "");
    const std::string downloadText = WithProgramName(AgentText("s11", "") + secondHalf, name);
    if (ConfirmBeforeDownload() && !onDemand) {
      if (forceDownload)
        ShowWarning(2, downloadText, look.attention, 0, look.charset, look.buttons);
      else
        proceed = AskYesNo(0, downloadText, look.confirm, 0, look.charset, look.buttons);
      WaitPumping(500);
    }
    bool downloaded = false;
    if (proceed && !stub::StubWindowGone()) {
      DebugPidLine(" ==== PerformAutoUpdate-6 ====");
      SetActivity(2);
      stub::NotifyOwner(41, 1);
      std::string error;
      downloaded = DownloadFileAU(DownloadUrlUpdate(), NameOfUpdateFile(), kUpdatePackage, &error);
      stub::NotifyOwner(41, 2);
      const std::string installText =
          WithProgramName(AgentText(ConfirmBeforeInstallForce() ? "s20" : "s14", ""), name);
      if (downloaded && confirmInstall && !onDemand) {
        if (ConfirmBeforeInstallForce())
          ShowWarning(2, installText, look.attention, 0, look.charset, look.buttons);
        else
          downloaded = AskYesNo(0, installText, look.confirm, 0, look.charset, look.buttons);
        WaitPumping(100);
      }
    }
    std::string packageName;
    AgentFileNameOf(NameOfUpdateFile(), &packageName);
    const std::string package = AgentFolder() + packageName;
    if (downloaded && stub::StubWindowGone()) {
      // The agent was told to end while it asked: nothing is installed.
      DeleteFileA(package.c_str());
    } else if (downloaded) {
      DebugPidLine(" ==== PerformAutoUpdate-7 ====");
      SetInstallFolders(TargetDir(), SharedDir(), AuxiliaryDir());
      const std::string exe = ExpandMacros(RunningProcess(), "\\", true, true);
      const int state = ShutDownProduct(exe, look);
      const bool restart = RestartProcess() && state == 2;

      SetActivity(3);
      stub::NotifyOwner(42, 1);
      DebugPidLine(" ==== PerformAutoUpdate-10 ====");
      setup::SetupRequest rq;
      rq.folder = setup::GetSetupFolder(stub::ExePath());
      rq.packagePath = package;
      rq.agentName = stub::OwnPackage().AgentFileName();
      rq.foreground = !BackgroundUpdate();
      rq.arguments = "/OriginalInfoFile=\"" + InfoPath() + "\"";
      rq.originExe = stub::ExePath();
      rq.autoUpdateProg = true;
      rq.originalFile = OriginalPath();
      rq.infoFile = InfoPath();
      result = setup::Run(rq, stub::WindowSetupUi()).engineDone;
      setup::RemoveSetupFolder();
      DebugPidLine(" ==== PerformAutoUpdate-11 ====");
      stub::NotifyOwner(42, 2);
      if (result) WriteVersionOriginal(VersionNew());
      DeleteFileA(package.c_str());

      bool answer = true;
      if (result && (InformFinish() || onDemand)) {
        const std::string first = WithProgramName(AgentText("s16", ""), name);
        if (restart)
          answer = AskYesNo(1, first + AgentText("s17", ""), look.confirm, 0, look.charset, look.buttons);
        else
          ShowWarning(1, first, look.attention, 0, look.charset, look.buttons);
      }
      DebugPidLine(std::string(" ==== PerformAutoUpdate-12 ====") );
      DebugPidLine(std::string(BoolText(restart)) + " " + BoolText(answer) + " >" + exe + "<");
      if (restart && answer) StartProduct(exe);
    }
  }
  DebugPidLine(" ==== PerformAutoUpdate-13 ====");
  TraceLog(std::string("PerformAutoUpdate() - END    Result=") + BoolText(result));
  return result;
}

void ReStartAutoUpdateExe() {
  TraceLog(".. ReStartAutoUpdateExe() - Start");
  // An agent started for a limited time (a quit countdown running) is not
  // started again.
  if (State().quitCountdown <= 0) {
    const std::string command = Quote(AgentFolder() + stub::OwnPackage().AgentFileName()) +
                                " /_ZZ=99 /WAIT=10 /TRANSIENT=" + GetTransientSettings();
    TraceLog(".. WinExec - " + command);
    StartOptions start;
    start.show = SW_HIDE;
    std::string error;
    if (!StartProcess(command, start, &error)) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    WaitPumping(1000);
    TraceLog(".. PostMessage(WM_DESTROY)");
    PostMessageA(static_cast<HWND>(stub::StubWindow()), WM_DESTROY, 0, 0);
  }
  TraceLog(".. ReStartAutoUpdateExe() - End");
}

bool PerformAutoInform() {
  TraceLog("PerformAutoInform() - START ");
  DebugPidLine(" ==== PerformAutoInform-1 ====");
  bool result = false;
  if (!DownloadUrlUpdate().empty() && !NameOfInformFile().empty()) {
    DebugPidLine(" ==== PerformAutoInform-2 ====");
    SetActivity(2);
    stub::NotifyOwner(41, 1);
    std::string error;
    const bool ok = DownloadFileAU(DownloadUrlUpdate(), NameOfInformFile(), kInformFile, &error);
    stub::NotifyOwner(41, 2);
    std::string informName;
    if (ok && AgentFileNameOf(NameOfInformFile(), &informName)) {
      DebugPidLine(" ==== PerformAutoInform-3 ====");
      std::string token, text;
      pkg::SplitTokenText(ReadFilePart(AgentFolder() + informName, 0, 0), &token, &text);
      const BoxLook look = AgentBoxLook();
      InformDialog d;
      d.owner = stub::StubWindow();
      d.caption = AgentText("s34", "New Version");
      d.buttonText = AgentText("s35", "Download");
      d.charset = look.charset;
      d.fontSize = look.fontSize;
      d.fontName = look.fontName;
      d.height = int(AutoInformHeight());
      d.width = int(AutoInformWidth());
      d.address = DownloadUrlInform();
      d.text = text;
      result = ShowInformDialog(d);
      if (result) WriteVersionOriginal(VersionNew());
      DebugPidLine(" ==== PerformAutoInform-4 ====");
    }
  }
  TraceLog(std::string("PerformAutoInform() - END ") + BoolText(result));
  return result;
}

}  // namespace update
