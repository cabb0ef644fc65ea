// agentctl: shows what a running auto-update agent is doing and steers it,
// through the private window messages of the agent's hidden window.
//
//   agentctl.exe AGENT [status]
//   agentctl.exe AGENT get NAME
//   agentctl.exe AGENT set NAME VALUE|now
//   agentctl.exe AGENT override N 0|1|255|unset
//   agentctl.exe AGENT quit-after N
//   agentctl.exe AGENT check [--on-demand]
//   agentctl.exe AGENT refresh-info
//   agentctl.exe AGENT channel NAME|--default [--this-run]
//   agentctl.exe AGENT stop [TICKS]
//   agentctl.exe AGENT --watch [SECONDS]
//
// Any of them may also carry --wait-for-agent SECONDS: wait that long for the
// agent's window to appear instead of giving up at once.
//
// AGENT is the agent's file name or path (agent.exe, C:\Product\agent.exe or
// the X_ agent X_agent.exe). The running agent owns one hidden top-level
// window of class ".AutoUpdate.X_" + the file name up to its first dot, which
// accepts three messages:
//
//   1123  wParam ticks       the agent ends after that many ticks (posted)
//   1124  wParam window,     the agent posts its notifications to that window
//         lParam message    as that message (wParam code, lParam value)
//   1125  wParam code,       a control code; the result is the value read,
//         lParam value      0 for the codes that set something (the channel
//                           code answers 1 when it set the channel)
//
// `channel` writes the channel into the agent's .original file itself (the
// agent holds a channel set by a control code only until it ends), then
// tells the running agent: a channel name travels as a global atom, which
// agentctl adds, sends with the channel code, and deletes once the agent
// has answered.
//
// Output goes to standard output, one "key=value" line per fact, flushed at
// once; where a value has a readable meaning it follows after two spaces in
// parentheses:
//
//   class=.AutoUpdate.X_agent
//   found=1
//   window=0x1004e
//   activity=0  (idle)
//   ProbeSecondsLast=3918809229  (05-MAR-2024 14:07:09)
//   sent=31:2  (on-demand check at the next tick)
//   notify=40:1  (.info download started)
//   watch=ended  (the agent ended)
//   error=the agent did not answer
//
// Values are the agent's 32-bit answers: signed, except the two times (see
// ValueText). --watch registers a hidden window of class "AgentCtlListener"
// with the agent and prints each notification; it ends at notification 43,
// after SECONDS, or when its window is sent WM_CLOSE.
//
// `status` also reads the agent's .original file (found from the agent's
// executable, which its window's process names, and its package): a file
// that cannot be read shows as VersionOriginal=unreadable with what is wrong
// with it, and the last update's outcome follows as LastUpdate=. `check
// --on-demand` registers like --watch, asks for the check, prints each
// notification, and waits for the check to end: its reason (check=N) and,
// when a release was applied, what became of it (update=N).
//
// Exit codes: 0 done; 1 the agent's window was not found; 2 wrong command
// line (the usage goes to standard error); 3 the agent did not answer, or its
// window went away before a message reached it; 4 with --watch or check
// --on-demand, the agent's window ended without notification 43 or before
// the check ended; 5 check --on-demand: the check or the update failed; 6 the
// channel was not set (the .original file could not be read or written, or
// the agent did not take it).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "package/reader.h"
#include "update/protocol.h"
#include "update/rights_win.h"
#include "update/rules.h"
#include "util/handle_win.h"
#include "util/error.h"
#include "util/ini_text.h"
#include "util/replace_file_win.h"
#include "util/text.h"

