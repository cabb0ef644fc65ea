// The setup stub's window role: on the first timer tick what the stub's own
// package asks for (a setup run, or a web stub's download) is run through
// the setup service under the stub window; the outcome becomes the
// process's exit code and the message loop ends.
#include <string>

#include "package/reader.h"
#include "setup/setup_win.h"
#include "setup/web_win.h"
#include "stub/entry_points.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "ui/markup.h"
#include "util/debug.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace stub {

namespace {

void StartSetup(host::Host& host) {
  const TGFileInfo& own = OwnPackage();
  setup::SetupRequest rq;
  rq.folder = setup::GetSetupFolder(ExePath());
  rq.agentName = own.InstallsAgent() ? own.AgentFileName() : "";
  // /quiet does all that /hide does.
  rq.foreground = !(HasParam("/hide") || own.RunHidden() || box::Quiet());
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
    run = setup::RunWebStub(own, rq, host);
  } else {
    rq.packagePath = GetParamStr("/SpanDiskFName1=", "");
    // A package named on the command line must be this product's.
    rq.bindToToken = !rq.packagePath.empty();
    rq.productToken = own.UpdateToken(false);
    if (rq.packagePath.empty()) rq.packagePath = ExePath();
    run = setup::Run(rq, host);
  }
  // Read-only files the engine left go too (attributes are cleared).
  setup::RemoveSetupFolder();
  SetExitCode(run.exitCode);
  DebugPidLine(" ==== StartSetup() done, exit code " + IntToStr(run.exitCode));
  host.EndLoop();
}

// The setup flow runs once, on the first tick; the agent's messages mean
// nothing to it.
class SetupRole final : public WindowRole {
 public:
  bool OneTick() const override { return true; }
  void Tick() override { StartSetup(WindowHost()); }
  void ShutDown(uintptr_t) override {}
  intptr_t Control(uintptr_t, intptr_t) override { return 0; }
};

}  // namespace

void RunSetupWindow() {
  SetupRole role;
  // A setup that cannot show its window has failed, for deployment tools.
  if (!WinMain(role)) SetExitCode(1603);
}

}  // namespace stub
