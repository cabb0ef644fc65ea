// The flows' clock on Windows: the tick count and the thread's queue.
#include "sys/system_win.h"
#include "util/sysinfo.h"
#include "util/wait.h"

namespace sys {

WinClock gClock;

int64_t WinClock::NowMs() { return TickMs(); }
void WinClock::ServeMessagesIfDue() { ::ServeMessagesIfDue(); }

}  // namespace sys
