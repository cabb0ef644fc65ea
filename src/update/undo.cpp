// Undoing a release: the package installed before an update is kept (as
// the previous package, bound by the SHA-256 the agent recorded when it
// installed it) until the new release has proved itself; a release that
// does not come up, or that the publisher recalls in a signed description,
// is replaced by it again. The decisions are rules.h's (JudgeUndo,
// JudgeRecall); this file carries them out.
#include <string>

#include "package/reader.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

using namespace agent;

bool Agent::HeldPackage(const std::string& path, const std::string& sha256) {
  return sha256.size() == 64 && files_.Exists(path) && SameText(verifier_.HashFile(path), sha256) &&
         verifier_.TokenMatches(host_.OwnPackage(), path, false);
}

void Agent::KeepPackages(const UpdateRun& u) {
  const std::string kept = d_.KeptPackagePath(), previous = d_.PreviousPackagePath();
  Description::Step step;
  bool hasPrevious = false;
  if (d_.KeepUpdatePackage()) {
    // The package of the version installed before (the kept one, when the
    // agent recorded its hash) becomes the previous package.
    const std::string keptSha = d_.KeptSha256();
    hasPrevious = keptSha.size() == 64 && files_.Exists(kept) && files_.Replace(kept, previous);
    if (hasPrevious) {
      DebugPidLine(" ==== kept until the update has proved itself: " + previous);
      step.Put("PreviousSha256", keptSha);
      step.PutInt("PreviousVersion", u.fromVersion);
    }
    if (files_.Replace(u.package, kept)) {
      DebugPidLine(" ==== kept for the next update: " + kept);
      step.Put("KeptSha256", verifier_.HashFile(kept));
    } else {
      files_.DeleteEvenReadOnly(u.package);
      step.Drop("KeptSha256");
    }
  } else {
    files_.DeleteEvenReadOnly(u.package);
    step.Drop("KeptSha256");
  }
  if (!hasPrevious) {
    // Never a package of an older version than the one just left.
    files_.DeleteEvenReadOnly(previous);
    step.Drop("PreviousSha256");
    step.Drop("PreviousVersion");
  }
  d_.WriteOriginal(step);
}

bool Agent::UndoFailedInstallation(UpdateRun& u, const BoxLook& look) {
  UndoFacts f;
  f.healthySeconds = u.healthySeconds;
  f.previousHeld = d_.KeepUpdatePackage() && HeldPackage(d_.KeptPackagePath(), d_.KeptSha256());
  if (JudgeUndo(f) != UndoVerdict::RollBack) return false;
  files_.DeleteEvenReadOnly(u.package);
  u.rolledBack = RollBack(d_.KeptPackagePath(), d_.KeptSha256(), d_.VersionNew(), u.fromVersion, u.detail, u.exe,
                          u.restart, look);
  return true;
}

int Agent::ProductRunsFor(const std::string& exe, int seconds) {
  for (int s = 0; s < seconds; ++s) {
    if (!sys_.product.IsRunning(exe)) return 0;
    host_.Wait(1000);
    if (host_.Gone()) return -1;
  }
  return sys_.product.IsRunning(exe) ? 1 : 0;
}

void Agent::WatchHealth(UpdateRun& u, const BoxLook& look) {
  UndoFacts f;
  f.engineConfirmed = true;
  f.healthySeconds = u.healthySeconds;
  f.previousHeld = files_.Exists(d_.PreviousPackagePath());
  if (JudgeUndo(f) == UndoVerdict::AsBefore || !f.previousHeld) return;
  for (;;) {
    TraceLog("Watching " + u.exe + " for " + std::to_string(u.healthySeconds) + " seconds");
    const int runs = ProductRunsFor(u.exe, u.healthySeconds);
    if (runs < 0) return;
    f.productWatched = true;
    if (runs > 0) break;
    ++f.earlyEnds;
    TraceLog("The product ended within " + std::to_string(u.healthySeconds) + " seconds of its start");
    if (!StartAgainAfterEarlyEnd(f.earlyEnds)) break;
    StartProduct(u.exe);
  }
  f.previousHeld = HeldPackage(d_.PreviousPackagePath(), d_.PreviousSha256());
  const UndoVerdict verdict = JudgeUndo(f);
  if (verdict == UndoVerdict::Healthy) {
    // Proved: the previous package costs its size no longer.
    TraceLog("Version " + std::to_string(d_.VersionOriginal()) + " has proved itself");
    files_.DeleteEvenReadOnly(d_.PreviousPackagePath());
    Description::Step step;
    step.Drop("PreviousSha256");
    step.Drop("PreviousVersion");
    d_.WriteOriginal(step);
  } else if (verdict == UndoVerdict::RollBack) {
    u.rolledBack = RollBack(d_.PreviousPackagePath(), d_.PreviousSha256(), d_.VersionOriginal(), d_.PreviousVersion(),
                            "the product ended within " + std::to_string(u.healthySeconds) +
                                " seconds of its start twice in a row",
                            u.exe, true, look);
  }
}

