// The message-serving waits over the thread's queue and the millisecond clock.
#include <windows.h>

#include "util/sysinfo.h"
#include "util/wait.h"

void ServeMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ServeMessagesIfDue() {
  static int64_t last = 0;
  if (TickMs() - last < kServeIntervalMs) return;
  ServeMessages();
  last = TickMs();
}

void YieldX(int ms) {
  ServeMessages();
  Sleep(ms > 0 ? DWORD(ms) : 0);
}

void WaitPumping(int totalMs, int sliceMs) {
  RunWait(totalMs, sliceMs, [] { return TickMs(); }, [](int slice) { YieldX(slice); });
}
