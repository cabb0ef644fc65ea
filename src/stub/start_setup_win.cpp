// The setup stub's first timer tick: what the stub's own package asks for
// (a setup run, or a web stub's download) is run through the setup service
// under the stub window; the outcome becomes the process's exit code and
// the message loop ends.
#include <windows.h>

#include <string>

#include "package/reader.h"
#include "setup/setup_win.h"
#include "setup/web_win.h"
#include "stub/entry_points.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "util/debug.h"
#include "util/switches.h"
#include "util/sysinfo.h"

namespace stub {

namespace {

// The setup service's view of the stub window.
class StubWindowUi final : public setup::SetupUi {
 public:
  void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize) override {
    stub::SetStatusText(text, fontName, charset, fontSize);
  }
  void Show(bool show) override { ShowStubWindow(show); }
  void ShowActivityBar() override { stub::ShowActivityBar(); }
  void Progress(int kind, int low, int high, int step, int position) override {
    StubProgress(kind, low, high, std::string(), step, position);
  }
  bool Gone() override { return StubWindowGone(); }
  void* Window() override { return StubWindow(); }
};

}  // namespace

setup::SetupUi& WindowSetupUi() {
  static StubWindowUi ui;
  return ui;
}

void RemoveSetupFolder() { setup::RemoveSetupFolder(); }

void StartSetup(void*) {
  const TGFileInfo& own = OwnPackage();
  setup::SetupUi& ui = WindowSetupUi();
  setup::SetupRequest rq;
  rq.folder = setup::GetSetupFolder(ExePath());
  rq.agentName = own.InstallsAgent() ? own.AgentFileName() : "";
  rq.foreground = !(HasParam("/hide") || own.RunHidden());
  rq.arguments = GetParamsLine();
  rq.originExe = ExePath();
  rq.autoUpdateProg = IsAgentRun();
  if (IsAgentRun()) {
    // Only the agent updating its own product reads the files beside it.
    rq.originalFile = GetExeDir(true) + own.OriginalFileName();
    rq.infoFile = GetExeDir(true) + own.InfoFileName();
  }
  setup::EngineRun run;
  if (own.IsWebStub()) {
    run = setup::RunWebStub(own, rq, ui);
  } else {
    rq.packagePath = GetParamStr("/SpanDiskFName1=", "");
    // A package named on the command line must be this product's.
    rq.bindToToken = !rq.packagePath.empty();
    rq.productToken = own.UpdateToken(false);
    if (rq.packagePath.empty()) rq.packagePath = ExePath();
    run = setup::Run(rq, ui);
  }
  // Read-only files the engine left go too (attributes are cleared).
  setup::RemoveSetupFolder();
  SetExitCode(run.exitCode);
  DebugPidLine(" ==== StartSetup() done, exit code " + std::to_string(run.exitCode));
  EndMessageLoop();
}

}  // namespace stub
