// The check cycle and the control codes.
#include "update/agent.h"

#include "package/reader.h"
#include "util/debug.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

using namespace agent;

namespace {

std::string AgentFolderOf(const std::string& exePath) {
  const size_t slash = exePath.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : exePath.substr(0, slash + 1);
}

// How many ticks apart the agent tries again to remove a setup folder that
// an ended run's engine still runs from.
constexpr int kLeftoverRetryTicks = 10;

}  // namespace

Agent::Agent(host::Host& host, const AgentSystem& system)
    : host_(host),
      sys_(system),
      files_(system.files),
      clock_(system.clock),
      verifier_(system.verifier),
      d_(system.files, AgentFolderOf(host.ExePath()), host.OwnPackage().InfoFileName(),
         host.OwnPackage().OriginalFileName()) {
  // The description of the installation's channel, until the first check
  // chooses again (a control code that arrives in the middle of a check
  // must not change the file the check reads).
  ChooseInfoFile(false);
}

bool Agent::Show(BoxKind kind, int mode, const std::string& text, const std::string& caption, const BoxLook& look,
                 bool quietGoOn) {
  sys::BoxLook shown;
  shown.buttons = look.buttons;
  shown.charset = look.charset;
  shown.mode = mode;
  return sys_.boxes.Show(kind, text, caption, shown, quietGoOn);
}

std::string Agent::ProductName(const std::string& given) {
  if (!Trim(given).empty()) return given;
  // The title the agent's window has too.
  const std::string title = host_.OwnPackage().Text("s0", "Ondrix Installation Suite");
  return Trim(title).empty() ? std::string("the product") : title;
}

std::string Agent::UpdateSource() {
  return sys_.own.TestMode() ? sys_.own.TestSource() : host_.OwnPackage().UpdateUrl();
}

// The check prompt; false when the user answers No.
bool Agent::AskBeforeCheck() {
  sys_.own.CheckTestMode(true);
  const BoxLook look = d_.AgentBoxLook();
  const auto part = [this](const char* key) { return d_.AgentTextOfGroup(key, {"s22", "s23", "s24"}); };
  const std::string text = CheckPromptText(part("s22"), part("s23"), part("s24"),
                                           UpdateSource(), sys_.own.TestMode(), ProductName(d_.OriginalProgramName()));
  // A quiet agent checks: the check only reads the release's description.
  return Show(BoxKind::YesNo, 1, text, look.confirm, look, true);
}

// The size of what a release names, found where the agent would fetch it.
bool Agent::SizeCheckHolds() {
  const bool inform = d_.AutoInform() == 1;
  const int64_t expected = inform ? d_.SizeOfInformFile() : d_.SizeOfUpdateFile();
  std::string name;
  // A name that is no plain file name is looked for nowhere (a device name
  // would open a device).
  if (!AgentFileNameOf(inform ? d_.NameOfInformFile() : d_.NameOfUpdateFile(), &name)) name.clear();
  const std::string base = sys_.own.TestMode() ? sys_.own.TestSource() : d_.DownloadUrlUpdate();
  std::string candidate = base + "\\" + name;
  int64_t actual = -1;
  if (!name.empty() && files_.Exists(candidate)) {
    actual = int64_t(files_.FileSize(candidate));
  } else if (!name.empty() && !sys_.own.TestMode() && sys_.transfers.Connected(nullptr)) {
    candidate = base + "/" + name;
    actual = sys_.transfers.RemoteSize(candidate);
  }
  sizeExpected_ = expected;
  sizeFound_ = actual;
  if (SizeMatches(actual, expected)) return true;
  TraceLog("  InfoSize=" + IntToStr(expected));
  TraceLog("  HttpSize=" + IntToStr(actual));
  TraceLog("  URL=" + candidate);
  return false;
}