namespace {

// The agent's messages, control codes and notifications.
const UINT kShutDownMsg = agent::kWmShutDown;
const UINT kLocalMsg = agent::kWmLocalMsg;
const UINT kAgentMsg = agent::kWmAgentMsg;
const int kCodeOverrideFirst = agent::kSetOverrideFirst;  // overrides 1..6 are codes 20..25
const int kCodeQuitCountdown = agent::kSetQuitCountdown;
const int kCodeCheck = agent::kPerformUpdateCycle;
const int kCodeRefreshInfo = agent::kRefreshInfo;
const int kCodeSetChannel = agent::kSetChannel;
const int kOnDemandCheck = int(agent::kOnDemandCheck);
const int kNoteInfoDownload = agent::kNotifyInfoDownload;
const int kNoteFileDownload = agent::kNotifyFileDownload;
const int kNoteInstall = agent::kNotifyInstall;
const int kNoteEnded = agent::kNotifyEnded;
const int kNoteWindow = agent::kNotifyWindow;
const int kNoteControlMsg = agent::kNotifyControlMessage;

// The message the agent posts notifications to this tool as: any number in
// the application range does, since only this tool's own window gets it.
const UINT kNotifyMsg = WM_APP + 0x124;

const char kClassPrefix[] = ".AutoUpdate.X_";
// The class of the window --watch listens with.
const char kListenerClass[] = "AgentCtlListener";
// An agent busy with a download still serves messages; one that takes longer
// than this to answer a plain read is stuck.
const UINT kAnswerMs = 5000;
const DWORD kFindPollMs = 50;
// How often --watch looks whether the agent's window still exists, and how
// long it then waits for the agent's own farewell, which is posted and may
// arrive after the window has already gone.
const DWORD kAlivePollMs = 250;
const DWORD kFarewellGraceMs = 1000;

enum ExitCode {
  kExitOk = 0,
  kExitNotFound = 1,
  kExitUsage = 2,
  kExitNoAnswer = 3,
  kExitVanished = 4,
  kExitFailed = 5,
  kExitRefused = 6,
};

const char kUsage[] =
    "usage: agentctl AGENT [status]\n"
    "       agentctl AGENT get NAME\n"
    "       agentctl AGENT set NAME VALUE|now\n"
    "       agentctl AGENT override N 0|1|255|unset\n"
    "       agentctl AGENT quit-after N\n"
    "       agentctl AGENT check [--on-demand]\n"
    "       agentctl AGENT refresh-info\n"
    "       agentctl AGENT channel NAME|--default [--this-run]\n"
    "       agentctl AGENT stop [TICKS]\n"
    "       agentctl AGENT --watch [SECONDS]\n"
    "  each may add --wait-for-agent SECONDS (wait that long for the agent)\n"
    "  AGENT  the agent's file name or path: agent.exe, C:\\Product\\agent.exe, X_agent.exe\n"
    "  NAME   VersionOriginal, VersionNew, activity, ProbeSecondsInterval,\n"
    "         ReAskSecondsInterval, ProbeSecondsLast, ReAskSecondsLast, RolloutBucket\n"
    "         (only the four before RolloutBucket can be set; \"now\" only for\n"
    "         the two times)\n"
    "  N      override 1..6: ask before each check, confirm before download,\n"
    "         confirm before install, background update, inform when finished,\n"
    "         restart the product\n"
    "  channel  the release channel: 1 to 16 letters and digits (the agent then\n"
    "           fetches <info>.NAME.info), --default for the default channel;\n"
    "           written into the agent's .original file (--this-run: set for the\n"
    "           running agent only, nothing written)\n";

// How a value read from the agent is shown.
enum class Kind { kNumber, kActivity, kProbeInterval, kReAskInterval, kTime, kBucket };

struct Fact {
  const char* name;
  int readCode;
  int writeCode;  // 0: cannot be set
  Kind kind;
};

// In the order `status` prints them.
const Fact kFacts[] = {
    {"VersionOriginal", agent::kGetVersionOriginal, 0, Kind::kNumber},
    {"VersionNew", agent::kGetVersionNew, 0, Kind::kNumber},
    {"activity", agent::kGetActivity, 0, Kind::kActivity},
    {"ProbeSecondsInterval", agent::kGetProbeInterval, agent::kSetProbeInterval, Kind::kProbeInterval},
    {"ReAskSecondsInterval", agent::kGetReAskInterval, agent::kSetReAskInterval, Kind::kReAskInterval},
    {"ProbeSecondsLast", agent::kGetProbeLast, agent::kSetProbeLast, Kind::kTime},
    {"ReAskSecondsLast", agent::kGetReAskLast, agent::kSetReAskLast, Kind::kTime},
    {"RolloutBucket", agent::kGetRolloutBucket, 0, Kind::kBucket},
};

const char* const kOverrideNames[] = {"ask before each check", "confirm before download", "confirm before install",
                                      "background update",     "inform when finished",    "restart the product"};

// ---- Output ---------------------------------------------------------------

// One fact: "key=value", then "  (note)" when there is a note. Flushed at
// once, so that a test reading the redirected output sees every line as it
// is written.
void Line(const std::string& key, const std::string& value, const std::string& note = "") {
  if (note.empty())
    std::printf("%s=%s\n", key.c_str(), value.c_str());
  else
    std::printf("%s=%s  (%s)\n", key.c_str(), value.c_str(), note.c_str());
  std::fflush(stdout);
}

std::string Hex(uintptr_t v) { return Format("0x%lx", static_cast<unsigned long>(v)); }
std::string Signed(int32_t v) { return Format("%ld", static_cast<long>(v)); }
std::string Unsigned(uint32_t v) { return Format("%lu", static_cast<unsigned long>(v)); }

int UsageError(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "agentctl: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// ---- Values ---------------------------------------------------------------

// Seconds since 30 December 1899 00:00, local time: the agent's unit for
// the times of the last check and the last offer.
uint32_t SecondsNow() {
  // Within uint32 until early 2036; the agent's reads carry no more either.
  return static_cast<uint32_t>(static_cast<int64_t>(NowDateTime() * 86400.0 + 0.5));
}

// The agent answers with the low 32 bits of what it holds. The two times
// are read as unsigned: a present-day time (about 3.9e9 seconds) does not
// fit a signed 32-bit number, and read as one it would show a negative
// count and a date in the 1880s. Every other value is signed (an interval
// of -1 means "never").
std::string ValueText(Kind kind, uint32_t raw) {
  return kind == Kind::kTime ? Unsigned(raw) : Signed(static_cast<int32_t>(raw));
}

std::string ValueNote(Kind kind, uint32_t raw) {
  const int32_t v = static_cast<int32_t>(raw);
  switch (kind) {
    case Kind::kNumber:
      return "";
    case Kind::kActivity:
      switch (v) {
        case agent::kIdle: return "idle";
        case agent::kFetchingInfo: return "downloading the .info file";
        case agent::kFetchingFile: return "downloading an update or inform file";
        case agent::kInstalling: return "installing";
        default: return "unknown activity";
      }
    case Kind::kProbeInterval:
      if (v > 0) return Format("every %ld seconds", static_cast<long>(v));
      if (v == 0) return "one check, then none";
      if (v == -1) return "no background checks";
      return "not a known interval";
    case Kind::kReAskInterval:
      if (v > 0) return Format("offered again after %ld seconds", static_cast<long>(v));
      return "";
    case Kind::kTime:
      if (raw == 0) return "never";
      return DateTimeText(" ", raw / 86400.0);
    case Kind::kBucket:
      if (v >= 0 && v < update::kRolloutBuckets)
        return Format("offered a staged release at RolloutPercent=%ld or more", static_cast<long>(v) + 1);
      if (v == -1) return "none: no .original file to keep one in";
      return "not a bucket";
  }
  return "";
}

// A whole number from lowest to highest (decimal, 0x or $ hex).
bool ParseNumber(const std::string& text, int64_t lowest, int64_t highest, int64_t* out) {
  int64_t v = 0;
  if (!TextToInt64(text, &v) || v < lowest || v > highest) return false;
  *out = v;
  return true;
}

bool ParseSeconds(const std::string& text, DWORD* ms) {
  int64_t v = 0;
  if (!ParseNumber(text, 0, 86400LL * 30, &v)) return false;
  *ms = static_cast<DWORD>(v * 1000);
  return true;
}

const Fact* FindFact(const std::string& name) {
  for (const Fact& f : kFacts)
    if (SameText(name, f.name)) return &f;
  return nullptr;
}

// The agent's window class for the agent named by path or file name.
std::string ClassFor(const std::string& agent) {
  std::string name = ExtractFileName(agent);
  // The X_ agent's file is "X_" + the agent's own name.
  if (StartsWith("X_", name)) name.erase(0, 2);
  name = name.substr(0, name.find('.'));
  return name.empty() ? std::string() : kClassPrefix + name;
}

// ---- Talking to the agent --------------------------------------------------

// The error line for a message that did not reach the agent.
int NoAnswer(HWND agent) {
  Line("error", IsWindow(agent) ? "the agent did not answer" : "the agent's window has gone");
  return kExitNoAnswer;
}

// Sends one control code; kExitOk with the agent's answer in *result, or the
// exit code after the error line.
int Control(HWND agent, int code, int32_t value, uint32_t* result) {
  DWORD_PTR answer = 0;
  // SMTO_ABORTIFHUNG: an agent that has stopped serving messages fails at
  // once instead of holding this tool for the whole time-out.
  if (!SendMessageTimeoutA(agent, kAgentMsg, static_cast<WPARAM>(code), static_cast<LPARAM>(value),
                           SMTO_ABORTIFHUNG, kAnswerMs, &answer))
    return NoAnswer(agent);
  *result = static_cast<uint32_t>(answer);
  return kExitOk;
}

int ReadFact(HWND agent, const Fact& f) {
  uint32_t raw = 0;
  const int rc = Control(agent, f.readCode, 0, &raw);
  if (rc != kExitOk) return rc;
  Line(f.name, ValueText(f.kind, raw), ValueNote(f.kind, raw));
  return kExitOk;
}

// Sends a code that sets something and says what was sent.
int Command(HWND agent, int code, int32_t value, const std::string& valueText, const std::string& note) {
  uint32_t ignored = 0;
  const int rc = Control(agent, code, value, &ignored);
  if (rc != kExitOk) return rc;
  Line("sent", Format("%d:", code) + valueText, note);
  return kExitOk;
}

// Hands the running agent a channel name through a global atom (0: the
// default channel), which it holds until it ends, and says whether it took
// it.
int TellChannel(HWND agent, const std::string& channel, const std::string& note) {
  ATOM atom = 0;
  if (!channel.empty()) {
    atom = GlobalAddAtomA(channel.c_str());
    if (atom == 0) {
      Line("error", "cannot add the global atom that names the channel");
      return kExitNoAnswer;
    }
  }
  uint32_t answer = 0;
  const int rc = Control(agent, kCodeSetChannel, atom, &answer);
  // The agent has read the name once it answered (or never will).
  if (atom != 0) GlobalDeleteAtom(atom);
  if (rc != kExitOk) return rc;
  Line("sent", Format("%d:%u", kCodeSetChannel, static_cast<unsigned>(atom)), note);
  if (answer != 1) {
    Line("channel", "refused", "the agent does not know the channel code: it follows the file at its next start");
    return kExitRefused;
  }
  Line("channel", channel, channel.empty() ? "the default channel: the next check fetches the package's description"
                                           : "the next check fetches this channel's description");
  return kExitOk;
}

HWND FindAgent(const std::string& className, DWORD waitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const HWND w = FindWindowA(className.c_str(), nullptr);
    if (w || GetTickCount() - start >= waitMs) return w;
    Sleep(kFindPollMs);
  }
}

// ---- --watch ----------------------------------------------------------------

std::string OutcomeNote(int32_t value);
bool CheckFailed(int32_t reason, bool applied, int32_t outcome);

// What a check's end (kNotifyCheckEnded) says. A check whose release went
// wrong (the 45 before it, `outcome`, when `applied`) ended with the index
// "OK" for the release itself, but is never told as OK.
std::string CheckNote(int32_t value, bool applied = false, int32_t outcome = 0) {
  const std::string kind = value & agent::kOnDemandBit ? "on demand, " : "";
  value &= ~int32_t(agent::kOnDemandBit);
  if (value == update::kReasonOk && applied && CheckFailed(value, applied, outcome))
    return kind + "failed, the release was not applied: " + OutcomeNote(outcome);
  const std::string reason = update::ReasonText(value);
  return kind + (reason.empty() ? std::string("unknown reason") : reason);
}

// What became of a release (kNotifyUpdateEnded).
std::string OutcomeNote(int32_t value) {
  switch (value) {
    case agent::kUpdateInstalled: return "installed";
    case agent::kUpdateFailed: return "the installation failed";
    case agent::kUpdateNotDownloaded: return "not downloaded";
    case agent::kUpdateDeclined: return "declined by the user";
    case agent::kUpdateNotStarted: return "not installed";
    case agent::kInformShown: return "inform shown";
    case agent::kInformNotShown: return "inform not shown";
    case agent::kUpdatePutOff: return "put off: the product runs";
    case agent::kUpdateRolledBack: return "rolled back";
    case agent::kUpdateRollbackFailed: return "the rollback failed";
    default: return "unknown outcome";
  }
}

// Whether a check that ended so failed: the .info file or the .original
// file could not be read, the sizes differ, or the release offered was not
// applied for a reason other than the user's No (a release put off was not
// installed either).
bool CheckFailed(int32_t reason, bool applied, int32_t outcome) {
  if (reason == 0 || reason == 1 || reason == 5) return true;
  return reason == 6 && applied && outcome != agent::kUpdateInstalled && outcome != agent::kUpdateDeclined &&
         outcome != agent::kInformShown;
}

// The release of the check under way (kNotifyUpdateEnded comes before
// its kNotifyCheckEnded).
bool g_applied = false;
int32_t g_outcome = 0;

std::string NotificationNote(int code, int32_t value) {
  const char* phase = value == agent::kBegin ? " started" : value == agent::kEnd ? " ended" : " (unknown phase)";
  switch (code) {
    case kNoteInfoDownload: return std::string(".info download") + phase;
    case kNoteFileDownload: return std::string("update or inform file download") + phase;
    case kNoteInstall: return std::string("installation") + phase;
    case kNoteEnded: return "agent ended";
    case agent::kNotifyCheckEnded: {
      const bool applied = std::exchange(g_applied, false);
      return "check ended: " + CheckNote(value, applied, g_outcome);
    }
    case agent::kNotifyUpdateEnded:
      g_applied = true;
      g_outcome = value;
      return "release applied: " + OutcomeNote(value);
    case kNoteWindow: return "agent window";
    case kNoteControlMsg: return "message number for control codes";
    default: return "unknown notification";
  }
}

void PrintNotification(WPARAM wParam, LPARAM lParam) {
  const int code = static_cast<int>(wParam);
  const std::string value = code == kNoteWindow ? Hex(static_cast<uintptr_t>(lParam))
                                                : Signed(static_cast<int32_t>(lParam));
  Line("notify", Format("%d:", code) + value, NotificationNote(code, static_cast<int32_t>(lParam)));
}

// Set when the listening window is asked to close.
bool g_closeAsked = false;

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // The watch loop ends and destroys the window itself.
    g_closeAsked = true;
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Whether the window is still the agent's: window handles are used again
// soon after a window ends, by windows of any class.
bool IsAgentWindow(HWND agent, const std::string& className) {
  char name[128] = {};
  return IsWindow(agent) && GetClassNameA(agent, name, sizeof name) > 0 && SameText(name, className);
}

// The hidden window agentctl listens with, registered with the agent as its
// controller. Sent, not posted: the agent has taken the registration when
// the call returns, and its answers 50 and 51 are already on their way.
class Listener {
 public:
  // Empty when it could be made and registered; else the exit code after
  // the error line.
  int Open(HWND agent) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ListenerProc;
    wc.hInstance = instance;
    wc.lpszClassName = kListenerClass;
    if (!RegisterClassA(&wc)) {
      Line("error", "cannot register the listening window's class");
      return kExitNoAnswer;
    }
    // A plain top-level window that is never shown. A message-only window
    // would receive the agent's posts just as well (PostMessage needs nothing
    // but the handle), but FindWindow does not see it: this one a script can
    // find by its class and end the watch cleanly with WM_CLOSE.
    self_.reset(CreateWindowExA(0, kListenerClass, "agentctl", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr));
    if (!self_) {
      Line("error", "cannot create the listening window");
      return kExitNoAnswer;
    }
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(agent, kLocalMsg, reinterpret_cast<WPARAM>(self_.get()), static_cast<LPARAM>(kNotifyMsg),
                             SMTO_ABORTIFHUNG, kAnswerMs, &ignored))
      return NoAnswer(agent);
    Line("registered", Unsigned(kNotifyMsg),
         "notifications arrive as this message at window " + Hex(reinterpret_cast<uintptr_t>(self_.get())));
    return kExitOk;
  }

  // Prints every notification until onNote says the listening is over
  // (with the exit code in *code), limitMs have passed (0: no limit), the
  // window is closed, or the agent's window has gone.
  template <typename OnNote>
  int Loop(HWND agent, const std::string& className, DWORD limitMs, OnNote onNote) {
    const DWORD start = GetTickCount();
    bool gone = false;
    DWORD goneAt = 0;
    for (;;) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.hwnd == self_.get() && m.message == kNotifyMsg) {
          PrintNotification(m.wParam, m.lParam);
          int code = kExitOk;
          if (onNote(static_cast<int>(m.wParam), static_cast<int32_t>(m.lParam), &code)) return code;
          continue;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      if (g_closeAsked) {
        Line("watch", "closed", "the listening window was closed");
        return kExitOk;
      }
      const DWORD now = GetTickCount();
      if (limitMs != 0 && now - start >= limitMs) {
        Line("watch", "timeout", "no more notifications awaited");
        return kExitOk;
      }
      if (!gone && !IsAgentWindow(agent, className)) {
        gone = true;
        goneAt = now;
      }
      if (gone && now - goneAt >= kFarewellGraceMs) return kExitVanished;
      DWORD waitMs = kAlivePollMs;
      if (limitMs != 0 && limitMs - (now - start) < waitMs) waitMs = limitMs - (now - start);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
    }
  }

 private:
  UniqueWindow self_;
};

