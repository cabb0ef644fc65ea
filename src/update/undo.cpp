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

namespace {
// The previous package's keys, dropped with the package.
void DropPrevious(Description::Step* step) {
  step->Drop("PreviousSha256");
  step->Drop("PreviousVersion");
  step->Drop("ProvingSeconds");
}
}  // namespace

void Agent::DropPreviousPackage(Description::Step* step) {
  files_.DeleteEvenReadOnly(d_.HeldPackagePath(true));
  DropPrevious(step);
}

bool Agent::HeldPackage(bool previous) {
  const std::string path = d_.HeldPackagePath(previous), sha256 = d_.HeldSha256(previous);
  return sha256.size() == 64 && files_.Exists(path) && SameText(verifier_.HashFile(path), sha256) &&
         verifier_.TokenMatches(host_.OwnPackage(), path, false);
}

void Agent::KeepPackages(const UpdateRun& u) {
  const std::string kept = d_.HeldPackagePath(false), previous = d_.HeldPackagePath(true);
  Description::Step step;
  const bool keep = d_.KeepUpdatePackage();
  // The package of the version installed before (the kept one, when the
  // agent recorded its hash) becomes the previous package.
  const std::string keptSha = d_.HeldSha256(false);
  const bool hasPrevious = keep && keptSha.size() == 64 && files_.Exists(kept) && files_.Replace(kept, previous);
  if (hasPrevious) {
    DebugPidLine(" ==== kept until the update has proved itself: " + previous);
    step.Put("PreviousSha256", keptSha);
    step.PutInt("PreviousVersion", u.fromVersion);
    // To be proved: by the watch of the product started again, or else at
    // the product's next start (WatchNextStart).
    if (u.healthySeconds > 0) step.PutInt("ProvingSeconds", u.healthySeconds);
  }
  if (keep && files_.Replace(u.package, kept)) {
    DebugPidLine(" ==== kept for the next update: " + kept);
    step.Put("KeptSha256", verifier_.HashFile(kept));
  } else {
    files_.DeleteEvenReadOnly(u.package);
    step.Drop("KeptSha256");
  }
  // Never a package of an older version than the one just left.
  if (!hasPrevious) DropPreviousPackage(&step);
  d_.WriteOriginal(step);
}

bool Agent::UndoFailedInstallation(UpdateRun& u, const BoxLook& look) {
  UndoFacts f;
  f.healthySeconds = u.healthySeconds;
  f.previousHeld = d_.KeepUpdatePackage() && HeldPackage(false);
  if (JudgeUndo(f) != UndoVerdict::RollBack) return false;
  files_.DeleteEvenReadOnly(u.package);
  u.rolledBack = RollBack(false, d_.VersionNew(), u.fromVersion, u.detail.c_str(), u.exe, u.restart, look);
  return true;
}

int Agent::ProductRunsFor(const std::string& exe, int seconds) {
  for (int s = 0;; ++s) {
    // The process, not its window: the product just started may not have
    // made one yet, and a product without a window still runs.
    if (!sys_.product.Exists(exe)) return 0;
    if (s >= seconds) return 1;
    host_.Wait(1000);
    if (host_.Gone()) return -1;
  }
}

void Agent::WatchHealth(UpdateRun& u, const BoxLook& look) {
  UndoFacts f;
  f.engineConfirmed = true;
  f.healthySeconds = u.healthySeconds;
  f.previousHeld = files_.Exists(d_.HeldPackagePath(true));
  if (!f.previousHeld || JudgeUndo(f) == UndoVerdict::AsBefore) return;
  for (;;) {
    TraceLog(Format("Watching %s for %d seconds", u.exe.c_str(), u.healthySeconds));
    const int runs = ProductRunsFor(u.exe, u.healthySeconds);
    if (runs < 0) return;
    f.productWatched = true;
    if (runs > 0) break;
    ++f.earlyEnds;
    TraceLog(Format("The product ended within %d seconds of its start", u.healthySeconds));
    if (!StartAgainAfterEarlyEnd(f.earlyEnds)) break;
    StartProduct(u.exe);
  }
  f.previousHeld = HeldPackage(true);
  const UndoVerdict verdict = JudgeUndo(f);
  if (verdict == UndoVerdict::Healthy) {
    // Proved: the previous package costs its size no longer.
    TraceLog(Format("Version %ld has proved itself", long(d_.VersionOriginal())));
    Description::Step step;
    DropPreviousPackage(&step);
    d_.WriteOriginal(step);
  } else if (verdict == UndoVerdict::RollBack) {
    const std::string why = Format("the product ended within %d seconds of its start twice in a row", u.healthySeconds);
    u.rolledBack = RollBack(true, d_.VersionOriginal(), d_.PreviousVersion(), why.c_str(), u.exe, true, look);
  }
}

