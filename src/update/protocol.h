// The agent's window protocol, shared by the agent, the programs that steer
// it (agentctl, an installed product) and the tests: the three private
// messages its hidden window accepts, the control codes of the third and
// what they answer, the notifications it posts to a registered controller,
// and the values of its activity, check mode and download kinds.
//
//   message       wParam              lParam            effect
//   kWmShutDown   ticks               0                 the agent ends after that many ticks
//   kWmLocalMsg   controller window   message number    notifications go there as that message
//   kWmAgentMsg   control code        value             the code's result (see ControlCode)
//
// A notification is posted as (controller message, wParam = Notification,
// lParam = its value).
//
// Any process on the desktop can send these messages (an elevated agent
// lets exactly these three through). What they can and cannot do is
// therefore limited here and in the agent:
// - kWmLocalMsg names the one controller, replacing the one before; the
//   message number must be one of IsControllerMessage, the window must
//   exist and must not be the agent's own process's, and a registration that
//   fails these changes nothing. Notifications go only to that window, and
//   stop once its handle belongs to another thread (a window ended and its
//   handle used again).
// - kSetProbeInterval writes the interval only from 0 to
//   kMaxProbeIntervalByMessage; -1 (no background checks) holds for the
//   running agent only and is never written, and other values change
//   nothing: no message switches background checks off for good.
// - kSetProbeLast and kSetReAskLast take a time later than now as now, so
//   that no message can put the next check off for years.
// - kSetChannel holds for the running agent only; a channel whose
//   description is not published falls back to the default one, so no
//   message can stop updates or point the agent at another file.
#pragma once

#include <cstdint>