bool Agent::RollBack(const std::string& from, const std::string& sha256, int64_t badVersion, int64_t toVersion,
                     const std::string& why, const std::string& exe, bool restart, const BoxLook& look) {
  const std::string v = "version " + std::to_string(badVersion);
  const std::string to = "version " + std::to_string(toVersion);
  TraceLog("Rolling back " + v + " to " + to + ": " + MarkupToText(why));
  const Description::Settings kept = d_.AdministratorSettings();
  const std::string package = d_.RollbackPackagePath();
  std::string failure;
  setup::EngineRun run{0, false, false};
  // Only the file the agent installed itself, as it was then.
  if (!HeldPackage(from, sha256) || !files_.Replace(from, package)) {
    failure = "the package of " + to + " is missing or is not the one installed";
  } else {
    s_.activity = kInstalling;
    host_.NotifyOwner(kNotifyInstall, kBegin);
    d_.WriteInstalling(ExtractFileName(package), toVersion, clock_.NowSeconds());
    setup::SetupRequest rq;
    rq.packagePath = package;
    rq.agentName = host_.OwnPackage().AgentFileName();
    rq.foreground = false;
    rq.infoFile = d_.InfoPath();
    rq.arguments = "/OriginalInfoFile=\"" + rq.infoFile + "\"";
    rq.originExe = host_.ExePath();
    rq.autoUpdateProg = true;
    rq.originalFile = d_.OriginalPath();
    run = sys_.own.Install(rq, host_);
    host_.NotifyOwner(kNotifyInstall, kEnd);
    if (!run.engineDone)
      failure = (run.engineStarted ? "the setup engine did not confirm the installation (exit code "
                                   : "the installation did not run (exit code ") +
                std::to_string(run.exitCode) + ")";
  }
  // Tried once: the previous package is used up either way, and the
  // release waits for a new stamp, so nothing is retried in a loop.
  Description::Step more;
  more.PutInt("RolledBackVersion", badVersion);
  more.PutInt("RolledBackStamp", d_.NewStamp());
  more.Drop("PreviousSha256");
  more.Drop("PreviousVersion");
  std::string text;
  if (failure.empty()) {
    files_.Replace(package, d_.KeptPackagePath());
    if (from != d_.KeptPackagePath()) files_.DeleteEvenReadOnly(from);
    more.PutInt("VersionOriginal", toVersion);
    more.Put("KeptSha256", sha256);
    text = v + " was rolled back to " + to + ": " + MarkupToText(why);
  } else {
    // The kept package goes back to its place; a previous one is used up.
    if (from == d_.KeptPackagePath() && files_.Exists(package)) files_.Replace(package, from);
    files_.DeleteEvenReadOnly(package);
    if (from != d_.KeptPackagePath()) files_.DeleteEvenReadOnly(from);
    text = v + " could not be rolled back to " + to + ": " + failure;
  }
  TraceLog("Last update: " + text);
  d_.WriteUpdateOutcome(false, badVersion, text, clock_.NowSeconds(), kept, &more);
  host_.NotifyOwner(kNotifyUpdateEnded, failure.empty() ? kUpdateRolledBack : kUpdateRollbackFailed);
  const std::string name = d_.OriginalProgramName();
  if (failure.empty())
    Show(BoxKind::Warning, 0, Named(d_.AgentText("s44"), name), look.attention, look);
  else
    Show(BoxKind::Error, 0, Named(d_.AgentText("s45"), name) + "<P><P>" + failure, look.error, look);
  if (restart && !exe.empty()) StartProduct(exe);
  return failure.empty();
}

bool Agent::RecallInstalledVersion(bool* installed) {
  const std::string recall = d_.Recall();
  if (recall.empty()) return false;
  const int64_t version = d_.VersionOriginal();
  const bool held = HeldPackage(d_.PreviousPackagePath(), d_.PreviousSha256());
  const RecallVerdict verdict = JudgeRecall(recall, version, held);
  if (verdict == RecallVerdict::None) return false;
  if (verdict == RecallVerdict::AsUsual) {
    TraceLog("Recall=" + recall + ": version " + std::to_string(version) +
             " is recalled, but the package installed before it is not held: the release is judged as usual");
    return false;
  }
  const BoxLook look = d_.AgentBoxLook();
  sys_.own.SetInstallFolders(d_.TargetDir(), d_.SharedDir(), d_.AuxiliaryDir());
  const std::string exe = sys_.own.ExpandPath(d_.RunningProcess());
  const ProductStop stop = ShutDownProduct(exe, look);
  if (stop == ProductStop::PutOff) {
    TraceLog("Recall=" + recall + ": put off, the product runs and only its user may close it");
    *installed = false;
    return true;
  }
  *installed = RollBack(d_.PreviousPackagePath(), d_.PreviousSha256(), version, d_.PreviousVersion(),
                        "the publisher recalled it", exe, stop == ProductStop::Ended, look);
  return true;
}

}  // namespace update
