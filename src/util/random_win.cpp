// The system's random source, bound by name from the system folder like
// every library the stub loads at run time: BCryptGenRandom with the
// system's preferred generator (Vista and later), else RtlGenRandom
// (advapi32's SystemFunction036, XP and later).
#include "util/random.h"

#include <windows.h>

#include "util/sysinfo.h"

namespace {

using GenRandomFn = LONG(WINAPI*)(void* algorithm, unsigned char* buffer, ULONG count, ULONG flags);
using RtlGenRandomFn = BOOLEAN(WINAPI*)(void* buffer, ULONG count);
// BCRYPT_USE_SYSTEM_PREFERRED_RNG: no algorithm handle to open first.
constexpr ULONG kSystemPreferredRng = 0x00000002;

}  // namespace

bool SystemRandomBytes(void* out, size_t count) {
  if (count > 0xFFFFFFFFu) return false;
  static const GenRandomFn gen = reinterpret_cast<GenRandomFn>(LoadProc("bcrypt.dll", "BCryptGenRandom"));
  if (gen && gen(nullptr, static_cast<unsigned char*>(out), ULONG(count), kSystemPreferredRng) >= 0) return true;
  static const RtlGenRandomFn rtl = reinterpret_cast<RtlGenRandomFn>(LoadProc("advapi32.dll", "SystemFunction036"));
  return rtl && rtl(out, ULONG(count));
}
