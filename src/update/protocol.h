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
  // Sets [OriginalSetup] Channel. The value is a global atom whose name is
  // the channel (1 to 16 letters and digits; the sender adds the atom,
  // sends, then deletes it), or 0 for the default channel. Unlike the other
  // setters it answers 1 when the channel was written and 0 when not (a
  // name that is no channel name, no .original file), so a sender can tell
  // it from an agent that does not know the code.
  kSetChannel = 33,
};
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
  kNotifyWindow = 50,        // value: the agent window's handle
  kNotifyControlMessage = 51,  // value: the message that takes control codes (kWmAgentMsg)
};
constexpr intptr_t kBegin = 1;
constexpr intptr_t kEnd = 2;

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
