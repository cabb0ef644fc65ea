#include "net/wininet_win.h"

#include "util/sysinfo.h"
#include "util/text.h"

namespace wininet {

namespace {

enum Entry {
  kGetConnectedState, kCloseHandle, kOpen, kOpenUrl, kQueryInfo, kReadFile,
  kConnect, kOpenRequest, kSendRequest, kSetOption, kLastResponseInfo, kQueryOption, kErrorDlg, kEntries
};
const char* const kNames[kEntries] = {
    "InternetGetConnectedState", "InternetCloseHandle", "InternetOpenA",    "InternetOpenUrlA",
    "HttpQueryInfoA",            "InternetReadFile",    "InternetConnectA", "HttpOpenRequestA",
    "HttpSendRequestA",          "InternetSetOptionA",  "InternetGetLastResponseInfoA", "InternetQueryOptionA",
    "InternetErrorDlg",
};

HMODULE g_module = nullptr;
FARPROC g_entries[kEntries] = {};

template <typename Fn>
Fn Bind(Entry e) {
  if (!g_entries[e]) {
    // By full path from the system folder: a WinINet.dll planted beside a
    // downloaded setup.exe must never load.
    if (!g_module) g_module = static_cast<HMODULE>(LoadSystemLibrary("wininet.dll"));
    if (g_module) g_entries[e] = GetProcAddress(g_module, kNames[e]);
    if (!g_entries[e]) SetLastError(ERROR_PROC_NOT_FOUND);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(g_entries[e]));
}

}  // namespace

BOOL GetConnectedState(DWORD* flags) {
  auto f = Bind<decltype(&InternetGetConnectedState)>(kGetConnectedState);
  return f ? f(flags, 0) : FALSE;
}

BOOL CloseHandle(HINTERNET h) {
  auto f = Bind<decltype(&InternetCloseHandle)>(kCloseHandle);
  return f ? f(h) : FALSE;
}

HINTERNET Open(const char* agent) {
  auto f = Bind<decltype(&InternetOpenA)>(kOpen);
  return f ? f(agent, INTERNET_OPEN_TYPE_PRECONFIG, "", nullptr, 0) : nullptr;
}

HINTERNET OpenUrl(HINTERNET root, const std::string& url, DWORD flags, const std::string& headers) {
  auto f = Bind<decltype(&InternetOpenUrlA)>(kOpenUrl);
  return f ? f(root, url.c_str(), headers.empty() ? nullptr : headers.c_str(), DWORD(headers.size()), flags, 0)
           : nullptr;
}

BOOL QueryInfo(HINTERNET request, DWORD what, void* buffer, DWORD* size) {
  auto f = Bind<decltype(&HttpQueryInfoA)>(kQueryInfo);
  DWORD index = 0;
  return f ? f(request, what, buffer, size, &index) : FALSE;
}

BOOL ReadFile(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
  auto f = Bind<decltype(&InternetReadFile)>(kReadFile);
  *read = 0;
  return f ? f(request, buffer, size, read) : FALSE;
}

HINTERNET Connect(HINTERNET root, const std::string& host, INTERNET_PORT port, const std::string& user,
                  const std::string& password) {
  auto f = Bind<decltype(&InternetConnectA)>(kConnect);
  // No user name at all, rather than an empty one, when none is given.
  return f ? f(root, host.c_str(), port, user.empty() ? nullptr : user.c_str(),
               password.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0)
           : nullptr;
}

HINTERNET OpenRequest(HINTERNET connection, const char* verb, const std::string& object, DWORD flags) {
  auto f = Bind<decltype(&HttpOpenRequestA)>(kOpenRequest);
  return f ? f(connection, verb, object.c_str(), nullptr, nullptr, nullptr, flags, 0) : nullptr;
}

BOOL SendRequest(HINTERNET request, const std::string& headers) {
  auto f = Bind<decltype(&HttpSendRequestA)>(kSendRequest);
  return f ? f(request, headers.empty() ? nullptr : headers.c_str(), DWORD(headers.size()), nullptr, 0) : FALSE;
}

BOOL SetOption(HINTERNET h, DWORD option, const void* value, DWORD size) {
  auto f = Bind<decltype(&InternetSetOptionA)>(kSetOption);
  return f ? f(h, option, const_cast<void*>(value), size) : FALSE;
}

std::string QueryText(HINTERNET h, DWORD option) {
  auto f = Bind<decltype(&InternetQueryOptionA)>(kQueryOption);
  if (!f) return std::string();
  char buf[512] = {};
  DWORD size = sizeof buf;
  if (!f(h, option, buf, &size) || size >= sizeof buf) return std::string();
  return std::string(buf, size);
}

std::string ProxyList(HINTERNET h) {
  auto f = Bind<decltype(&InternetQueryOptionA)>(kQueryOption);
  if (!f) return std::string();
  // The structure, followed by the texts its pointers point at.
  union {
    INTERNET_PROXY_INFO info;
    char bytes[1024];
  } buf = {};
  DWORD size = sizeof buf;
  if (!f(h, INTERNET_OPTION_PROXY, &buf, &size) || buf.info.dwAccessType != INTERNET_OPEN_TYPE_PROXY ||
      !buf.info.lpszProxy)
    return std::string();
  const char* text = reinterpret_cast<const char*>(buf.info.lpszProxy);
  // The text must lie inside the buffer and end there.
  if (text < buf.bytes || text >= buf.bytes + sizeof buf) return std::string();
  const size_t room = size_t(buf.bytes + sizeof buf - text);
  size_t n = 0;
  while (n < room && text[n]) ++n;
  return n < room ? std::string(text, n) : std::string();
}

DWORD ErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags) {
  auto f = Bind<decltype(&InternetErrorDlg)>(kErrorDlg);
  return f ? f(window, request, error, flags, nullptr) : DWORD(ERROR_PROC_NOT_FOUND);
}

std::string LastResponseText() {
  auto f = Bind<decltype(&InternetGetLastResponseInfoA)>(kLastResponseInfo);
  if (!f) return std::string();
  char buf[1024] = {};
  DWORD code = 0, size = sizeof buf;
  if (!f(&code, buf, &size)) return std::string();
  return TrimRight(std::string(buf, size < sizeof buf ? size : sizeof buf - 1));
}

std::string ErrorText(DWORD code) {
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST && g_module) {
    char buf[1024] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, g_module, code, 0,
                                   buf, sizeof buf, nullptr);
    if (n > 0 && n < sizeof buf) return TrimRight(std::string(buf, n));
    return "WinINet error " + IntToStr(code);
  }
  return ErrorCodeText(code);
}

void Unload() {
  if (g_module) FreeLibrary(g_module);
  g_module = nullptr;
  for (FARPROC& e : g_entries) e = nullptr;
}

}  // namespace wininet
