// WinINet, bound by name. The library is loaded from the system folder by
// its full path the first time an entry point is needed, and each of its
// thirteen entry points is looked up the first time it is called; a missing
// library or entry point makes the call fail with its usual failure value
// (false, 0 or a null handle) and ERROR_PROC_NOT_FOUND, never more.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

#include "util/handle_win.h"

namespace wininet {

BOOL GetConnectedState(DWORD* flags);
BOOL CloseHandle(HINTERNET h);
HINTERNET Open(const char* agent);  // preconfigured access (the system's proxy)
// headers: request headers to add, each ending in CR LF ("" for none).
HINTERNET OpenUrl(HINTERNET root, const std::string& url, DWORD flags, const std::string& headers = "");
BOOL QueryInfo(HINTERNET request, DWORD what, void* buffer, DWORD* size);
BOOL ReadFile(HINTERNET request, void* buffer, DWORD size, DWORD* read);
HINTERNET Connect(HINTERNET root, const std::string& host, INTERNET_PORT port, const std::string& user,
                  const std::string& password);
HINTERNET OpenRequest(HINTERNET connection, const char* verb, const std::string& object, DWORD flags);
// headers: request headers to add, each ending in CR LF ("" for none).
BOOL SendRequest(HINTERNET request, const std::string& headers = "");
BOOL SetOption(HINTERNET h, DWORD option, const void* value, DWORD size);
// The proxy list of a handle (INTERNET_OPTION_PROXY): "host:port", or
// entries such as "http=host:port;https=host:port"; empty for a direct
// connection or when it cannot be read.
std::string ProxyList(HINTERNET h);
// A text option of a handle (InternetQueryOptionA); empty when it cannot be read.
std::string QueryText(HINTERNET h, DWORD option);
// The system's dialog for an error of a request (InternetErrorDlg), owned by
// window; its result (ERROR_INTERNET_FORCE_RETRY, ERROR_CANCELLED, ...), or
// ERROR_PROC_NOT_FOUND when the function is not there.
DWORD ErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags);
// The server's last response text (InternetGetLastResponseInfoA); empty
// when there is none.
std::string LastResponseText();

// The text of an error code: WinINet's own messages (12000 to 12999) from
// its library, any other from the system.
std::string ErrorText(DWORD code);

// Frees the library and forgets every bound entry point: the last WinINet
// operation of the process.
void Unload();

struct InternetTraits {
  using Type = HINTERNET;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { wininet::CloseHandle(h); }
};

}  // namespace wininet

using UniqueInternet = UniqueAny<wininet::InternetTraits>;
