// Programs the flows start and wait for, and the signals a setup engine
// answers by: the launch atom (the engine deletes it once its work is
// done) and its dialog windows. Apart from them, the installed product's
// process as the agent stops and restarts it (Product).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace sys {

// A started program, held until the object goes.
class Process {
 public:
  virtual ~Process() = default;
  // Whether the program has ended (the process itself tells, not its exit
  // code: an engine may well exit with 259, "still active").
  virtual bool Ended() = 0;
  // Its exit code, once it has ended; false when it cannot be read.
  virtual bool ExitCode(uint32_t* code) = 0;
};

class Processes {
 public:
  // The id of the thread the flows run on (it names the launch token).
  virtual uint32_t ThreadId() = 0;
  // Starts a program by its command line (quoted by the caller), its first
  // window shown or hidden. Null, with *error saying why, when it cannot.
  virtual std::unique_ptr<Process> Start(const std::string& commandLine, bool hidden, std::string* error) = 0;
  // Waits, serving messages, until no top-level window of that class is
  // left.
  virtual void WaitWindowGone(const std::string& windowClass) = 0;
  // Adds the global atom of that name.
  virtual void AddAtom(const std::string& name) = 0;
  // Whether the global atom of that name is still there; it is deleted if
  // so.
  virtual bool TakeAtom(const std::string& name) = 0;

 protected:
  ~Processes() = default;
};

// The installed product's process, found by the path of its program, and
// the programs the agent starts without holding them (the product again,
// the agent's own restart). The agent's need alone: the setup flows hold
// what they start (Processes::Start).
class Product {
 public:
  // Whether the product runs, as the shut-down sees it: a process of that
  // program name with a window.
  virtual bool IsRunning(const std::string& exe) = 0;
  // Whether a process of that program (by its full path) exists, window or
  // not: a product just started may have none yet.
  virtual bool Exists(const std::string& exe) = 0;
  virtual void Close(const std::string& exe) = 0;  // WM_CLOSE to its main window
  virtual void Quit(const std::string& exe) = 0;   // WM_QUIT to its thread
  virtual void Kill(const std::string& exe) = 0;
  // Waits (serving messages) until the product has ended: after a close
  // or quit message it was `asked` to (up to 20 s: products save their
  // state first), otherwise up to a second; sooner once the window has
  // gone (host.Gone()). The trace log says how long it took.
  virtual void WaitEnd(const std::string& exe, bool asked, host::Host& host) = 0;
  // Starts a program by its command line (quoted by the caller), hidden or
  // as it shows itself; false and *error when it cannot.
  virtual bool Launch(const std::string& commandLine, bool hidden, std::string* error) = 0;
  // Starts the product again, shown, as the signed-in user: an elevated
  // process uses the token of the user's shell on this desktop, never its
  // own, so the product does not run as administrator. False and *error
  // (why) when it cannot: no shell, a shell of another user, no token.
  virtual bool LaunchAsUser(const std::string& commandLine, std::string* error) = 0;

 protected:
  ~Product() = default;
};


}  // namespace sys