namespace agent {

// ---- messages of the agent's window ----------------------------------------
constexpr unsigned kWmShutDown = 1123;
constexpr unsigned kWmLocalMsg = 1124;
constexpr unsigned kWmAgentMsg = 1125;

// ---- control codes of kWmAgentMsg --------------------------------------------
// Reads answer the low 32 bits of the value; writes and unknown codes answer 0
// (kSetChannel excepted).
enum ControlCode : unsigned {
  kGetVersionOriginal = 4,
  kGetVersionNew = 5,
  kGetActivity = 7,
  kGetProbeInterval = 8,
  kGetReAskInterval = 9,
  kGetProbeLast = 10,
  kGetReAskLast = 11,
  kSetProbeInterval = 12,
  kSetReAskInterval = 13,
  kSetProbeLast = 14,  // the value is an unsigned 32-bit "Seconds" time
  kSetReAskLast = 15,  // likewise
  // This installation's rollout bucket, 0..99 (one is drawn and kept in the
  // .original file when there is none yet); -1 when none can be kept (no
  // .original file, no random source).
  kGetRolloutBucket = 16,
  kSetOverrideFirst = 20,  // codes 20..25 set transient overrides 1..6
  kSetOverrideLast = 25,
  kSetQuitCountdown = 30,
  kPerformUpdateCycle = 31,  // a check at the next tick; value kOnDemandCheck: one the user sees
  kRefreshInfo = 32,         // fetch the .info file and nothing more
  kGetOriginalState = 33,    // whether the .original file can be read: an OriginalState
  // Sets the release channel for the running agent only: it holds until
  // the agent ends and is never written into the .original file (whose
  // [OriginalSetup] Channel the next agent follows again). The value is a
  // global atom whose name is the channel (1 to 16 letters and digits; the
  // sender adds the atom, sends, then deletes it), or 0 for the default
  // channel; the channel the .original file names ends the hold. Unlike
  // the other setters it answers 1 when the channel was set
  // and 0 when not (no such atom, a name that is no channel name), so a
  // sender can tell it from an agent that does not know the code.
  kSetChannel = 34,
};
// The longest ProbeSecondsInterval a control code writes into the .original
// file: 31 days.
constexpr int32_t kMaxProbeIntervalByMessage = 31 * 86400;
// The message numbers a controller may have its notifications come as: the
// application's own range (WM_APP to 0xBFFF) and registered messages (0xC000
// to 0xFFFF), and for a top-level window also the WM_USER range (0x0400 to
// 0x7FFF), which only the standard controls (child windows) give meanings of
// their own. Never a system message: the agent, perhaps elevated, must not
// post such a message to a window for another process.
constexpr bool IsControllerMessage(uintptr_t message, bool topLevel) {
  return (message >= 0x8000 && message <= 0xFFFF) || (topLevel && message >= 0x0400 && message <= 0x7FFF);
}
// What the window knows of the window a registration (kWmLocalMsg) names.
struct ControllerFacts {
  bool exists = false;     // a window of that handle exists now
  uint32_t processId = 0;  // the process that owns it
  bool topLevel = false;   // it is no child window
};
enum Registration { kRegistrationRefused, kRegistrationCleared, kRegistrationAccepted };
// What a registration does: window 0 or message 0 clears the controller (no
// notifications are posted, as before any registration); a window that
// exists, of another process than the agent's, with a message of
// IsControllerMessage, becomes the controller; anything else changes
// nothing.
constexpr Registration JudgeRegistration(uintptr_t window, uintptr_t message, const ControllerFacts& facts,
                                         uint32_t ownProcessId) {
  return window == 0 || message == 0 ? kRegistrationCleared
         : facts.exists && facts.processId != 0 && facts.processId != ownProcessId &&
                   IsControllerMessage(message, facts.topLevel)
             ? kRegistrationAccepted
             : kRegistrationRefused;
}
// The value of kPerformUpdateCycle that asks for a check the user sees.
constexpr intptr_t kOnDemandCheck = 2;
// The override a control code sets (1..6), 0 for any other code.
constexpr int OverrideOfCode(unsigned code) {
  return code >= kSetOverrideFirst && code <= kSetOverrideLast ? int(code - kSetOverrideFirst) + 1 : 0;
}

// ---- notifications to the controller ----------------------------------------
enum Notification : unsigned {
  kNotifyInfoDownload = 40,  // value kBegin / kEnd
  kNotifyFileDownload = 41,  // the update package or inform file: kBegin / kEnd
  kNotifyInstall = 42,       // kBegin / kEnd
  kNotifyEnded = 43,         // the agent's window has ended; value 0
  kNotifyCheckEnded = 44,    // a check has ended: its reason index (0..6) or kCheckDeclined, + kOnDemandBit
  kNotifyUpdateEnded = 45,   // the release a check offered: an UpdateOutcome (before 44)
  kNotifyWindow = 50,        // value: the agent window's handle
  kNotifyControlMessage = 51,  // value: the message that takes control codes (kWmAgentMsg)
};
constexpr intptr_t kBegin = 1;
constexpr intptr_t kEnd = 2;
// kNotifyCheckEnded: the user answered No to the check prompt (reason index
// 7; a staged release not offered yet is index 8).
constexpr intptr_t kCheckDeclined = 7;
// Added to kNotifyCheckEnded's value for a check the user asked for (check
// mode kOnDemandRunning): a background check may end while one is asked.
constexpr intptr_t kOnDemandBit = 0x100;

// ---- what became of an offered release (kNotifyUpdateEnded) -------------------
enum UpdateOutcome : int32_t {
  kUpdateInstalled = 1,      // the engine confirmed; VersionOriginal is the new version
  kUpdateFailed = 2,         // the engine did not confirm, or could not be started
  kUpdateNotDownloaded = 3,  // the download failed, or the file was refused
  kUpdateDeclined = 4,       // the user said No to the download or the installation
  kUpdateNotStarted = 5,     // the release names no package, or the agent was told to end
  kInformShown = 6,          // an inform: shown
  kInformNotShown = 7,       // an inform: not shown (not fetched, refused, empty)
  kUpdatePutOff = 8,         // downloaded, but the product runs and only its user may close it
                             // (a quiet agent): nothing installed, offered again later
  kUpdateRolledBack = 9,     // it did not come up, or the publisher recalled it: the package
                             // installed before is installed again; VersionOriginal is its version
  kUpdateRollbackFailed = 10,  // going back to the package installed before failed (not retried)
};
// Whether the agent records an outcome in the .original file (LastUpdate)
// before it posts it: every outcome of an update, none of an inform.
constexpr bool IsRecordedOutcome(intptr_t outcome) {
  return (outcome >= kUpdateInstalled && outcome <= kUpdateNotStarted) ||
         (outcome >= kUpdatePutOff && outcome <= kUpdateRollbackFailed);
}

// ---- the .original file (kGetOriginalState) ------------------------------------
enum OriginalState : int32_t {
  kOriginalGood = 0,
  kOriginalMissing = 1,
  kOriginalUnreadable = 2,  // cut short, or not such a file: left as it is
};

// ---- what the agent is doing (kGetActivity) -----------------------------------
enum Activity : int32_t {
  kIdle = 0,
  kFetchingInfo = 1,
  kFetchingFile = 2,  // the update package or the inform file
  kInstalling = 3,
};

// ---- how the running check came about -----------------------------------------
enum CheckMode : int32_t {
  kBackgroundCheck = 0,
  kOnDemandRunning = 1,  // a check the user asked for runs now
  kOnDemandAsked = 2,    // asked for; it runs at the next tick
};

// ---- what the agent fetches -----------------------------------------------------
enum DownloadKind : int {
  kInfoFile = 1,
  kUpdatePackage = 2,
  kInformFile = 3,
};

}  // namespace agent