void Agent::WatchNextStart() {
  const int seconds = int(d_.ProvingSeconds());
  if (seconds <= 0) return;
  sys_.own.SetInstallFolders(d_.TargetDir(), d_.SharedDir(), d_.AuxiliaryDir());
  const std::string exe = sys_.own.ExpandPath(d_.RunningProcess());
  const int64_t now = clock_.NowSeconds();
  if (sys_.product.Exists(exe)) {
    if (provingSince_ == 0) provingSince_ = now;
    if (now - provingSince_ < seconds) return;
    TraceLog(Format("Version %ld has proved itself at the product's start", long(d_.VersionOriginal())));
    Description::Step step;
    DropPreviousPackage(&step);
    d_.WriteOriginal(step);
  } else if (provingSince_ != 0) {
    provingSince_ = 0;
    TraceLog(Format("The product ended within %d seconds of its start", seconds));
    if (++provingEarlyEnds_ < kEarlyEndsToUndo) return;
    provingEarlyEnds_ = 0;
    const std::string why = Format("the product ended within %d seconds of its start twice in a row", seconds);
    RollBack(true, d_.VersionOriginal(), d_.PreviousVersion(), why.c_str(), exe, false, d_.AgentBoxLook());
  }
}

bool Agent::RollBack(bool previous, int64_t badVersion, int64_t toVersion, const char* why,
                     const std::string& exe, bool restart, const BoxLook& look) {
  // Versions are 32-bit numbers (As32).
  const long bad = long(badVersion), to = long(toVersion);
  // One form for the line at the start and the outcome recorded at the
  // end: "Rolling back version 5 to version 4: why" and "version 5 was
  // rolled back to version 4: why".
  static const char kLine[] = "%sversion %ld %s version %ld: %s";
  TraceLog(Format(kLine, "Rolling back ", bad, "to", to, why));
  const Description::Settings kept = d_.AdministratorSettings();
  const std::string package = d_.RollbackPackagePath();
  const std::string keptPath = d_.HeldPackagePath(false);
  const std::string from = d_.HeldPackagePath(previous), sha256 = d_.HeldSha256(previous);
  // Only the file the agent installed itself, as it was then.
  const std::string failure =
      HeldPackage(previous) && files_.Replace(from, package)
          ? RunSetupEngine(package, ExtractFileName(package), toVersion, false, nullptr)
          : Format("the package of version %ld is missing or is not the one installed", to);
  const bool ok = failure.empty();
  // Tried once: the previous package is used up either way, and the
  // release waits for a new stamp, so nothing is retried in a loop.
  Description::Step more;
  more.PutInt("RolledBackVersion", badVersion);
  more.PutInt("RolledBackStamp", d_.NewStamp());
  DropPrevious(&more);
  if (ok) {
    more.PutInt("VersionOriginal", toVersion);
    more.Put("KeptSha256", sha256);
  }
  // The package installed is kept again; after a failure the kept package
  // goes back to its place too, and a previous one is used up either way.
  if (ok || (!previous && files_.Exists(package))) files_.Replace(package, keptPath);
  if (!ok) files_.DeleteEvenReadOnly(package);
  if (previous) files_.DeleteEvenReadOnly(from);
  const std::string text = Format(kLine, "", bad, ok ? "was rolled back to" : "could not be rolled back to", to,
                                  ok ? why : failure.c_str());
  d_.WriteUpdateOutcome(false, badVersion, text, clock_.NowSeconds(), kept, &more);
  host_.NotifyOwner(kNotifyUpdateEnded, ok ? kUpdateRolledBack : kUpdateRollbackFailed);
  std::string shown = Named(d_.AgentText(ok ? "s44" : "s45"), d_.OriginalProgramName());
  if (!ok) shown.append("<P><P>").append(failure);
  Show(ok ? BoxKind::Warning : BoxKind::Error, 0, shown, ok ? look.attention : look.error, look);
  if (restart && !exe.empty()) StartProduct(exe);
  return ok;
}

bool Agent::RecallInstalledVersion(bool* installed) {
  const std::string recall = d_.Recall();
  if (recall.empty()) return false;
  const int64_t version = d_.VersionOriginal();
  const bool held = HeldPackage(true);
  const RecallVerdict verdict = JudgeRecall(recall, version, held);
  if (verdict == RecallVerdict::None) return false;
  if (verdict == RecallVerdict::AsUsual) {
    TraceLog(Format("Recall=%s: version %ld is recalled, but the package installed before it is not held: the "
                    "release is judged as usual",
                    recall.c_str(), long(version)));
    return false;
  }
  const BoxLook look = d_.AgentBoxLook();
  std::string exe;
  const ProductStop stop = ShutDownProduct(&exe, look);
  if (stop == ProductStop::PutOff) {
    TraceLog(Format("Recall=%s: put off, the product runs and only its user may close it", recall.c_str()));
    *installed = false;
    return true;
  }
  *installed = RollBack(true, version, d_.PreviousVersion(), "the publisher recalled it", exe,
                        stop == ProductStop::Ended, look);
  return true;
}

}  // namespace update
