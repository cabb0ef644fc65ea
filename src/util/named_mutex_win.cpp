// The named mutex over CreateMutex and the message-serving wait.
#include "util/named_mutex_win.h"

#include <windows.h>

#include "util/wait.h"

NamedMutex::NamedMutex(const std::string& name)
    : handle_(name.empty() ? nullptr : CreateMutexA(nullptr, FALSE, name.c_str())) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
  if (this != &o) {
    Release();
    handle_ = std::move(o.handle_);
    held_ = o.held_;
    o.held_ = false;
  }
  return *this;
}

bool NamedMutex::TryTake() { return TakeWithin(0); }

bool NamedMutex::TakeWithin(uint32_t ms) {
  if (held_ || !handle_) return held_;
  const HANDLE h = handle_.get();
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD passed = GetTickCount() - start;
    const DWORD left = passed < ms ? ms - passed : 0;
    // Messages wake the wait too, so that the thread's windows stay served.
    const DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, left, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) return held_ = true;
    if (r != WAIT_OBJECT_0 + 1 || left == 0) return false;
    ServeMessages();
  }
}

void NamedMutex::Release() {
  if (held_ && handle_) ReleaseMutex(handle_.get());
  held_ = false;
}
