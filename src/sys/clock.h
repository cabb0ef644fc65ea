// The clock and the message queue, for work that measures its own pace
// (extraction serves the window between records). Waits of a flow go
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

 protected:
  ~Clock() = default;
};


}  // namespace sys
