#include "update/agent_win.h"

#include <windows.h>

#include "net/http_win.h"
#include "package/reader.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "ui/msgbox.h"
#include "ui/wrappers.h"
#include "update/apply_win.h"
#include "update/description_win.h"
#include "update/download_win.h"
#include "update/rules.h"
#include "update/testmode_win.h"
#include "env/files.h"
#include "util/debug.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"
#include "util/wait.h"

namespace update {

namespace {

AgentState g;

// The base the agent's files come from: the update server of the package,
// or the test source in test mode.
std::string UpdateSource() { return IsTestMode() ? TestSource() : stub::OwnPackage().UpdateUrl(); }

// The check prompt; false when the user answers No.
bool AskBeforeCheck() {
  CheckTestMode(true);
  const BoxLook look = AgentBoxLook();
  const std::string text = CheckPromptText(AgentText("s22", ""), AgentText("s23", ""), AgentText("s24", ""),
                                           UpdateSource(), IsTestMode(), OriginalProgramName());
  return AskYesNo(1, text, look.confirm, 0, look.charset, look.buttons);
}

// The size of what a release names, found where the agent would fetch it.
bool SizeCheckHolds() {
  const bool inform = AutoInform() == 1;
  const int64_t expected = inform ? SizeOfInformFile() : SizeOfUpdateFile();
  std::string name;
  // A name that is no plain file name is looked for nowhere (a device name
  // would open a device).
  if (!AgentFileNameOf(inform ? NameOfInformFile() : NameOfUpdateFile(), &name)) name.clear();
  const std::string base = IsTestMode() ? TestSource() : DownloadUrlUpdate();
  std::string candidate = base + "\\" + name;
  int64_t actual = -1;
  if (!name.empty() && pkg::FileExists(candidate)) {
    actual = int64_t(FileSizeByName(candidate));
  } else if (!name.empty() && !IsTestMode() && IsInternetConnected()) {
    candidate = base + "/" + name;
    actual = HTTP_GetFileSize(candidate);
  }
  if (SizeMatches(actual, expected)) return true;
  TraceLog("  InfoSize=" + std::to_string(expected));
  TraceLog("  HttpSize=" + std::to_string(actual));
  TraceLog("  URL=" + candidate);
  return false;
}

// What an on-demand check that performed nothing tells the user.
void ReportOnDemand(int index, const std::string& reason, const std::string& error) {
  const BoxLook look = AgentBoxLook();
  std::string why;
  const bool connected = IsInternetConnected(&why);
  DebugPidLine(std::string(" TestMode=") + BoolText(IsTestMode()) + " InternetConnected=" + BoolText(connected));
  // The product's name goes into these texts as into the check prompt.
  const std::string name = OriginalProgramName();
  if (!IsTestMode() && !connected) {
    std::string text = ReplaceText(AgentText("s2", ""), "PROG_NAME", name);
    if (!why.empty()) text += "<P><P>" + why;
    ShowError(0, text, look.error, look.charset, look.buttons);
  } else if (!IsTestMode() && !error.empty()) {
    ShowError(0, error, look.error, look.charset, look.buttons);
  } else {
    std::string text = ReplaceText(AgentText("s21", ""), "PROG_NAME", name);
    if (IsDeveloperMode()) text += "<P><P>(" + std::to_string(index) + " - " + reason + ")   ";
    ShowWarning(1, text, look.attention, 0, look.charset, look.buttons);
  }
}

}  // namespace

const AgentState& State() { return g; }
void SetActivity(int32_t activity) { g.activity = activity; }
void SetAutoUpdateTimerCount(int64_t count) { g.timerCount = int32_t(count); }
void SetQuitCountdown(intptr_t ticks) { g.quitCountdown = int32_t(ticks); }

void AutoUpdateTimerTick(void*) {
  if (g.justDownloadInfoFile) {
    DebugLine("-------------- JustDownloadInfoFile ---------------");
    g.justDownloadInfoFile = false;
    JustDownloadInfoFile();
    g.activity = 0;
    return;
  }
  std::string fontName;
  int fontSize = 8, charset = 0;
  AgentBoxFont(&fontName, &fontSize, &charset);
  SetBoxFont(fontName, fontSize, charset);
  g.activity = 0;
  if (g.checkMode == 2) g.checkMode = 1;
  if (g.checkMode == 1) g.timerCount = 0;
  // The flag as well as the quit message: a box later in this tick would
  // take the message from the queue and the agent would run on.
  if (g.quitCountdown == 0) stub::EndMessageLoop();
  if (g.quitCountdown >= 0) --g.quitCountdown;
  ++g.timerCount;
  DebugPidLine(" AutoUpdateTimerCount=" + std::to_string(g.timerCount));
  if (g.timerCount >= 1 && !stub::QuitRequested()) {
    CheckTestMode(false);
    ShotFacts facts;
    facts.probingEnabled = g.probingEnabled;
    facts.forcedShot = g.forcedShot;
    facts.testMode = IsTestMode();
    facts.storedInterval = ProbeSecondsInterval();
    facts.probeLast = ProbeSecondsLast();
    facts.now = NowSeconds();
    int status = ShotTimeStatus(facts);
    g.forcedShot = false;
    DebugPidLine(" ShotTimeStatus=" + std::to_string(status));
    if (status == kShotThenStop) g.probingEnabled = false;
    if (status >= kShot && (g.checkMode == 1 || Transient().Get(kAskBeforeCheck) == 1) && !AskBeforeCheck()) {
      status = kNoShot;
      // A declined background check counts as made for the schedule:
      // otherwise it stays due and the question comes back every second.
      if (g.checkMode != 1) WriteProbeSecondsLast(NowSeconds());
    }
    if (status >= kShot && !stub::QuitRequested()) PerformShot();
    if (g.checkMode == 1) g.checkMode = 0;
  }
  g.activity = 0;
}

void PerformShot() {
  DebugPidLine(" Fire  " + SecondsText(NowSeconds()));
  CheckTestMode(true);
  SetOnDemandCheck(g.checkMode == 1);
  bool performed = false;
  g.activity = 1;
  stub::NotifyOwner(40, 1);
  std::string error;
  const bool infoOk = DownloadFileAU(stub::OwnPackage().UpdateUrl(), InfoPath(), kInfoFile, &error);
  stub::NotifyOwner(40, 2);
  WriteProbeSecondsLast(NowSeconds());
  int index = 0;
  std::string reason;
  if (GetOkToPerformAU(infoOk, &index, &reason)) {
    DebugPidLine(" ==== PerformShot-1 ====");
    performed = true;
    WriteReAskSecondsLast(NowSeconds());
    WriteOriginalStamp(NewStamp());
    if (AutoInform() == 1) {
      PerformAutoInform();
    } else if (PerformAutoUpdate()) {
      ReStartAutoUpdateExe();
    }
    DebugPidLine(" ==== PerformShot-2 ====");
  }
  if (g.checkMode == 1) {
    WaitPumping(1000);
    stub::ShowStubWindow(false);
    if (!performed) ReportOnDemand(index, reason, error);
  }
  SetOnDemandCheck(false);
}

bool GetOkToPerformAU(bool infoOk, int* index, std::string* reason) {
  OfferFacts f;
  f.infoOk = infoOk;
  // Each key is read only when the chain gets that far.
  f.versionOriginal = infoOk ? VersionOriginal() : 0;
  if (infoOk && f.versionOriginal > 0) {
    f.newStamp = NewStamp();
    f.originalStamp = OriginalStamp();
    f.reAskLast = ReAskSecondsLast();
    f.reAskInterval = ReAskSecondsInterval();
    f.now = NowSeconds();
    f.onDemand = g.checkMode == 1;
    f.versionNew = VersionNew();
    f.validVersions = ValidVersions();
  }
  *index = OfferIndexBeforeSize(f);
  if (*index == 5 && SizeCheckHolds()) *index = kReasonOk;
  *reason = ReasonText(*index);
  DebugPidLine(" GetOkToPerformAU=" + std::to_string(*index));
  TraceLog("GetOkToPerformAU = " + std::to_string(*index) + " - " + *reason);
  return *index == kReasonOk;
}

void JustDownloadInfoFile() {
  stub::NotifyOwner(40, 1);
  std::string error;
  DownloadFileAU(stub::OwnPackage().UpdateUrl(), InfoPath(), kInfoFile, &error);
  stub::NotifyOwner(40, 2);
}

intptr_t HandleAgentControl(uintptr_t code, intptr_t value) {
  // Results are the low 32 bits of what is stored; written values are
  // 32-bit numbers widened with their sign, except the two times: every
  // time of this century lies above 2^31 seconds since 1899, so a time is
  // taken as an unsigned 32-bit number (good until February 2036).
  const int64_t v = int32_t(value);
  const int64_t time = int64_t(uint32_t(value));
  switch (code) {
    case 4: return intptr_t(int32_t(VersionOriginal()));
    case 5: return intptr_t(int32_t(VersionNew()));
    case 7: return g.activity;
    case 8: return intptr_t(int32_t(ProbeSecondsInterval()));
    case 9: return intptr_t(int32_t(ReAskSecondsInterval()));
    case 10: return intptr_t(int32_t(ProbeSecondsLast()));
    case 11: return intptr_t(int32_t(ReAskSecondsLast()));
    case 12: WriteProbeSecondsInterval(v); return 0;
    case 13: WriteReAskSecondsInterval(v); return 0;
    case 14: WriteProbeSecondsLast(time); return 0;
    case 15: WriteReAskSecondsLast(time); return 0;
    case 20: case 21: case 22: case 23: case 24: case 25:
      Transient().Set(int(code) - 19, uint8_t(value & 0xFF));
      return 0;
    case 30: g.quitCountdown = int32_t(value); return 0;
    case 31:
      g.forcedShot = true;
      if (g.timerCount < 1) g.timerCount = 1;
      if (value == 2) g.checkMode = 2;
      return 0;
    case 32: g.justDownloadInfoFile = true; return 0;
    default: return 0;
  }
}

}  // namespace update