// What an on-demand check that performed nothing tells the user. "Up to
// date" (s21) is said only when the release is judged and not wanted
// (reasons 2 to 4); every failure says what went wrong.
void Agent::ReportOnDemand(int index, const std::string& reason, const std::string& error) {
  const BoxLook look = d_.AgentBoxLook();
  std::string why;
  const bool testMode = sys_.own.TestMode();
  const bool connected = sys_.transfers.Connected(&why);
  DebugPidLine(std::string(" TestMode=") + BoolText(testMode) + " InternetConnected=" + BoolText(connected));
  // The product's name goes into these texts as into the check prompt.
  const std::string name = d_.OriginalProgramName();
  std::string text;
  if (index == kReasonOriginalUnreadable) {
    const int64_t version = originalState_ == kOriginalGood ? d_.VersionOriginal() : 0;
    text = OriginalUnreadableText(d_.OriginalPath(), originalState_, originalWhy_, version);
  } else if (index == kReasonNoInfo && !testMode && !connected) {
    text = Named(d_.AgentText("s2"), name);
    if (!why.empty()) text += "<P><P>" + why;
  } else if (index == kReasonNoInfo) {
    text = error.empty() ? InfoUnreadableText(UpdateSource(), d_.InfoPath()) : error;
  } else if (index == kReasonSizeError) {
    text = SizeMismatchText(sizeExpected_, sizeFound_);
  }
  if (!text.empty()) {
    Show(BoxKind::Error, 0, text, look.error, look);
    return;
  }
  text = Named(d_.AgentText("s21"), name);
  if (sys_.own.DeveloperMode()) text += "<P><P>(" + IntToStr(index) + " - " + reason + ")   ";
  Show(BoxKind::Warning, 1, text, look.attention, look);
}

bool Agent::IsAgentOwnFile(const std::string& name) {
  const std::string agent = host_.OwnPackage().AgentFileName();
  const std::string n = Trim(name);
  return SameText(n, ExtractFileName(host_.ExePath())) || SameText(n, agent) || SameText(n, "X_" + agent) ||
         SameText(n, ExtractFileName(d_.InfoPath())) || SameText(n, ExtractFileName(d_.OriginalPath()));
}

void Agent::Start() { RemoveLeftovers(); }

void Agent::RemoveLeftovers() {
  leftoversPending_ = false;
  const std::string package = d_.InstallingUpdate();
  if (package.empty()) return;
  // The package: a file of the agent folder that carries this product's
  // token, never one of the agent's own files.
  std::string name;
  if (AgentFileNameOf(package, &name) && !IsAgentOwnFile(name)) {
    const std::string path = d_.AgentFolder() + name;
    if (files_.Exists(path) && verifier_.TokenMatches(host_.OwnPackage(), path, false)) files_.DeleteEvenReadOnly(path);
  }
  if (!sys_.own.RemoveLeftSetupFolders(host_.ExePath())) {
    leftoversPending_ = true;
    if (!leftoversTraced_) TraceLog("The setup folder of an ended installation is still in use: removed later");
    leftoversTraced_ = true;
    return;
  }
  const std::string text = "version " + IntToStr(d_.LastUpdateVersion()) +
                           " failed: the agent ended before its installation was confirmed";
  d_.WriteUpdateOutcome(false, d_.LastUpdateVersion(), text, clock_.NowSeconds());
}

void Agent::RecordUpdate(UpdateOutcome outcome, const std::string& detail, const Description::Settings& kept,
                         bool refused) {
  const int64_t version = d_.VersionNew();
  std::string why = MarkupToText(detail);
  const char* what = " was not installed: ";
  if (outcome == kUpdateFailed) what = " failed: ";
  if (outcome == kUpdateDeclined) what = " was declined: ";
  if (outcome == kUpdatePutOff) what = " was put off: ";
  if (outcome == kUpdateNotDownloaded) what = refused ? " was refused: " : " was not downloaded: ";
  const std::string v = "version " + IntToStr(version);
  const std::string text = outcome == kUpdateInstalled ? "installed " + v : v + what + why;
  d_.WriteUpdateOutcome(outcome == kUpdateInstalled, version, text, clock_.NowSeconds(), kept);
  host_.NotifyOwner(kNotifyUpdateEnded, outcome);
}

