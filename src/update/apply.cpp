// Applying a release: the update (questions, download, shut-down of the
// product, installation through the setup service, the new version, the
// product's restart) and the agent's own restart afterwards; and the
// inform, which only shows the news.
#include <string>

#include "package/layout.h"
#include "package/reader.h"
#include "ui/inform.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

using namespace agent;

namespace {

constexpr char kMessageBoxMethod[] = "Issue a Message Box";
constexpr char kCloseMethod[] = "Using WM_CLOSE";
constexpr char kQuitMethod[] = "Using WM_QUIT";
constexpr char kTerminateMethod[] = "Using Terminate Process";
constexpr char kNoShutDownMethod[] = "Don't Shut Down";

}  // namespace

// Stops the product as the release says; what that came to (PutOff: a
// quiet agent found it running where only its user may close it, and
// nothing is installed now).
Agent::ProductStop Agent::ShutDownProduct(std::string* product, const BoxLook& look) {
  sys_.own.SetInstallFolders(d_.TargetDir(), d_.SharedDir(), d_.AuxiliaryDir());
  *product = sys_.own.ExpandPath(d_.RunningProcess());
  const std::string& exe = *product;
  const std::string method = d_.ShutDownMethod();
  const bool wasRunning = sys_.product.IsRunning(exe);
  TraceLog("Shut Down Process() - START  (" + exe + ")  Method: " + method);
  if (method == kMessageBoxMethod) {
    const std::string text = Named(d_.AgentText("s15"), ExtractFileName(exe));
    DebugPidLine(" s1=" + text + "<");
    // Asked until the product has been closed; a window that has gone
    // (the agent told to end) stops asking. Nobody answers a quiet agent:
    // the request is logged once and the update put off.
    while (sys_.product.IsRunning(exe) && !host_.Gone()) {
      Show(BoxKind::Warning, 0, text, look.attention, look);
      if (quiet_) {
        DebugPidLine(" ==== the product runs and only its user may close it: the update is put off");
        TraceLog("Shut Down Process() - END    the product runs: the update is put off");
        return ProductStop::PutOff;
      }
    }
  }
  DebugPidLine(" ==== PerformAutoUpdate-8 ====");
  if (method == kCloseMethod) sys_.product.Close(exe);
  if (method == kQuitMethod) sys_.product.Quit(exe);
  if (method == kTerminateMethod) sys_.product.Kill(exe);
  if (method != kNoShutDownMethod) sys_.product.WaitEnd(exe, method == kCloseMethod || method == kQuitMethod, host_);
  DebugPidLine(" ==== PerformAutoUpdate-9 ====");
  TraceLog("Shut Down Process() - END");
  if (!wasRunning) return ProductStop::NotRunning;
  return sys_.product.IsRunning(exe) ? ProductStop::RunsOn : ProductStop::Ended;
}

// A question of the update: with `force` the user is only told (mode 2, no
// Close command) and the answer is Yes; otherwise asked.
bool Agent::Confirm(bool force, const std::string& text, const BoxLook& look) {
  if (!force) return Show(BoxKind::YesNo, 0, text, look.confirm, look);
  Show(BoxKind::Warning, 2, text, look.attention, look);
  return true;
}

// Starts the product again by its quoted path, shown, as the signed-in
// user (never with an elevated agent's own token); the trace says why when
// it is not started.
bool Agent::StartProduct(const std::string& exe) {
  std::string error;
  if (sys_.product.LaunchAsUser(Quote(exe), &error)) return true;
  TraceLog("the product is not started again: " + error);
  return false;
}

bool Agent::PerformAutoUpdate() {
  TraceLog("PerformAutoUpdate() - START");
  DebugPidLine(" ==== PerformAutoUpdate-4 ====");
  const BoxLook look = d_.AgentBoxLook();
  const bool onDemand = s_.checkMode == kOnDemandRunning;
  const std::string name = d_.NewProgramName();
  // What became of the release and detail it was not installed, recorded at
  // the one exit below, whichever way the update ends.
  UpdateRun u;
  const std::string url = d_.DownloadUrlUpdate(), file = d_.NameOfUpdateFile();
  if (!url.empty() && !file.empty()) {
    u.outcome = kUpdateDeclined;
    u.detail = "the user said No to the download";
    DebugPidLine(" ==== PerformAutoUpdate-5 ====");
    bool proceed = true;
    const bool downloaded = FetchUpdate(url, file, name, look, onDemand, &proceed, &u);
    std::string packageName;
    AgentFileNameOf(file, &packageName);
    u.package = d_.AgentFolder() + packageName;
    if (proceed && host_.Gone()) {
      u.outcome = kUpdateNotStarted;
      u.detail = "the agent was told to end before the installation";
    }
    if (downloaded && host_.Gone()) {
      // The agent was told to end while it asked: nothing is installed.
      files_.DeleteEvenReadOnly(u.package);
    } else if (downloaded) {
      InstallUpdate(packageName, look, &u);
    }
  }
  // The one place where every way an update ends is recorded (the new
  // version, when installed, with it in one step) and told to the
  // controller; before any box of the end, so that an agent ended at the
  // box has recorded it.
  // An installation the engine did not confirm may be undone instead
  // (undo.cpp), which records its own outcome.
  if (!(u.engineRan && u.outcome == kUpdateFailed && UndoFailedInstallation(u, look))) {
    RecordUpdate(u.outcome, u.detail, u.kept, u.refused);
    if (u.engineRan) FinishUpdate(u, name, look, onDemand);
  }
  const bool result = u.outcome == kUpdateInstalled || u.rolledBack;
  DebugPidLine(" ==== PerformAutoUpdate-13 ====");
  TraceLog(std::string("PerformAutoUpdate() - END    Result=") + BoolText(result));
  return result;
}