int Watch(HWND agent, const std::string& className, DWORD limitMs) {
  Listener listener;
  if (const int rc = listener.Open(agent)) return rc;
  const int rc = listener.Loop(agent, className, limitMs, [](int code, int32_t, int* exit) {
    if (code != kNoteEnded) return false;
    Line("watch", "ended", "the agent ended");
    *exit = kExitOk;
    return true;
  });
  if (rc == kExitVanished) Line("watch", "agent-gone", "the agent's window ended without notification 43");
  return rc;
}

// ---- the agent's .original file ----------------------------------------------

// The agent's running executable, named by its window's process.
std::string AgentExePath(HWND agent) {
  DWORD processId = 0;
  GetWindowThreadProcessId(agent, &processId);
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  char path[MAX_PATH * 2] = {};
  DWORD size = sizeof path;
  if (!process || !QueryFullProcessImageNameA(process.get(), 0, path, &size)) return std::string();
  return std::string(path, size);
}

struct OriginalFile {
  std::string path;
  agent::OriginalState state = agent::kOriginalMissing;
  std::string why;
  std::string bytes;  // as text: UTF-8 for a UTF-16 file
  bool utf16 = false;
};

// The .original file beside the agent, named by the agent's own package,
// read as the agent reads it; false when the agent's executable cannot be
// found or read.
bool ReadOriginal(HWND agent, OriginalFile* f) {
  const std::string exe = AgentExePath(agent);
  if (exe.empty()) return false;
  const std::string name = TGFileInfo(exe).OriginalFileName();
  if (name.empty()) return false;
  f->path = exe.substr(0, exe.find_last_of("\\/") + 1) + name;
  // Shared every way: the agent must be able to replace the file meanwhile.
  UniqueFile file(CreateFileA(f->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    f->why = "is missing";
    return true;
  }
  const DWORD size = GetFileSize(file.get(), nullptr);
  DWORD got = 0;
  if (size != INVALID_FILE_SIZE && size <= update::kMaxOriginalFile) {
    f->bytes.resize(size);
    if (size && !ReadFile(file.get(), &f->bytes[0], size, &got, nullptr)) got = 0;
    f->bytes.resize(got);
  }
  if (got != size || size > update::kMaxOriginalFile) {
    f->state = agent::kOriginalUnreadable;
    f->why = size > update::kMaxOriginalFile ? "is larger than " + std::to_string(update::kMaxOriginalFile) + " bytes"
                                             : std::string("could not be read");
    return true;
  }
  f->state = update::JudgeOriginalFile(&f->bytes, &f->utf16, &f->why);
  return true;
}

// Sets the installation's channel for good: agentctl writes [OriginalSetup]
// Channel into the agent's .original file itself, in one step (a work file
// renamed over it), with its own user's rights, which the file's folder
// decides (under Program Files: an administrator's); then it tells the
// running agent, which follows the channel from its next check on. A
// control code alone holds only for the running agent.
int SetChannel(HWND agent, const std::string& channel, const std::string& note) {
  OriginalFile file;
  if (!ReadOriginal(agent, &file)) {
    Line("channel", "refused", "the agent's executable cannot be found or holds no package");
    return kExitRefused;
  }
  const std::string name = ExtractFileName(file.path);
  IniText text(file.bytes);
  if (file.state != agent::kOriginalGood || !text.Set("OriginalSetup", "Channel", channel)) {
    Line("channel", "refused", name + " " + (file.why.empty() ? std::string("cannot be read") : file.why) +
                                   ": nothing written");
    return kExitRefused;
  }
  if (const Error e = ReplaceFileContents(file.path, update::OriginalFileBytes(text.Text(), file.utf16))) {
    Line("channel", "refused",
         ErrorLine(e) + (e.Is(Fault::System) && e.code == ERROR_ACCESS_DENIED
                             ? std::string(" (the folder asks for an administrator's rights)")
                             : std::string()));
    return kExitRefused;
  }
  Line("original", file.path, "Channel=" + channel + " written");
  return TellChannel(agent, channel, note);
}

std::string OriginalKey(const OriginalFile& f, const char* key) {
  std::string value;
  return IniText(f.bytes).Get("OriginalSetup", key, &value) ? value : std::string();
}

// The local date and time a "Seconds" key of the file holds; "" for none.
std::string RecordedTime(const OriginalFile& f, const char* key) {
  int64_t seconds = 0;
  TextToInt64(OriginalKey(f, key), &seconds);
  return seconds > 0 ? DateTimeText(" ", double(seconds) / 86400.0) : std::string();
}

// The last update's outcome, as the .original file records it.
void PrintLastUpdate(const OriginalFile& f) {
  const std::string text = OriginalKey(f, "LastUpdate");
  if (text.empty()) {
    Line("LastUpdate", "none", "no update recorded");
    return;
  }
  Line("LastUpdate", text, RecordedTime(f, "LastUpdateSeconds"));
}

// The last check the agent judged: its reason index, and its reason (for a
// failure, why) and time.
void PrintLastCheck(const OriginalFile& f) {
  const std::string index = OriginalKey(f, "LastCheck");
  if (index.empty()) {
    Line("LastCheck", "none", "no check recorded");
    return;
  }
  const std::string when = RecordedTime(f, "LastCheckSeconds");
  Line("LastCheck", index, (when.empty() ? when : when + ": ") + OriginalKey(f, "LastCheckText"));
}

int Status(HWND agent) {
  OriginalFile file;
  const bool known = ReadOriginal(agent, &file);
  uint32_t state = agent::kOriginalGood;
  int rc = Control(agent, agent::kGetOriginalState, 0, &state);
  if (rc != kExitOk) return rc;
  for (const Fact& f : kFacts) {
    if (f.readCode == agent::kGetVersionOriginal && state != agent::kOriginalGood) {
      // The agent's 0 is no version: the file holds none it can read.
      const std::string name = known ? ExtractFileName(file.path) : std::string("the .original file");
      const std::string why = known && file.state != agent::kOriginalGood ? file.why : std::string("cannot be read");
      Line(f.name, state == agent::kOriginalMissing ? "missing" : "unreadable",
           name + (state == agent::kOriginalMissing ? std::string(" is missing") : " " + why));
      continue;
    }
    rc = ReadFact(agent, f);
    if (rc != kExitOk) return rc;
  }
  // Which kind of installation, by the agent's folder, as the agent itself
  // decides whether a log-on task starts it.
  const std::string exe = AgentExePath(agent);
  if (!exe.empty())
    Line("installedFor", rights::AgentFolderIsForAllUsers(exe.substr(0, exe.find_last_of("\\/"))) ? "all users"
                                                                                                     : "one user");
  if (known) {
    Line("original", file.path);
    if (file.state == agent::kOriginalGood) {
      PrintLastCheck(file);
      PrintLastUpdate(file);
    }
  }
  return kExitOk;
}

// An on-demand check, from the request to its end.
int CheckOnDemand(HWND agent, const std::string& className, const std::string& note) {
  Listener listener;
  if (const int rc = listener.Open(agent)) return rc;
  if (const int rc = Command(agent, kCodeCheck, kOnDemandCheck, Signed(kOnDemandCheck), note)) return rc;
  bool applied = false;
  int32_t outcome = 0;
  const int rc = listener.Loop(agent, className, 0, [&](int code, int32_t value, int* exit) {
    if (code == agent::kNotifyUpdateEnded) {
      applied = true;
      outcome = value;
      return false;
    }
    if (code != agent::kNotifyCheckEnded) return false;
    if (!(value & agent::kOnDemandBit)) {
      // A background check that ran meanwhile.
      applied = false;
      return false;
    }
    value &= ~int32_t(agent::kOnDemandBit);
    if (applied) {
      OriginalFile file;
      // The agent wrote the outcome before it said so.
      const std::string text =
          ReadOriginal(agent, &file) && agent::IsRecordedOutcome(outcome) ? OriginalKey(file, "LastUpdate") : "";
      Line("update", Signed(outcome), text.empty() ? OutcomeNote(outcome) : text);
    }
    Line("check", value == agent::kCheckDeclined ? std::string("declined") : Signed(value),
         CheckNote(value, applied, outcome));
    *exit = CheckFailed(value, applied, outcome) ? kExitFailed : kExitOk;
    return true;
  });
  if (rc == kExitVanished) Line("check", "agent-gone", "the agent's window ended before the check did");
  return rc;
}

// ---- Command line -------------------------------------------------------------

// What the command line asks for, checked in full before the agent is
// looked for, so that a wrong line never touches the agent.
struct Request {
  enum class Type { kStatus, kGet, kSet, kControl, kChannel, kStop, kWatch };
  Type type = Type::kStatus;
  std::string className;
  DWORD waitMs = 0;
  DWORD watchMs = 0;           // kWatch: 0 for no limit
  const Fact* fact = nullptr;  // kGet, kSet
  int code = 0;                // kSet, kControl
  int32_t value = 0;           // kSet, kControl, kStop
  std::string valueText;       // kSet, kControl: the value as printed
  std::string note;            // kSet, kControl, kStop
  std::string channel;         // kChannel: the name, empty for the default channel
  bool thisRunOnly = false;    // kChannel: for the running agent only (the .original file is not written)
};

// Each command's arguments (words[0] is the command) into *r; "" when they
// are good, else what is wrong with them.
using Words = std::vector<std::string>;
using Type = Request::Type;

std::string ParseStatus(const Words& words, Request* r) {
  if (words.size() > 1) return "status takes no arguments";
  r->type = Type::kStatus;
  return "";
}

std::string ParseGetSet(const Words& words, Request* r) {
  const bool set = LowerCase(words[0]) == "set";
  if (words.size() - 1 != (set ? 2u : 1u)) return set ? "set needs NAME and VALUE" : "get needs NAME";
  r->fact = FindFact(words[1]);
  if (!r->fact) return "unknown NAME \"" + words[1] + "\"";
  if (!set) {
    r->type = Type::kGet;
    return "";
  }
  const Fact& f = *r->fact;
  if (f.writeCode == 0) return std::string(f.name) + " cannot be set";
  int64_t v = 0;
  if (f.kind == Kind::kTime) {
    // A time travels as its low 32 bits, the way the agent answers reads.
    if (SameText(words[2], "now"))
      v = SecondsNow();
    else if (!ParseNumber(words[2], INT32_MIN, UINT32_MAX, &v))
      return "VALUE of " + std::string(f.name) + " is \"now\" or a number of seconds";
  } else if (!ParseNumber(words[2], INT32_MIN, INT32_MAX, &v)) {
    return "VALUE of " + std::string(f.name) + " is a signed 32-bit number";
  }
  const uint32_t bits = static_cast<uint32_t>(v);
  r->type = Type::kSet;
  r->code = f.writeCode;
  r->value = static_cast<int32_t>(bits);
  r->valueText = ValueText(f.kind, bits);
  r->note = std::string(f.name) + " := " + r->valueText;
  return "";
}

std::string ParseOverride(const Words& words, Request* r) {
  int64_t n = 0, v = 0;
  if (words.size() != 3 || !ParseNumber(words[1], 1, 6, &n)) return "override needs N (1..6) and VALUE";
  if (SameText(words[2], "unset"))
    v = 255;
  else if (!ParseNumber(words[2], 0, 255, &v) || (v != 0 && v != 1 && v != 255))
    return "VALUE of an override is 0, 1, 255 or unset";
  const char* meaning = v == 0 ? "no" : v == 1 ? "yes" : "not set, the .info file decides";
  r->type = Type::kControl;
  r->code = kCodeOverrideFirst + static_cast<int>(n) - 1;
  r->value = static_cast<int32_t>(v);
  r->valueText = Signed(r->value);
  r->note = Format("override %d, %s: %s", static_cast<int>(n), kOverrideNames[n - 1], meaning);
  return "";
}

std::string ParseQuitAfter(const Words& words, Request* r) {
  int64_t v = 0;
  if (words.size() != 2 || !ParseNumber(words[1], INT32_MIN, INT32_MAX, &v)) return "quit-after needs N";
  r->type = Type::kControl;
  r->code = kCodeQuitCountdown;
  r->value = static_cast<int32_t>(v);
  r->valueText = Signed(r->value);
  r->note = "quit countdown := " + r->valueText;
  return "";
}

std::string ParseCheck(const Words& words, Request* r) {
  const bool onDemand = words.size() == 2 && SameText(words[1], "--on-demand");
  if (words.size() != 1 && !onDemand) return "check takes only --on-demand";
  r->type = Type::kControl;
  r->code = kCodeCheck;
  r->value = onDemand ? kOnDemandCheck : 0;
  r->valueText = Signed(r->value);
  r->note = onDemand ? "on-demand check at the next tick; its end is awaited" : "background check at the next tick";
  return "";
}

std::string ParseRefreshInfo(const Words& words, Request* r) {
  if (words.size() != 1) return "refresh-info takes no arguments";
  r->type = Type::kControl;
  r->code = kCodeRefreshInfo;
  r->valueText = "0";
  r->note = ".info file refresh at the next tick";
  return "";
}

std::string ParseChannel(const Words& words, Request* r) {
  if (words.size() == 3 && SameText(words[2], "--this-run")) r->thisRunOnly = true;
  if (words.size() != 2 && !r->thisRunOnly) return "channel needs NAME or --default (and --this-run)";
  if (!SameText(words[1], "--default")) {
    if (!update::IsChannelName(words[1])) return "NAME of a channel is 1 to 16 letters and digits";
    bool valid = true;
    r->channel = update::ChannelOf(words[1], &valid);
  }
  r->type = Type::kChannel;
  r->note = r->channel.empty() ? std::string("the default channel") : "Channel := " + r->channel;
  return "";
}

std::string ParseStop(const Words& words, Request* r) {
  int64_t ticks = 0;
  if (words.size() > 2 || (words.size() == 2 && !ParseNumber(words[1], 0, INT32_MAX, &ticks)))
    return "stop takes TICKS, a number from 0";
  r->type = Type::kStop;
  r->value = static_cast<int32_t>(ticks);
  r->note = ticks == 0 ? std::string("the agent ends at its next tick")
                       : "the agent ends after " + Signed(r->value) + " ticks";
  return "";
}

// The command and its arguments into *r; "" when they are good, else what
// is wrong with them. No command is "status".
std::string ParseCommand(const Words& words, Request* r) {
  static const struct {
    const char* name;
    std::string (*parse)(const Words&, Request*);
  } kCommands[] = {
      {"status", ParseStatus},         {"get", ParseGetSet},   {"set", ParseGetSet},
      {"override", ParseOverride},     {"quit-after", ParseQuitAfter}, {"check", ParseCheck},
      {"refresh-info", ParseRefreshInfo}, {"channel", ParseChannel}, {"stop", ParseStop},
  };
  if (words.empty()) return ParseStatus(Words{"status"}, r);
  const std::string command = LowerCase(words[0]);
  for (const auto& c : kCommands)
    if (command == c.name) return c.parse(words, r);
  return "unknown command \"" + words[0] + "\"";
}

// The whole command line into *r; "" when it is good, else what is wrong.
std::string ParseLine(int argc, char** argv, Request* r) {
  if (argc < 2 || argv[1][0] == '\0' || StartsWith("--", argv[1])) return "no AGENT given";
  r->className = ClassFor(argv[1]);
  if (r->className.empty()) return Format("\"%s\" names no agent", argv[1]);
  bool watch = false;
  std::vector<std::string> words;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (SameText(a, "--wait-for-agent")) {
      if (i + 1 >= argc || !ParseSeconds(argv[i + 1], &r->waitMs)) return "--wait-for-agent needs SECONDS";
      ++i;
    } else if (SameText(a, "--watch")) {
      watch = true;
      // SECONDS is optional: the next word is taken when it is a number.
      if (i + 1 < argc && ParseSeconds(argv[i + 1], &r->watchMs)) ++i;
    } else {
      words.push_back(a);
    }
  }
  if (!watch) return ParseCommand(words, r);
  if (!words.empty()) return "--watch goes with no other command";
  r->type = Request::Type::kWatch;
  return "";
}

