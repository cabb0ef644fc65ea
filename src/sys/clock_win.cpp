// The flows' clock on Windows: the tick count, the thread's queue and the
// time of day.
#include <windows.h>

#include "sys/system_win.h"
#include "update/rules.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace sys {

WinClock gClock;

int64_t WinClock::NowMs() { return TickMs(); }
void WinClock::ServeMessagesIfDue() { ::ServeMessagesIfDue(); }
int64_t WinClock::NowSeconds() { return update::SecondsOf(NowDateTime()); }
int64_t WinClock::NowUtc() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;  // 100 ns since 1601
  return int64_t(ticks / 10000000u) - 11644473600LL;
}

}  // namespace sys
