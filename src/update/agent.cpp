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

}  // namespace

Agent::Agent(host::Host& host, AgentSystem& system)
    : host_(host),
      sys_(system),
      d_(system, AgentFolderOf(host.ExePath()), host.OwnPackage().InfoFileName(),
         host.OwnPackage().OriginalFileName()) {}

std::string Agent::ProductName(const std::string& given) {
  if (!Trim(given).empty()) return given;
  // The title the agent's window has too.
  const std::string title = host_.OwnPackage().Text("s0", "Ondrix Installation Suite");
  return Trim(title).empty() ? std::string("the product") : title;
}

std::string Agent::UpdateSource() {
  return sys_.TestMode() ? sys_.TestSource() : host_.OwnPackage().UpdateUrl();
}

// The check prompt; false when the user answers No.
bool Agent::AskBeforeCheck() {
  sys_.CheckTestMode(true);
  const BoxLook look = d_.AgentBoxLook();
  const std::string text = CheckPromptText(d_.AgentText("s22"), d_.AgentText("s23"), d_.AgentText("s24"),
                                           UpdateSource(), sys_.TestMode(), ProductName(d_.OriginalProgramName()));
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
  const std::string base = sys_.TestMode() ? sys_.TestSource() : d_.DownloadUrlUpdate();
  std::string candidate = base + "\\" + name;
  int64_t actual = -1;
  if (!name.empty() && sys_.Exists(candidate)) {
    actual = int64_t(sys_.FileSize(candidate));
  } else if (!name.empty() && !sys_.TestMode() && sys_.Connected(nullptr)) {
    candidate = base + "/" + name;
    actual = sys_.RemoteSize(candidate);
  }
  sizeExpected_ = expected;
  sizeFound_ = actual;
  if (SizeMatches(actual, expected)) return true;
  TraceLog("  InfoSize=" + std::to_string(expected));
  TraceLog("  HttpSize=" + std::to_string(actual));
  TraceLog("  URL=" + candidate);
  return false;
}

