// The program a flow runs under. The setup run, the web stub and the
// auto-update agent reach their window, its bars, the message loop, the
// controller of an agent and the running executable only through this
// interface; the stub (src/stub) implements it over its window and decides
// which flow runs. Tests hand the flows a host of their own.
#pragma once

#include <cstdint>
#include <string>

class TGFileInfo;

namespace host {

// What a call of Host::Progress does.
enum ProgressKind : int {
  kProgressStart = 0,  // the main bar becomes 0..high at position, moving by step
  kProgressStep = 1,   // the bars move one step
};

class Host {
 public:
  virtual ~Host() = default;

  // ---- the running program
  // The package appended to the running executable (read once at start).
  virtual const TGFileInfo& OwnPackage() = 0;
  // The running executable's full path.
  virtual const std::string& ExePath() = 0;

  // ---- the window
  // Its handle for those that own boxes or dialogs by it; null when none.
  virtual void* Window() = 0;
  // Shows or hides the progress window.
  virtual void Show(bool show) = 0;
  // Whether the window has gone (or was told to end): a flow then starts
  // nothing new, cleans up and ends.
  virtual bool Gone() = 0;
  // Restyles and fills the status line (right-aligned for charsets 177/178).
  virtual void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize) = 0;
  virtual void ShowActivityBar() = 0;
  // The one way to the bars. `detail` (a step's "12.3 of 50.0 MB (2.1
  // MB/s)") is shown after the status line; empty shows the line alone.
  virtual void Progress(ProgressKind kind, int high, int step, int position, const std::string& detail) = 0;

  // ---- the message loop
  // Waits ms, serving the window's messages (handlers and ticks may run).
  virtual void Wait(int ms) = 0;
  // Ends the message loop: the window counts as gone from now on.
  virtual void EndLoop() = 0;
  // Ends the window as its destruction does (downloads aborted, this run's
  // setup folder removed, the loop ended), once the messages waiting
  // before it have been served.
  virtual void EndWindow() = 0;

  // ---- the agent's controller
  // Posts a notification to the controller window, once one registered.
  virtual void NotifyOwner(uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace host
