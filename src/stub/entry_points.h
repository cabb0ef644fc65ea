// Entry points that the start-up and the stub window dispatch to.
#pragma once

#include <cstdint>
#include <string>

namespace stub {

// The stub window and its message loop; returns when the window ends.
void WinMain();
// The plain agent makes its X_ working copy and starts it.
void CreateAndRun_X_Exe();
// A spanned package started from its medium copies itself to the temp
// folder and starts the copy with /SpanCdLvl=2.
void CreateAndRun_Y_Exe();
// The setup flow, started by the stub window's first timer tick of a setup
// stub (the timer is stopped first). `window` is the stub window.
void StartSetup(void* window);
// Removes the setup folder if this run made one.
void RemoveSetupFolder();

}  // namespace stub