bool Agent::FetchUpdate(const std::string& url, const std::string& file, const std::string& name,
                        const BoxLook& look, bool onDemand, bool* proceed, UpdateRun* u) {
  const bool confirmInstall = d_.ConfirmBeforeInstall();
  // A quiet agent takes each question as its Force variant: told, not asked.
  const bool forceDownload = d_.ConfirmBeforeDownloadForce() || quiet_;
  const bool forceInstall = d_.ConfirmBeforeInstallForce() || quiet_;
  const char* second = forceDownload ? (confirmInstall ? "s19" : "s18") : (confirmInstall ? "s13" : "s12");
  const std::string downloadText =
      Named(d_.AgentTextOfGroup("s11", {"s11", second}) + d_.AgentTextOfGroup(second, {"s11", second}), name);
  if (d_.ConfirmBeforeDownload() && !onDemand) {
    *proceed = Confirm(forceDownload, downloadText, look);
    host_.Wait(500);
  }
  if (!*proceed || host_.Gone()) return false;
  DebugPidLine(" ==== PerformAutoUpdate-6 ====");
  s_.activity = kFetchingFile;
  host_.NotifyOwner(kNotifyFileDownload, kBegin);
  std::string error;
  fileRefusal_.clear();
  bool downloaded = DownloadFileAU(url, file, kUpdatePackage, &error);
  host_.NotifyOwner(kNotifyFileDownload, kEnd);
  if (!downloaded) u->outcome = kUpdateNotDownloaded;
  // No transfer error: the file arrived and was refused.
  u->refused = !downloaded && !fileRefusal_.empty();
  u->detail = downloaded ? "the user said No to the installation" : u->refused ? fileRefusal_ : error;
  const std::string installText = Named(d_.AgentText(forceInstall ? "s20" : "s14"), name);
  if (downloaded && confirmInstall && !onDemand) {
    downloaded = Confirm(forceInstall, installText, look);
    host_.Wait(100);
  }
  return downloaded;
}

void Agent::InstallUpdate(const std::string& packageName, const BoxLook& look, UpdateRun* u) {
  DebugPidLine(" ==== PerformAutoUpdate-7 ====");
  const ProductStop stop = ShutDownProduct(&u->exe, look);
  u->restart = d_.RestartProcess() && stop == ProductStop::Ended;
  if (stop == ProductStop::PutOff) {
    // Offered again at the next re-ask time or stamp, when the product
    // may have been closed; the package is fetched again then.
    files_.DeleteEvenReadOnly(u->package);
    u->outcome = kUpdatePutOff;
    u->detail = "the product runs and only its user may close it";
    return;
  }
  RunSetupEngine(u->package, packageName, d_.VersionNew(), !d_.BackgroundUpdate(), u);
}

std::string Agent::RunSetupEngine(const std::string& package, const std::string& name, int64_t version,
                                  bool foreground, UpdateRun* u) {
  s_.activity = kInstalling;
  host_.NotifyOwner(kNotifyInstall, kBegin);
  if (u) {
    DebugPidLine(" ==== PerformAutoUpdate-10 ====");
    u->kept = d_.AdministratorSettings();
    u->fromVersion = d_.VersionOriginal();
    u->healthySeconds = d_.HealthySeconds();
  }
  d_.WriteInstalling(name, version, clock_.NowSeconds());
  setup::SetupRequest rq;
  rq.packagePath = package;
  rq.agentName = host_.OwnPackage().AgentFileName();
  rq.foreground = foreground;
  rq.infoFile = d_.InfoPath();
  rq.arguments = "/OriginalInfoFile=\"" + rq.infoFile + "\"";
  rq.originExe = host_.ExePath();
  rq.autoUpdateProg = true;
  rq.originalFile = d_.OriginalPath();
  const setup::EngineRun run = sys_.own.Install(rq, host_);
  const std::string failure =
      run.engineDone ? std::string()
                     : Format("%s (exit code %u)",
                              run.engineStarted ? "the setup engine did not confirm the installation"
                                                : "the installation did not run",
                              run.exitCode);
  if (u) {
    u->engineRan = true;
    u->outcome = run.engineDone ? kUpdateInstalled : kUpdateFailed;
    u->detail = failure;
    if (!run.engineDone) {
      DebugPidLine(" ==== " + failure);
      TraceLog("ERROR: " + failure);
    }
    DebugPidLine(" ==== PerformAutoUpdate-11 ====");
  }
  host_.NotifyOwner(kNotifyInstall, kEnd);
  return failure;
}