void Agent::TimerTick() {
  if (leftoversPending_ && ++leftoverTicks_ % kLeftoverRetryTicks == 0) RemoveLeftovers();
  // Quiet from the switch, or from the .original file as it is now.
  quiet_ = sys_.own.QuietSwitch() || d_.Quiet();
  sys_.boxes.SetQuiet(quiet_);
  if (s_.justDownloadInfoFile) {
    DebugLine("-------------- JustDownloadInfoFile ---------------");
    s_.justDownloadInfoFile = false;
    JustDownloadInfoFile();
    s_.activity = kIdle;
    return;
  }
  std::string fontName;
  int fontSize = 8, charset = 0;
  d_.AgentBoxFont(&fontName, &fontSize, &charset);
  sys_.boxes.SetFont(fontName, fontSize, charset);
  s_.activity = kIdle;
  if (s_.checkMode == kOnDemandAsked) s_.checkMode = kOnDemandRunning;
  if (s_.checkMode == kOnDemandRunning) s_.timerCount = 0;
  // Ending the loop sets the flag as well as posting the quit message: a
  // box later in this tick would take the message from the queue and the
  // agent would run on.
  if (s_.quitCountdown == 0) host_.EndLoop();
  if (s_.quitCountdown >= 0) --s_.quitCountdown;
  ++s_.timerCount;
  DebugPidLine(" AutoUpdateTimerCount=" + IntToStr(s_.timerCount));
  if (s_.timerCount >= 1 && !host_.Gone()) {
    WatchNextStart();
    sys_.own.CheckTestMode(false);
    ShotFacts facts;
    facts.probingEnabled = s_.probingEnabled;
    facts.forcedShot = s_.forcedShot;
    facts.testMode = sys_.own.TestMode();
    facts.storedInterval = d_.ProbeSecondsInterval();
    facts.probeLast = d_.ProbeSecondsLast();
    facts.now = clock_.NowSeconds();
    int status = ShotTimeStatus(facts);
    // Times and intervals from a .original file that cannot be read mean
    // nothing (a file cut in "86400" may say 8): it is scheduled like a
    // missing file, one background check per run of the agent (interval 0),
    // and none when this agent has checked already or holds -1.
    if (status >= kShot && !facts.forcedShot && d_.OriginalState() != kOriginalGood)
      status = d_.ProbedThisRun() || d_.ProbeIntervalOffForRun() ? kNoShot : kShotThenStop;
    s_.forcedShot = false;
    DebugPidLine(" ShotTimeStatus=" + IntToStr(status));
    if (status == kShotThenStop) s_.probingEnabled = false;
    const bool onDemand = s_.checkMode == kOnDemandRunning;
    if (status >= kShot && (onDemand || d_.Transient().Get(kAskBeforeCheck) == 1) && !AskBeforeCheck()) {
      status = kNoShot;
      // A declined background check counts as made for the schedule:
      // otherwise it stays due and the question comes back every second.
      if (!onDemand) d_.WriteCheck(clock_.NowSeconds(), kReasonDeclined, ReasonText(kReasonDeclined));
      host_.NotifyOwner(kNotifyCheckEnded, kCheckDeclined | (onDemand ? kOnDemandBit : 0));
    }
    if (status >= kShot && !host_.Gone()) PerformShot();
    if (s_.checkMode == kOnDemandRunning) s_.checkMode = kBackgroundCheck;
  }
  s_.activity = kIdle;
}

