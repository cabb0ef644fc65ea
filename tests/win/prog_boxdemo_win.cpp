// boxdemo: shows one markup message box through MsgBoxX and prints its
// answer.
//
//   boxdemo.exe /style=36 /caption="..." /text="..." [/timeout=ms]
//               [/charset=177] [/buttons="|&OK|..."] [/mode=0|1|2]
//               [/owner] [/report] [/keys=k1,k2,...] [/textfile=path]
//               [/captionfile=path]
//
// /textfile= and /captionfile= take the text's or the caption's bytes from
// a file instead (for texts in another code page than the command line's).
// Standard output gets "result=N" and the exit code is N. Test aids:
//   /owner   shows a small window first and makes it active, so that the box
//            disables it; afterwards "ownerEnabled=0|1" tells whether it
//            came back enabled.
//   /report  once the box is up, prints its layout: "box=L,T,W,H",
//            "client=W,H", "origin=X,Y" (of the client area), "work=L,T,W,H" (the work area), "metrics=cxframe,
//            cyframe,cycaption", "text=L,T,W,H", "plain=<text of the control>",
//            "bold=<b>" per character (1 bold, 0 not), "button<i>=<caption>
//            L,T,W,H default=0|1 focus=0|1", "closeGreyed=0|1",
//            "ownerDisabled=0|1", "exStyle=<hex>" and "textStyle=<hex>" of the
//            text control.
//   /keys    after the box is up, one step every 100 ms, from a thread timer
//            (so it also shows that the box keeps serving other timers):
//            a letter or digit: key-down of that key; c:x: the character x
//            typed; esc, enter, tab, left, right, up, down: those keys;
//            close: the Close command; click1..click3: a button clicked;
//            wait: nothing.
//   "ticks=N" tells how often the thread timer ran while the box was up.
#include <windows.h>
#include <richedit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/markup.h"
#include "ui/msgbox.h"
#include "ui/wrappers.h"

namespace {

std::vector<std::string> g_keys;
size_t g_nextKey = 0;
bool g_report = false;
bool g_reported = false;
int g_ticks = 0;
HWND g_owner = nullptr;

std::string Value(int argc, char** argv, const char* name, const std::string& fallback, bool* present = nullptr) {
  const std::string prefix = std::string("/") + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() >= prefix.size() && _strnicmp(a.c_str(), prefix.c_str(), prefix.size()) == 0) {
      if (present) *present = true;
      return a.substr(prefix.size());
    }
  }
  if (present) *present = false;
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  const std::string want = std::string("/") + name;
  for (int i = 1; i < argc; ++i)
    if (_stricmp(argv[i], want.c_str()) == 0) return true;
  return false;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= text.size() && !text.empty()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    parts.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return parts;
}

BOOL CALLBACK FindBoxProc(HWND w, LPARAM p) {
  char name[32] = {};
  GetClassNameA(w, name, sizeof name);
  // The box, or the system's message box when the rich-text control is
  // missing.
  const std::string cls = name;
  if ((cls == "OMsgBox" || cls == "#32770") && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }
  return TRUE;
}

