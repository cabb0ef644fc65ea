// Programs the flows start and wait for, and the signals a setup engine
// answers by: the launch atom (the engine deletes it once its work is
// done) and its dialog windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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


}  // namespace sys
