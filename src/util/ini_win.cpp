// INI access over the private-profile functions.
//
// The texts are ANSI, but the calls go to the wide-character functions,
// with the ANSI code page conversion done here: the ANSI entry points pass
// through the system's counted strings of at most 32,766 characters, so a
// longer value comes back as a few garbage bytes, and writing one crashes
// under Wine. The conversion is the one the ANSI entry points make, and a
// new file is written in the ANSI code page either way.
#include "util/ini.h"

#include <windows.h>

#include <vector>

#include "util/debug.h"
#include "util/handle_win.h"
#include "util/ini_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// A NUL-terminated UTF-16 text (a vector rather than std::wstring, whose
// library instance costs the stub more than this whole file).
using WideText = std::vector<wchar_t>;

// The ANSI text as UTF-16; false when the conversion fails.
bool Wide(const std::string& s, WideText* out) {
  // New vectors moved in: the one constructor the file uses anyway, where
  // assign() would bring a fill routine of its own.
  *out = WideText(1, L'\0');
  if (s.empty()) return true;
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return false;
  *out = WideText(size_t(n) + 1, L'\0');
  return MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), out->data(), n) == n;
}

bool Narrow(const wchar_t* w, size_t count, std::string* out) {
  out->clear();
  if (count == 0) return true;
  const int n = WideCharToMultiByte(CP_ACP, 0, w, int(count), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->resize(size_t(n));
  return WideCharToMultiByte(CP_ACP, 0, w, int(count), &(*out)[0], n, nullptr, nullptr) == n;
}

// The bytes of a settings file (up to 1 MiB, far more than any such file
// holds); empty when it cannot be read.
std::string RawText(const std::string& file) {
  UniqueFile f(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  std::string bytes(1 << 20, '\0');
  DWORD n = 0;
  if (!f || !ReadFile(f.get(), &bytes[0], DWORD(bytes.size()), &n, nullptr)) n = 0;
  bytes.resize(n);
  return bytes;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Texts the private-profile format cannot carry: the file would hold other
// sections, keys or values than the caller wrote.
bool WritableAsGiven(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
  if (HasLineBreakOrNul(file) || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
    return false;
  if (section.find(']') != std::string::npos) return false;
  if (key.find('=') != std::string::npos) return false;
  const std::string lead = TrimLeft(key);
  return lead.empty() || (lead[0] != '[' && lead[0] != ';');
}

void ReportReadFailure() { DebugLine("EXCEPTION --- Utils.ReadIniString()  " + LastErrorText()); }

}  // namespace

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& def) {
  // An empty file name would make the system read WIN.INI.
  if (file.empty() || section.empty() || key.empty()) return def;
  WideText wFile, wSection, wKey, wDef;
  if (!Wide(file, &wFile) || !Wide(section, &wSection) || !Wide(key, &wKey) || !Wide(def, &wDef)) {
    ReportReadFailure();
    return def;
  }
  std::vector<wchar_t> buf(kIniValueMax + 1, L'\0');
  const DWORD n = GetPrivateProfileStringW(wSection.data(), wKey.data(), wDef.data(), buf.data(), DWORD(buf.size()),
                                           wFile.data());
  // A missing key gives back the default; an empty value gives 0
  // characters, and then the default too.
  if (n == 0) return def;
  std::string value;
  if (!Narrow(buf.data(), n < buf.size() ? n : buf.size() - 1, &value)) {
    ReportReadFailure();
    return def;
  }
  // With UTF-8 as the process's code page the system reads a file without
  // a byte-order mark as UTF-8, and a value written in a legacy code page
  // (an engine's or a publisher's text with accents) comes back with
  // U+FFFD in place of its letters: such a value is read again from the
  // file's bytes and converted from the system's code page.
  if (value.find("\xEF\xBF\xBD") != std::string::npos) {
    const std::string bytes = RawText(file);
    std::string raw;
    if (bytes.compare(0, 2, "\xFF\xFE") != 0 && IniText(bytes).Get(section, key, &raw) && !raw.empty())
      return TextForProcess(raw, 0);
  }
  return value;
}

int64_t ReadIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t def) {
  return StrToInt64Def(ReadIniString(file, section, key, IntToStr(def)), def);
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (file.empty() || section.empty() || key.empty()) return false;
  if (!WritableAsGiven(file, section, key, value)) return false;
  WideText wFile, wSection, wKey, wValue;
  if (!Wide(file, &wFile) || !Wide(section, &wSection) || !Wide(key, &wKey) || !Wide(value, &wValue)) return false;
  return WritePrivateProfileStringW(wSection.data(), wKey.data(), wValue.data(), wFile.data()) != FALSE;
}

bool WriteIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t value) {
  return WriteIniString(file, section, key, IntToStr(value));
}
