// The flows' processes on Windows: CreateProcess through util/launch_win.h,
// global atoms, and the wait for a window class to go; the installed
// product's process through util/process.h.
#include <windows.h>

#include "sys/system_win.h"
#include "util/handle_win.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/text.h"

namespace sys {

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

}  // namespace sys
