// The agent's check cycle: one call per timer tick of the X_ agent decides
// whether a check is due, asks when it must, fetches the .info file, judges
// it and hands a release over to the update or the inform; and the control
// codes by which other programs read and change the agent's settings.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// What the cycle keeps between ticks (readable for tests and the trace).
struct AgentState {
  int32_t timerCount = -3;    // a check is considered only from 1 on
  int32_t checkMode = 0;      // 0 background, 2 on demand asked, 1 on demand running
  int32_t quitCountdown = -1; // ticks before the agent ends; -1 none
  bool forcedShot = false;
  bool probingEnabled = true;
  bool justDownloadInfoFile = false;
  int32_t activity = 0;       // 0 idle, 1 .info, 2 package or inform, 3 installing
};
const AgentState& State();

// One tick (the stub window turns away a tick while one runs).
void AutoUpdateTimerTick(void* window);
// One check: fetch the .info file, judge it, hand over.
void PerformShot();
// The reasons chain over the .info file just fetched; true at "OK".
bool GetOkToPerformAU(bool infoOk, int* index, std::string* reason);
// Refreshes the .info file and nothing more.
void JustDownloadInfoFile();

// Control codes of message 1125; the result (0 for setters and unknown codes).
intptr_t HandleAgentControl(uintptr_t code, intptr_t value);
void SetAutoUpdateTimerCount(int64_t count);
void SetQuitCountdown(intptr_t ticks);
// The activity the check cycle reports (control code 7, and the update).
void SetActivity(int32_t activity);

}  // namespace update