void Agent::PerformShot() {
  DebugPidLine(" Fire  " + SecondsText(clock_.NowSeconds()));
  sys_.own.CheckTestMode(true);
  onDemand_ = s_.checkMode == kOnDemandRunning;
  bool performed = false;
  s_.activity = kFetchingInfo;
  // The installation's channel names the description it fetches.
  ChooseInfoFile(true);
  host_.NotifyOwner(kNotifyInfoDownload, kBegin);
  infoRefusal_.clear();
  std::string error;
  const bool infoOk = DownloadFileAU(host_.OwnPackage().UpdateUrl(), d_.InfoPath(), kInfoFile, &error);
  host_.NotifyOwner(kNotifyInfoDownload, kEnd);
  int index = 0;
  std::string reason;
  const bool offered = GetOkToPerformAU(infoOk, &index, &reason);
  d_.WriteCheck(clock_.NowSeconds(), index, CheckText(index, reason, error));
  bool restart = false;
  // A recall of the installed version comes before any offer (undo.cpp).
  const bool recalled = infoOk && originalState_ == kOriginalGood && RecallInstalledVersion(&restart);
  if (recalled || offered) {
    performed = true;
    if (!recalled) {
      DebugPidLine(" ==== PerformShot-1 ====");
      d_.WriteOffer(clock_.NowSeconds(), d_.NewStamp());
      if (d_.AutoInform() == 1) {
        host_.NotifyOwner(kNotifyUpdateEnded, PerformAutoInform() ? kInformShown : kInformNotShown);
      } else {
        restart = PerformAutoUpdate();
      }
    }
    // The check ends here for its controller: the restart ends this agent.
    host_.NotifyOwner(kNotifyCheckEnded, index | (onDemand_ ? kOnDemandBit : 0));
    if (restart) ReStartAutoUpdateExe();
    if (!recalled) DebugPidLine(" ==== PerformShot-2 ====");
  }
  if (s_.checkMode == kOnDemandRunning) {
    host_.Wait(1000);
    host_.Show(false);
    if (!performed) ReportOnDemand(index, reason, error);
  }
  if (!performed) host_.NotifyOwner(kNotifyCheckEnded, index | (onDemand_ ? kOnDemandBit : 0));
  onDemand_ = false;
}

std::string Agent::CheckText(int index, const std::string& reason, const std::string& infoError) {
  std::string why;
  if (index == kReasonNoInfo)
    why = infoRefusal_.empty() ? MarkupToText(infoError) : "the file arrived and was refused: " + infoRefusal_;
  if (index == kReasonOriginalUnreadable) why = originalWhy_;
  if (index == kReasonSizeError)
    why = sizeFound_ < 0 ? "the file is not on the server"
                         : "the file has " + IntToStr(sizeFound_) + " bytes, the description says " +
                               IntToStr(sizeExpected_);
  return why.empty() ? reason : reason + ": " + why;
}

bool Agent::GetOkToPerformAU(bool infoOk, int* index, std::string* reason) {
  OfferFacts f;
  f.infoOk = infoOk;
  // Each key is read only when the chain gets that far. A .original file
  // that cannot be read holds no version, whatever a line of it says.
  if (infoOk) originalState_ = d_.OriginalState(&originalWhy_);
  f.versionOriginal = infoOk && originalState_ == kOriginalGood ? d_.VersionOriginal() : 0;
  if (infoOk && f.versionOriginal > 0) {
    f.newStamp = d_.NewStamp();
    f.originalStamp = d_.OriginalStamp();
    f.reAskLast = d_.ReAskSecondsLast();
    f.reAskInterval = d_.ReAskSecondsInterval();
    f.now = clock_.NowSeconds();
    f.onDemand = s_.checkMode == kOnDemandRunning;
    f.versionNew = d_.VersionNew();
    f.validVersions = d_.ValidVersions();
    f.rolledBackVersion = d_.RolledBackVersion();
    f.rolledBackStamp = d_.RolledBackStamp();
    f.newRecalled = RecallsVersion(d_.Recall(), f.versionNew);
  }
  *index = OfferIndexBeforeSize(f);
  // A staged rollout decides before the size check: an installation that
  // is not offered the release yet asks the server nothing about it.
  if (*index == kReasonSizeError && !OfferedByRollout()) *index = kReasonNotOffered;
  if (*index == kReasonSizeError && SizeCheckHolds()) *index = kReasonOk;
  *reason = ReasonText(*index);
  DebugPidLine(" GetOkToPerformAU=" + IntToStr(*index));
  TraceLog("GetOkToPerformAU = " + IntToStr(*index) + " - " + *reason);
  return *index == kReasonOk;
}