int Run(HWND agent, const Request& r) {
  using Type = Request::Type;
  switch (r.type) {
    case Type::kStatus:
      return Status(agent);
    case Type::kGet:
      return ReadFact(agent, *r.fact);
    case Type::kSet: {
      const int rc = Command(agent, r.code, r.value, r.valueText, r.note);
      // What the agent now holds, as it reads it back.
      return rc != kExitOk ? rc : ReadFact(agent, *r.fact);
    }
    case Type::kControl:
      if (r.code == kCodeCheck && r.value == kOnDemandCheck) return CheckOnDemand(agent, r.className, r.note);
      return Command(agent, r.code, r.value, r.valueText, r.note);
    case Type::kChannel:
      return r.thisRunOnly ? TellChannel(agent, r.channel, r.note) : SetChannel(agent, r.channel, r.note);
    case Type::kStop:
      if (!PostMessageA(agent, kShutDownMsg, static_cast<WPARAM>(r.value), 0)) return NoAnswer(agent);
      Line("posted", Format("%u:%ld", kShutDownMsg, static_cast<long>(r.value)), r.note);
      return kExitOk;
    case Type::kWatch:
      return Watch(agent, r.className, r.watchMs);
  }
  return kExitOk;
}

// Whether the command line asks for help and nothing else.
bool AsksForHelp(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string a = argv[1];
  return SameText(a, "--help") || SameText(a, "-h") || a == "/?";
}

}  // namespace

int main(int argc, char** argv) {
  // Texts and paths are UTF-8 in this program (its manifest sets the code
  // page): a console shows them as such.
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) SetConsoleOutputCP(CP_UTF8);
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  Request r;
  const std::string wrong = ParseLine(argc, argv, &r);
  if (!wrong.empty()) return UsageError(wrong);

  Line("class", r.className);
  const HWND agent = FindAgent(r.className, r.waitMs);
  Line("found", agent ? "1" : "0");
  if (!agent) return kExitNotFound;
  Line("window", Hex(reinterpret_cast<uintptr_t>(agent)));

  return Run(agent, r);
}
