// shell: stands in for the user's shell (Explorer) on the desktop. Makes a
// window, makes it the desktop's shell window (SetShellWindow, which only
// the first caller gets), prints "shell=1" (or "shell=0" when another
// shell window is set already) and "pid=<process id>", then serves
// messages until it is closed or killed; its window goes with it.
//
//   shell.exe
#include <windows.h>

#include <string>

#include "util/handle_win.h"

// User32 exports it; the SDK headers do not declare it.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace {

void Print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

int main() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "StubTestShell";
  RegisterClassA(&wc);
  UniqueWindow window(CreateWindowExA(0, wc.lpszClassName, "shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      wc.hInstance, nullptr));
  const bool shell = window && SetShellWindow(window.get()) && GetShellWindow() == window.get();
  Print(std::string("shell=") + (shell ? "1" : "0") + "\r\npid=" + std::to_string(GetCurrentProcessId()) + "\r\n");
  if (!shell) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  window.release();  // destroyed already (WM_CLOSE)
  return 0;
}