HWND FindBox() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBoxProc, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string RectText(const RECT& r, bool asSize) {
  char buf[80];
  if (asSize)
    snprintf(buf, sizeof buf, "%ld,%ld", r.right - r.left, r.bottom - r.top);
  else
    snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return buf;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Report(HWND boxWindow) {
  RECT r;
  GetWindowRect(boxWindow, &r);
  printf("box=%s\n", RectText(r, false).c_str());
  GetClientRect(boxWindow, &r);
  printf("client=%s\n", RectText(r, true).c_str());
  POINT origin = {0, 0};
  ClientToScreen(boxWindow, &origin);
  printf("origin=%ld,%ld\n", origin.x, origin.y);
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  printf("work=%s\n", RectText(work, false).c_str());
  printf("metrics=%d,%d,%d\n", GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME),
         GetSystemMetrics(SM_CYCAPTION));
  HWND text = FindWindowExA(boxWindow, nullptr, "RICHEDIT", nullptr);
  if (text) {
    printf("text=%s\n", RectText(ChildRect(boxWindow, text), false).c_str());
    char plain[4096] = {};
    GetWindowTextA(text, plain, sizeof plain);
    std::string shown = plain;
    std::string escaped;
    for (char c : shown) escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    printf("plain=%s\n", escaped.c_str());
    std::string bold;
    const int n = int(SendMessageA(text, WM_GETTEXTLENGTH, 0, 0));
    for (int i = 0; i < n; ++i) {
      CHARRANGE range = {i, i + 1};
      SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
      CHARFORMATA format = {};
      format.cbSize = sizeof format;
      SendMessageA(text, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
      bold += (format.dwEffects & CFE_BOLD) ? '1' : '0';
    }
    CHARRANGE none = {0, 0};
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
    printf("bold=%s\n", bold.c_str());
    printf("exStyle=%lx\n", static_cast<unsigned long>(GetWindowLongA(text, GWL_EXSTYLE)));
    printf("textStyle=%lx\n", static_cast<unsigned long>(GetWindowLongA(text, GWL_STYLE)));
  }
  int index = 1;
  for (HWND b = FindWindowExA(boxWindow, nullptr, "BUTTON", nullptr); b;
       b = FindWindowExA(boxWindow, b, "BUTTON", nullptr), ++index) {
    char caption[256] = {};
    GetWindowTextA(b, caption, sizeof caption);
    const bool isDefault = (GetWindowLongA(b, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
    printf("button%d=%s %s default=%d focus=%d\n", index, caption, RectText(ChildRect(boxWindow, b), false).c_str(),
           isDefault ? 1 : 0, GetFocus() == b ? 1 : 0);
  }
  const UINT state = GetMenuState(GetSystemMenu(boxWindow, FALSE), SC_CLOSE, MF_BYCOMMAND);
  printf("closeGreyed=%d\n", (state != UINT(-1) && (state & (MF_GRAYED | MF_DISABLED))) ? 1 : 0);
  if (g_owner) printf("ownerDisabled=%d\n", IsWindowEnabled(g_owner) ? 0 : 1);
  fflush(stdout);
}

HWND ButtonAt(HWND boxWindow, int n) {
  HWND b = FindWindowExA(boxWindow, nullptr, "BUTTON", nullptr);
  for (int i = 1; b && i < n; ++i) b = FindWindowExA(boxWindow, b, "BUTTON", nullptr);
  return b;
}

void Step(HWND boxWindow, const std::string& key) {
  // Keys go where the keyboard would send them: the focused window.
  HWND target = GetFocus() ? GetFocus() : boxWindow;
  auto down = [&](WPARAM vk) { PostMessageA(target, WM_KEYDOWN, vk, 1); };
  if (key == "esc") down(VK_ESCAPE);
  else if (key == "enter") down(VK_RETURN);
  else if (key == "tab") down(VK_TAB);
  else if (key == "left") down(VK_LEFT);
  else if (key == "right") down(VK_RIGHT);
  else if (key == "up") down(VK_UP);
  else if (key == "down") down(VK_DOWN);
  else if (key == "close") PostMessageA(boxWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
  else if (key.rfind("click", 0) == 0 && key.size() == 6) {
    if (HWND b = ButtonAt(boxWindow, key[5] - '0')) PostMessageA(b, BM_CLICK, 0, 0);
  } else if (key.rfind("c:", 0) == 0 && key.size() == 3) PostMessageA(target, WM_CHAR, WPARAM(BYTE(key[2])), 1);
  else if (key.size() == 1) down(WPARAM(BYTE(toupper(BYTE(key[0])))));
}

void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND boxWindow = FindBox();
  if (!boxWindow) return;
  ++g_ticks;
  if (g_report && !g_reported) {
    g_reported = true;
    Report(boxWindow);
    return;
  }
  if (g_nextKey < g_keys.size()) Step(boxWindow, g_keys[g_nextKey++]);
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  return bytes;
}

LRESULT CALLBACK OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

}  // namespace

int main(int argc, char** argv) {
  const unsigned style = unsigned(strtoul(Value(argc, argv, "style", "0").c_str(), nullptr, 0));
  std::string text = Value(argc, argv, "text", "");
  std::string caption = Value(argc, argv, "caption", "");
  bool fromFile = false;
  const std::string textFile = Value(argc, argv, "textfile", "", &fromFile);
  if (fromFile) text = ReadAll(textFile);
  const std::string captionFile = Value(argc, argv, "captionfile", "", &fromFile);
  if (fromFile) caption = ReadAll(captionFile);
  const int timeout = atoi(Value(argc, argv, "timeout", "0").c_str());
  const int charset = atoi(Value(argc, argv, "charset", "1").c_str());
  const std::string buttons = Value(argc, argv, "buttons", box::kDefaultButtonTexts);
  const int mode = atoi(Value(argc, argv, "mode", "0").c_str());
  g_keys = Split(Value(argc, argv, "keys", ""));
  g_report = Flag(argc, argv, "report");

  if (charset != 1) SetBoxFont("Tahoma", 0, charset);
  if (Flag(argc, argv, "owner")) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = "BoxDemoOwner";
    RegisterClassA(&wc);
    g_owner = CreateWindowExA(0, wc.lpszClassName, "boxdemo owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(g_owner);
    SetActiveWindow(g_owner);
  }
  if (g_report || !g_keys.empty()) SetTimer(nullptr, 0, 100, OnTick);

  const int result = MsgBoxX(mode, text, caption, timeout, style, charset, buttons);
  printf("result=%d\n", result);
  printf("ticks=%d\n", g_ticks);
  if (g_owner) printf("ownerEnabled=%d\n", IsWindowEnabled(g_owner) ? 1 : 0);
  fflush(stdout);
  return result;
}
