// The flows' removable media on Windows.
#include "env/files.h"
#include "sys/system_win.h"
#include "util/registry.h"
#include "util/sysinfo.h"

namespace sys {

WinMedia gMedia;

bool WinMedia::ForcePrompt() {
  return ReadRegString("HKEY_CURRENT_USER\\Software\\Brelmoor\\Ondrix\\SpanDisk", "ForcePrompt", "0") == "1";
}
void WinMedia::Eject(const std::string& path) { EjectCD(path); }
void WinMedia::SuppressAutoPlay() { SetAutoPlayCancel(true); }

}  // namespace sys
