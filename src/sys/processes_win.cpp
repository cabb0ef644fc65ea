// The flows' processes on Windows: CreateProcess through util/launch_win.h,
// global atoms, and the wait for a window class to go; the installed
// product's process through util/process.h, started again as the user
// whose shell runs on this desktop.
#include <windows.h>

#include "sys/system_win.h"
#include "util/elevation.h"
#include "util/handle_win.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/token_win.h"
#include "util/trace.h"

namespace sys {

namespace {

// The handles a start as the shell's user opens: the shell's process, its
// token, the primary copy, then the new process and its thread; closed
// together when it ends.
struct UserStartHandles {
  HANDLE h[5] = {};
  UserStartHandles() = default;
  UserStartHandles(const UserStartHandles&) = delete;
  UserStartHandles& operator=(const UserStartHandles&) = delete;
  ~UserStartHandles() {
    for (HANDLE x : h)
      if (x) CloseHandle(x);
  }
};

// The longest command line started as the user: a quoted path of up to
// 32,767 characters would not fit anyway.
constexpr int kUserLine = 1024;

}  // namespace

bool WinProcess::Ended() { return WaitForSingleObject(handle_.get(), 0) != WAIT_TIMEOUT; }

bool WinProcess::ExitCode(uint32_t* code) {
  DWORD c = 0;
  if (!GetExitCodeProcess(handle_.get(), &c)) return false;
  *code = c;
  return true;
}

WinProcesses gProcesses;

uint32_t WinProcesses::ThreadId() { return GetCurrentThreadId(); }

std::unique_ptr<WinProcess> WinProcesses::Start(const std::string& commandLine, bool hidden, std::string* error) {
  StartOptions start;
  start.show = hidden ? SW_HIDE : SW_SHOW;
  UniqueHandle process = StartProcess(commandLine, start, error);
  if (!process) return nullptr;
  return std::make_unique<WinProcess>(std::move(process));
}

void WinProcesses::WaitWindowGone(const std::string& windowClass) { ::WaitWindowGone(windowClass, ""); }

void WinProcesses::AddAtom(const std::string& name) { GlobalAddAtomA(name.c_str()); }

bool WinProcesses::TakeAtom(const std::string& name) {
  const ATOM atom = GlobalFindAtomA(name.c_str());
  if (atom == 0) return false;
  GlobalDeleteAtom(atom);
  return true;
}

bool WinProcesses::IsRunning(const std::string& exe) { return IsProcessRunning(exe); }

bool WinProcesses::Exists(const std::string& exe) { return FindProcessIdByStatus(Unquote(exe), true) != 0; }

void WinProcesses::Close(const std::string& exe) { CloseProcess(exe, true, 0); }

void WinProcesses::Quit(const std::string& exe) { PostQuitToProcess(exe, true); }

void WinProcesses::Kill(const std::string& exe) { KillProcess(exe, true); }

void WinProcesses::WaitEnd(const std::string& exe, bool asked, host::Host& host) {
  WaitForProductEnd(
      exe, asked, [](void* h) { return static_cast<host::Host*>(h)->Gone(); }, &host);
}

bool WinProcesses::Launch(const std::string& commandLine, bool hidden, std::string* error) {
  StartOptions start;
  if (hidden) start.show = SW_HIDE;
  return bool(StartProcess(commandLine, start, error));
}

// An elevated process takes the token of the shell's process (Explorer)
// on this desktop, when the shell runs as its user: on Windows with UAC an
// elevated process and its user's shell share the user, their tokens
// differ in rights. There is no such shell in a service's session, and the
// shell is another user's when an administrator elevated a standard
// user's program with their own account.
bool WinProcesses::LaunchAsUser(const std::string& commandLine, std::string* error) {
  // An agent without rights of its own starts the product as itself.
  if (!ProcessIsElevated()) return Launch(commandLine, false, error);
  const char* why = "no shell window";
  DWORD id = 0;
  if (const HWND shell = GetShellWindow()) GetWindowThreadProcessId(shell, &id);
  UserStartHandles o;
  BYTE users[2][SECURITY_MAX_SID_SIZE];
  wchar_t line[kUserLine];
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (id) {
    why = "no token of the shell";
    if ((o.h[0] = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) &&
        OpenProcessToken(o.h[0], TOKEN_QUERY | TOKEN_DUPLICATE, &o.h[1]) && TokenUserSid(o.h[1], users[0]) &&
        TokenUserSid(nullptr, users[1])) {
      if (!EqualSid(users[0], users[1])) {
        why = "the shell is another user's";
      } else if (DuplicateTokenEx(o.h[1],
                                  TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                                      TOKEN_ADJUST_SESSIONID,
                                  nullptr, SecurityImpersonation, TokenPrimary, &o.h[2])) {
        // The system's reason from here on. The command line in UTF-16 (the
        // process's code page is UTF-8); the call may write into it. No
        // environment given: the product gets its user's own.
        why = nullptr;
        if (MultiByteToWideChar(CP_ACP, 0, commandLine.c_str(), -1, line, kUserLine) &&
            CreateProcessWithTokenW(o.h[2], 0, nullptr, line, 0, nullptr, nullptr, &si, &pi)) {
          o.h[3] = pi.hProcess;
          o.h[4] = pi.hThread;
          TraceLog("starts the product as the shell's user");
          return true;
        }
      }
    }
  }
  if (why)
    error->assign(why);
  else
    *error = LastErrorText();
  return false;
}

}  // namespace sys