// What an on-demand check that performed nothing tells the user. "Up to
// date" (s21) is said only when the release is judged and not wanted
// (reasons 2 to 4); every failure says what went wrong.
void Agent::ReportOnDemand(int index, const std::string& reason, const std::string& error) {
  const BoxLook look = d_.AgentBoxLook();
  std::string why;
  const bool testMode = sys_.TestMode();
  const bool connected = sys_.Connected(&why);
  DebugPidLine(std::string(" TestMode=") + BoolText(testMode) + " InternetConnected=" + BoolText(connected));
  // The product's name goes into these texts as into the check prompt.
  const std::string name = d_.OriginalProgramName();
  std::string text;
  if (index == kReasonOriginalUnreadable) {
    text = OriginalUnreadableText(d_.OriginalPath(), sys_.Exists(d_.OriginalPath()));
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
  if (sys_.DeveloperMode()) text += "<P><P>(" + std::to_string(index) + " - " + reason + ")   ";
  Show(BoxKind::Warning, 1, text, look.attention, look);
}

void Agent::TimerTick() {
  // Quiet from the switch, or from the .original file as it is now.
  quiet_ = sys_.QuietSwitch() || d_.Quiet();
  sys_.SetQuiet(quiet_);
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
  sys_.SetBoxFont(fontName, fontSize, charset);
  s_.activity = kIdle;
  if (s_.checkMode == kOnDemandAsked) s_.checkMode = kOnDemandRunning;
  if (s_.checkMode == kOnDemandRunning) s_.timerCount = 0;
  // Ending the loop sets the flag as well as posting the quit message: a
  // box later in this tick would take the message from the queue and the
  // agent would run on.
  if (s_.quitCountdown == 0) host_.EndLoop();
  if (s_.quitCountdown >= 0) --s_.quitCountdown;
  ++s_.timerCount;
  DebugPidLine(" AutoUpdateTimerCount=" + std::to_string(s_.timerCount));
  if (s_.timerCount >= 1 && !host_.Gone()) {
    sys_.CheckTestMode(false);
    ShotFacts facts;
    facts.probingEnabled = s_.probingEnabled;
    facts.forcedShot = s_.forcedShot;
    facts.testMode = sys_.TestMode();
    facts.storedInterval = d_.ProbeSecondsInterval();
    facts.probeLast = d_.ProbeSecondsLast();
    facts.now = sys_.NowSeconds();
    int status = ShotTimeStatus(facts);
    s_.forcedShot = false;
    DebugPidLine(" ShotTimeStatus=" + std::to_string(status));
    if (status == kShotThenStop) s_.probingEnabled = false;
    const bool onDemand = s_.checkMode == kOnDemandRunning;
    if (status >= kShot && (onDemand || d_.Transient().Get(kAskBeforeCheck) == 1) && !AskBeforeCheck()) {
      status = kNoShot;
      // A declined background check counts as made for the schedule:
      // otherwise it stays due and the question comes back every second.
      if (!onDemand) d_.WriteProbeSecondsLast(sys_.NowSeconds());
    }
    if (status >= kShot && !host_.Gone()) PerformShot();
    if (s_.checkMode == kOnDemandRunning) s_.checkMode = kBackgroundCheck;
  }
  s_.activity = kIdle;
}

void Agent::PerformShot() {
  DebugPidLine(" Fire  " + SecondsText(sys_.NowSeconds()));
  sys_.CheckTestMode(true);
  onDemand_ = s_.checkMode == kOnDemandRunning;
  bool performed = false;
  s_.activity = kFetchingInfo;
  host_.NotifyOwner(kNotifyInfoDownload, kBegin);
  std::string error;
  const bool infoOk = DownloadFileAU(host_.OwnPackage().UpdateUrl(), d_.InfoPath(), kInfoFile, &error);
  host_.NotifyOwner(kNotifyInfoDownload, kEnd);
  d_.WriteProbeSecondsLast(sys_.NowSeconds());
  int index = 0;
  std::string reason;
  if (GetOkToPerformAU(infoOk, &index, &reason)) {
    DebugPidLine(" ==== PerformShot-1 ====");
    performed = true;
    d_.WriteReAskSecondsLast(sys_.NowSeconds());
    d_.WriteOriginalStamp(d_.NewStamp());
    if (d_.AutoInform() == 1) {
      PerformAutoInform();
    } else if (PerformAutoUpdate()) {
      ReStartAutoUpdateExe();
    }
    DebugPidLine(" ==== PerformShot-2 ====");
  }
  if (s_.checkMode == kOnDemandRunning) {
    host_.Wait(1000);
    host_.Show(false);
    if (!performed) ReportOnDemand(index, reason, error);
  }
  onDemand_ = false;
}

bool Agent::GetOkToPerformAU(bool infoOk, int* index, std::string* reason) {
  OfferFacts f;
  f.infoOk = infoOk;
  // Each key is read only when the chain gets that far.
  f.versionOriginal = infoOk ? d_.VersionOriginal() : 0;
  if (infoOk && f.versionOriginal > 0) {
    f.newStamp = d_.NewStamp();
    f.originalStamp = d_.OriginalStamp();
    f.reAskLast = d_.ReAskSecondsLast();
    f.reAskInterval = d_.ReAskSecondsInterval();
    f.now = sys_.NowSeconds();
    f.onDemand = s_.checkMode == kOnDemandRunning;
    f.versionNew = d_.VersionNew();
    f.validVersions = d_.ValidVersions();
  }
  *index = OfferIndexBeforeSize(f);
  if (*index == kReasonSizeError && SizeCheckHolds()) *index = kReasonOk;
  *reason = ReasonText(*index);
  DebugPidLine(" GetOkToPerformAU=" + std::to_string(*index));
  TraceLog("GetOkToPerformAU = " + std::to_string(*index) + " - " + *reason);
  return *index == kReasonOk;
}

void Agent::JustDownloadInfoFile() {
  host_.NotifyOwner(kNotifyInfoDownload, kBegin);
  std::string error;
  DownloadFileAU(host_.OwnPackage().UpdateUrl(), d_.InfoPath(), kInfoFile, &error);
  host_.NotifyOwner(kNotifyInfoDownload, kEnd);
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
    case kGetVersionOriginal: return intptr_t(int32_t(d_.VersionOriginal()));
    case kGetVersionNew: return intptr_t(int32_t(d_.VersionNew()));
    case kGetActivity: return s_.activity;
    case kGetProbeInterval: return intptr_t(int32_t(d_.ProbeSecondsInterval()));
    case kGetReAskInterval: return intptr_t(int32_t(d_.ReAskSecondsInterval()));
    case kGetProbeLast: return intptr_t(int32_t(d_.ProbeSecondsLast()));
    case kGetReAskLast: return intptr_t(int32_t(d_.ReAskSecondsLast()));
    case kSetProbeInterval: d_.WriteProbeSecondsInterval(v); return 0;
    case kSetReAskInterval: d_.WriteReAskSecondsInterval(v); return 0;
    case kSetProbeLast: d_.WriteProbeSecondsLast(time); return 0;
    case kSetReAskLast: d_.WriteReAskSecondsLast(time); return 0;
    case kSetQuitCountdown: s_.quitCountdown = int32_t(value); return 0;
    case kPerformUpdateCycle:
      s_.forcedShot = true;
      if (s_.timerCount < 1) s_.timerCount = 1;
      if (value == kOnDemandCheck) s_.checkMode = kOnDemandAsked;
      return 0;
    case kRefreshInfo: s_.justDownloadInfoFile = true; return 0;
    default: return 0;
  }
}

}  // namespace update
