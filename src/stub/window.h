// The stub window: a hidden top-level window with a status text, a main
// progress bar and a small activity bar, whose one-second timer drives the
// role this start plays (the setup flow on its first tick, the agent's
// update cycle on every tick), and the only message loop of the process.
// To the flows it is their host::Host.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"

namespace stub {

// What runs under the window. Ticks and the agent's messages go to it;
// a tick that arrives while one runs (a box or a wait serves messages) is
// turned away by the window.
class WindowRole {
 public:
  virtual ~WindowRole() = default;
  // The role runs one tick only: the timer stops before it.
  virtual bool OneTick() const = 0;
  virtual void Tick() = 0;
  // Message 1123: end after that many ticks.
  virtual void ShutDown(uintptr_t ticks) = 0;
  // Message 1125: a control code and its value; the result.
  virtual intptr_t Control(uintptr_t code, intptr_t value) = 0;
};

// The window as the flows see it.
host::Host& WindowHost();

// The window class the stub window registers (set by the start-up).
void SetInstanceClassName(const std::string& name);

// Registers the class, creates the window, runs the loop with `role`
// receiving the ticks, cleans up; false when the window could not be
// created (the loop never ran).
bool WinMain(WindowRole& role);

// A close request: the first one only aborts a running download.
bool CloseMainWindow();
// The window's end: abort downloads, remove this run's setup folder, end
// the message loop.
void DestroyMainWindow();

}  // namespace stub