void Agent::FinishUpdate(UpdateRun& u, const std::string& name, const BoxLook& look, bool onDemand) {
  const bool installed = u.outcome == kUpdateInstalled;
  // The package just installed is kept for the next differential update
  // (the one kept before becoming the previous package until the update
  // has proved itself), unless the .original file says not to; a package
  // that did not install is never kept.
  if (installed) KeepPackages(u);
  else files_.DeleteEvenReadOnly(u.package);

  bool answer = true;
  if (installed && (d_.InformFinish() || onDemand)) {
    // A quiet agent starts the product again, as it was running. (The box
    // without the question is s16 alone: its default fills it when missing.)
    const std::string text = u.restart ? d_.AgentTextOfGroup("s16", {"s16", "s17"}) +
                                             d_.AgentTextOfGroup("s17", {"s16", "s17"})
                                       : d_.AgentText("s16");
    answer = Show(u.restart ? BoxKind::YesNo : BoxKind::Warning, 1, Named(text, name),
                  u.restart ? look.confirm : look.attention, look, true);
  }
  DebugPidLine(" ==== PerformAutoUpdate-12 ====");
  DebugPidLine(std::string(BoolText(u.restart)) + " " + BoolText(answer) + " >" + u.exe + "<");
  // Only a product that was started again is watched: one that could not
  // be started proves nothing either way.
  if (u.restart && answer && StartProduct(u.exe) && installed) WatchHealth(u, look);
}

void Agent::ReStartAutoUpdateExe() {
  TraceLog(".. ReStartAutoUpdateExe() - Start");
  // An agent started for a limited time (a quit countdown running) is not
  // started again.
  if (s_.quitCountdown <= 0) {
    const std::string command = Quote(d_.AgentFolder() + host_.OwnPackage().AgentFileName()) +
                                " /_ZZ=99 /WAIT=10 /TRANSIENT=" + d_.TransientList() + sys_.own.HandedOnSwitches();
    TraceLog(".. WinExec - " + command);
    std::string error;
    if (!sys_.product.Launch(command, true, &error)) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    host_.Wait(1000);
    TraceLog(".. PostMessage(WM_DESTROY)");
    host_.EndWindow();
  }
  TraceLog(".. ReStartAutoUpdateExe() - End");
}

bool Agent::PerformAutoInform() {
  TraceLog("PerformAutoInform() - START ");
  DebugPidLine(" ==== PerformAutoInform-1 ====");
  bool result = false;
  if (!d_.DownloadUrlUpdate().empty() && !d_.NameOfInformFile().empty()) {
    DebugPidLine(" ==== PerformAutoInform-2 ====");
    s_.activity = kFetchingFile;
    host_.NotifyOwner(kNotifyFileDownload, kBegin);
    std::string error;
    const bool ok = DownloadFileAU(d_.DownloadUrlUpdate(), d_.NameOfInformFile(), kInformFile, &error);
    host_.NotifyOwner(kNotifyFileDownload, kEnd);
    std::string informName;
    if (ok && AgentFileNameOf(d_.NameOfInformFile(), &informName)) {
      DebugPidLine(" ==== PerformAutoInform-3 ====");
      std::string token, text;
      pkg::SplitTokenText(files_.ReadFile(d_.AgentFolder() + informName, 0), &token, &text);
      const BoxLook look = d_.AgentBoxLook();
      InformDialog dialog;
      dialog.owner = host_.Window();
      dialog.caption = d_.AgentText("s34");
      dialog.buttonText = d_.AgentText("s35");
      dialog.charset = look.charset;
      dialog.fontSize = look.fontSize;
      dialog.fontName = look.fontName;
      dialog.height = int(d_.AutoInformHeight());
      dialog.width = int(d_.AutoInformWidth());
      dialog.address = d_.DownloadUrlInform();
      dialog.text = text;
      // Nobody would see it: a quiet agent leaves the release unseen, to be
      // shown by an agent that may show it.
      if (quiet_) DebugPidLine(" ==== the inform \"" + dialog.caption + "\" is not shown (quiet run)");
      else result = sys_.boxes.ShowInform(dialog);
      if (result) d_.WriteVersionOriginal(d_.VersionNew());
      DebugPidLine(" ==== PerformAutoInform-4 ====");
    }
  }
  TraceLog(std::string("PerformAutoInform() - END ") + BoolText(result));
  return result;
}

}  // namespace update
