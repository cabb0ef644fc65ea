// The clock and the message queue, for work that measures its own pace
// (extraction serves the window between records), and the time of day the
// agent keeps its schedule and checks expiry by. Waits of a flow go
// through host::Host::Wait, which serves the window's messages meanwhile.
#pragma once

#include <cstdint>

namespace sys {

class Clock {
 public:
  // Milliseconds of a steady clock.
  virtual int64_t NowMs() = 0;
  // Serves the window messages waiting for the thread, once, when the
  // serving interval has passed since it last did (util/wait.h), and
  // returns: called between pieces of work, it keeps the window alive
  // without slowing the work down.
  virtual void ServeMessagesIfDue() = 0;
  // Now in the agent's "Seconds" (local time).
  virtual int64_t NowSeconds() = 0;
  // Now by the system's UTC clock, in seconds since 1970.
  virtual int64_t NowUtc() = 0;

 protected:
  ~Clock() = default;
};


}  // namespace sys
