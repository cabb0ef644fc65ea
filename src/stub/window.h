// The stub window: a hidden top-level window with a status text, a main
// progress bar and a small activity bar, whose one-second timer drives the
// setup flow (first tick) or the agent's update cycle (every tick), and the
// only message loop of the process.
#pragma once

#include <cstdint>
#include <string>

namespace setup {
class SetupUi;
}

namespace stub {

// The setup service's view of the stub window (its status text, bars and
// "gone" test): for the setup run, the web stub and the agent's update.
setup::SetupUi& WindowSetupUi();

// Private messages other programs send to a running agent.
constexpr unsigned kWmShutDown = 1123;
constexpr unsigned kWmLocalMsg = 1124;
constexpr unsigned kWmAgentMsg = 1125;

// The window class the stub window registers (set by the start-up).
void SetInstanceClassName(const std::string& name);

// The stub window's handle; null while there is none.
void* StubWindow();
// Whether the message loop has been told to end.
bool QuitRequested();

// Shows or hides the stub window (the progress window of a setup run).
void ShowStubWindow(bool show);
// Shows the small activity bar beside the status text.
void ShowActivityBar();
// Whether the stub window has been destroyed (or told to end) since it was
// made: a running flow then starts nothing new.
bool StubWindowGone();

// Restyles and fills the status text (right-aligned for charsets 177/178).
void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize);
// The progress routine: kind 0 resets the main bar to 0..high with the given
// step and position (and the activity bar to 0..5); kind 1 steps both. Steps
// reach the controls within 40 ms (see stub/bars.h).
void StubProgress(int kind, int low, int high, const std::string& text, int step, int position);
// Posts the controller's message to the controller window, once one has
// registered itself with message 1124.
void NotifyOwner(uintptr_t wParam, intptr_t lParam);
// A close request: the first one only aborts a running download.
bool CloseMainWindow();
// The window's end: abort downloads, remove this run's setup folder, end
// the message loop.
void DestroyMainWindow();
// The one way to end the message loop: posts the quit message and sets the
// quit flag that the loop and the running flows read.
void EndMessageLoop();

}  // namespace stub
