// postmsg: talks to a running program's window the way another program
// would, and listens for what it posts back.
//
//   postmsg.exe /class=NAME [/wait=S] [/visible] [/after=CLASS] [/delay=MS]
//               [/post=M:W:L,M:W:L,...] [/gap=MS] [/send=M:W:L] [/listen=MS]
//
//   /class=   the window class of the top-level window to talk to
//   /wait=    seconds to wait for it to appear (default 30)
//   /visible  wait until it is also visible
//   /after=   also wait for a visible top-level window of this class (a box
//             of the program, say) before the first post
//   /delay=   milliseconds to wait after it was found, before the first post
//   /post=    messages to post, in order: number:wParam:lParam (decimal;
//             "self" stands for this program's own window handle, "target"
//             for the target's; a message that is not a number is the
//             registered message of that name)
//   /gap=     milliseconds between two posts (default 100)
//   /send=    one message to send after the posts; its result is printed
//   /listen=  milliseconds to receive messages posted to this program's
//             window after the posts (messages 0x8000 and up; with
//             /listenall every message posted to it, WM_CLOSE included)
//   /terminate  at the end, terminate the process that owns the target
//             window (TerminateProcess, exit code 1), as a kill by its id
//             would: prints "targetpid=N" and "terminated=1|0"
//   /children print the target's child windows once it was found (and the
//             /after window has come): "child=class|left,top,width,height|
//             style|exstyle|text", the place in client coordinates, the
//             styles in hex
//
// Prints: "found=1|0"; after each post "alive=1|0" (whether the window still
// exists once the gap has passed); "result=N" for /send; "got=M:W:L" for
// each message received, lParam in hex when it is a window handle-sized
// value; "targetwindow=<handle in hex>". Exit code 0, or 1 when the window
// was not found.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Value(int argc, char** argv, const char* name, const std::string& fallback) {
  const std::string prefix = std::string("/") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (_strnicmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  const std::string want = std::string("/") + name;
  for (int i = 1; i < argc; ++i)
    if (_stricmp(argv[i], want.c_str()) == 0) return true;
  return false;
}

struct Message {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

std::vector<Message> Parse(const std::string& list, HWND self, HWND target) {
  std::vector<Message> out;
  size_t from = 0;
  while (from < list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(from, comma - from);
    const size_t a = item.find(':'), b = item.find(':', a + 1);
    if (a != std::string::npos && b != std::string::npos) {
      auto number = [&](const std::string& s) -> uintptr_t {
        if (s == "target") return reinterpret_cast<uintptr_t>(target);
        return s == "self" ? reinterpret_cast<uintptr_t>(self) : uintptr_t(strtoul(s.c_str(), nullptr, 0));
      };
      const std::string name = item.substr(0, a);
      const UINT msg = (!name.empty() && isdigit(static_cast<unsigned char>(name[0])))
                           ? UINT(number(name))
                           : RegisterWindowMessageA(name.c_str());
      out.push_back({msg, WPARAM(number(item.substr(a + 1, b - a - 1))), LPARAM(number(item.substr(b + 1)))});
    }
    from = comma + 1;
  }
  return out;
}

bool g_listenAll = false;

void ServeMessagesFor(DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if ((m.message >= 0x8000 || (g_listenAll && m.message != WM_TIMER && m.message != WM_PAINT)) && m.hwnd) {
        printf("got=%u:%lu:%lx\n", m.message, static_cast<unsigned long>(m.wParam),
               static_cast<unsigned long>(m.lParam));
        fflush(stdout);
      }
      // A WM_CLOSE someone made the agent post here must not end the listening.
      if (m.message != WM_CLOSE) DispatchMessageA(&m);
    }
    Sleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string className = Value(argc, argv, "class", "");
  const DWORD wait = DWORD(atoi(Value(argc, argv, "wait", "30").c_str()));
  const DWORD delay = DWORD(atoi(Value(argc, argv, "delay", "0").c_str()));
  const DWORD gap = DWORD(atoi(Value(argc, argv, "gap", "100").c_str()));
  const DWORD listen = DWORD(atoi(Value(argc, argv, "listen", "0").c_str()));
  const bool visible = Flag(argc, argv, "visible");
  g_listenAll = Flag(argc, argv, "listenall");

  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PostMsgListener";
  RegisterClassA(&wc);
  HWND self = CreateWindowExA(0, wc.lpszClassName, "postmsg", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);

  HWND target = nullptr;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < wait * 1000) {
    target = FindWindowA(className.c_str(), nullptr);
    if (target && (!visible || IsWindowVisible(target))) break;
    target = nullptr;
    Sleep(20);
  }
  printf("found=%d\n", target ? 1 : 0);
  fflush(stdout);
  if (!target) return 1;
  printf("targetwindow=%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
  const std::string after = Value(argc, argv, "after", "");
  if (!after.empty()) {
    HWND other = nullptr;
    while (GetTickCount() - start < wait * 1000) {
      other = FindWindowA(after.c_str(), nullptr);
      if (other && IsWindowVisible(other)) break;
      other = nullptr;
      Sleep(20);
    }
    printf("after=%d\n", other ? 1 : 0);
    fflush(stdout);
  }
  ServeMessagesFor(delay);
  if (Flag(argc, argv, "children")) {
    for (HWND child = GetWindow(target, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char cls[64] = {}, text[256] = {};
      GetClassNameA(child, cls, sizeof cls);
      GetWindowTextA(child, text, sizeof text);
      RECT r;
      GetWindowRect(child, &r);
      MapWindowPoints(nullptr, target, reinterpret_cast<POINT*>(&r), 2);
      printf("child=%s|%ld,%ld,%ld,%ld|%lx|%lx|%s\n", cls, r.left, r.top, r.right - r.left, r.bottom - r.top,
             static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
             static_cast<unsigned long>(GetWindowLongA(child, GWL_EXSTYLE)), text);
    }
    fflush(stdout);
  }

  for (const Message& m : Parse(Value(argc, argv, "post", ""), self, target)) {
    PostMessageA(target, m.msg, m.wp, m.lp);
    ServeMessagesFor(gap);
    printf("alive=%d\n", IsWindow(target) ? 1 : 0);
    fflush(stdout);
  }
  for (const Message& m : Parse(Value(argc, argv, "send", ""), self, target)) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(target, m.msg, m.wp, m.lp, SMTO_NORMAL, 5000, &result);
    printf("result=%lu\n", static_cast<unsigned long>(result));
    fflush(stdout);
  }
  ServeMessagesFor(listen);
  DestroyWindow(self);
  if (Flag(argc, argv, "terminate")) {
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    printf("targetpid=%lu\n", static_cast<unsigned long>(pid));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    const bool done = process && TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (process) CloseHandle(process);
    printf("terminated=%d\n", done ? 1 : 0);
    fflush(stdout);
  }
  return 0;
}
