#include "update/testmode_win.h"

#include <windows.h>

#include "update/rules.h"
#include "util/registry.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

namespace {

constexpr char kKey[] = "HKEY_CURRENT_USER\\Software\\Brelmoor\\Ondrix\\AutoUpdate";
constexpr DWORD kRefreshMs = 30000;

bool g_testMode = false;
std::string g_source;
DWORD g_lastCall = 0;

}  // namespace

bool CheckTestMode(bool force) {
  const DWORD now = GetTickCount();
  if (force || now - g_lastCall > kRefreshMs) {
    g_testMode = TestModeOn(ReadRegString(kKey, "TestMode", "0"), ReadRegString(kKey, "TestModeDate", ""), DateText());
    g_source = ReadRegString(kKey, "TestModeURL", "");
  }
  g_lastCall = now;
  return g_testMode;
}

bool IsTestMode() { return g_testMode; }
const std::string& TestSource() { return g_source; }

}  // namespace update