void Agent::JustDownloadInfoFile() {
  ChooseInfoFile(true);
  host_.NotifyOwner(kNotifyInfoDownload, kBegin);
  std::string error;
  DownloadFileAU(host_.OwnPackage().UpdateUrl(), d_.InfoPath(), kInfoFile, &error);
  host_.NotifyOwner(kNotifyInfoDownload, kEnd);
}

int64_t Agent::NotLaterThanNow(int64_t seconds) {
  const int64_t now = clock_.NowSeconds();
  return seconds > now ? now : seconds;
}

intptr_t Agent::HandleControl(uintptr_t code, intptr_t value) {
  // Results are the low 32 bits of what is stored; written values are
  // 32-bit numbers widened with their sign, except the two times: every
  // time of this century lies above 2^31 seconds since 1899, so a time is
  // taken as an unsigned 32-bit number (good until February 2036).
  const int64_t v = int32_t(value);
  const int64_t time = int64_t(uint32_t(value));
  if (const int override = OverrideOfCode(unsigned(code))) {
    d_.Transient().Set(override, uint8_t(value & 0xFF));
    return 0;
  }
  switch (code) {
    case kGetVersionOriginal:
      return d_.OriginalState() == kOriginalGood ? intptr_t(int32_t(d_.VersionOriginal())) : 0;
    case kGetOriginalState: return d_.OriginalState();
    case kGetVersionNew: return intptr_t(int32_t(d_.VersionNew()));
    case kGetActivity: return s_.activity;
    case kGetProbeInterval: return intptr_t(int32_t(d_.ProbeSecondsInterval()));
    case kGetReAskInterval: return intptr_t(int32_t(d_.ReAskSecondsInterval()));
    case kGetProbeLast: return intptr_t(int32_t(d_.ProbeSecondsLast()));
    case kGetReAskLast: return intptr_t(int32_t(d_.ReAskSecondsLast()));
    case kSetProbeInterval:
      // Any process on the desktop can send this (see protocol.h): it may
      // make checks more or less frequent, but never switch them off
      // beyond the life of this agent.
      if (v >= 0 && v <= kMaxProbeIntervalByMessage) {
        d_.WriteProbeSecondsInterval(v);
      } else if (v == -1) {
        d_.HoldProbeIntervalForRun(v);
        TraceLog("ProbeSecondsInterval=-1 holds until this agent ends; the .original file is not changed");
      } else {
        static_assert(kMaxProbeIntervalByMessage == 2678400, "the line below names it");
        TraceLog("ProbeSecondsInterval=" + IntToStr(v) +
                 " refused: a control code writes 0 to 2678400, or -1 for this agent only");
      }
      return 0;
    case kSetReAskInterval: d_.WriteReAskSecondsInterval(v); return 0;
    case kSetProbeLast: d_.WriteProbeSecondsLast(NotLaterThanNow(time)); return 0;
    case kSetReAskLast: d_.WriteReAskSecondsLast(NotLaterThanNow(time)); return 0;
    case kSetQuitCountdown: s_.quitCountdown = int32_t(value); return 0;
    case kPerformUpdateCycle:
      s_.forcedShot = true;
      if (s_.timerCount < 1) s_.timerCount = 1;
      if (value == kOnDemandCheck) s_.checkMode = kOnDemandAsked;
      return 0;
    case kRefreshInfo: s_.justDownloadInfoFile = true; return 0;
    case kGetRolloutBucket: return KeptRolloutBucket();
    case kSetChannel: return SetChannel(value);
    default: return 0;
  }
}

}  // namespace update
