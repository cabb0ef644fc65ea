// The markup message box on Win32: gathers the measurements (text widths,
// font metrics, system metrics, work area, the rich-text control's resize
// requests) and hands them to the box core for the layout and the keys.
#include <windows.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "ui/markup.h"
#include "ui/msgbox.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"

namespace {

constexpr char kClassName[] = "OMsgBox";
constexpr UINT_PTR kTimerId = 1;
constexpr COLORREF kBandColour = RGB(0, 78, 152);

// The rich-text library: loaded before the first box, kept for the run.
HMODULE g_richEdit = nullptr;
bool g_richEditTried = false;

// The state of the box that is up (one at a time).
struct BoxState {
  HWND window = nullptr;
  HWND text = nullptr;
  HWND buttons[3] = {nullptr, nullptr, nullptr};
  int results[3] = {0, 0, 0};
  std::vector<box::Button> captions;  // the buttons of the set, left to right
  HWND savedActive = nullptr;
  int result = 0;
  int timeoutMs = 0;
  box::Size requested{0, 0};
  HICON icon = nullptr;
  bool noClose = false;  // the Close command is greyed
  bool destroyed = false;
};
BoxState* g_box = nullptr;

int ButtonCount(const BoxState& b) { return b.buttons[2] ? 3 : b.buttons[1] ? 2 : 1; }

int FocusedButton(const BoxState& b) {
  const HWND focus = GetFocus();
  for (int i = 0; i < 3; ++i)
    if (focus && b.buttons[i] == focus) return i;
  return -1;
}

// Focuses one button (the index wraps around) and makes it the default push
// button, all others plain.
void FocusButton(BoxState& b, int index) {
  const int chosen = box::FocusIndex(index, ButtonCount(b));
  if (b.buttons[chosen]) {
    SetFocus(b.buttons[chosen]);
    SetActiveWindow(b.window);
  }
  for (int i = 0; i < 3; ++i)
    if (b.buttons[i]) SendMessageA(b.buttons[i], BM_SETSTYLE, i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void Choose(BoxState& b, int index) {
  if (index < 0 || index > 2 || !b.buttons[index]) return;
  b.result = b.results[index];
  PostMessageA(b.window, WM_CLOSE, 0, 0);
}

bool BelongsToBox(const BoxState& b, HWND w) { return w && (w == b.window || IsChild(b.window, w)); }

// The box's keyboard: access keys, arrows, Tab, Enter and Escape. Answers
// whether the message was consumed.
bool BoxKey(BoxState& b, const MSG& msg) {
  if (!BelongsToBox(b, msg.hwnd)) return false;
  if (msg.message == WM_CHAR) {
    const int chosen = box::CharButton(char(msg.wParam), b.captions);
    if (chosen < 0) return false;
    Choose(b, chosen);
    return true;
  }
  if (msg.message != WM_KEYDOWN) return false;
  const box::KeyAction action = box::KeyDownAction(int(msg.wParam), FocusedButton(b), b.captions);
  switch (action.kind) {
    case box::KeyAction::kFocus:
      FocusButton(b, action.button);
      return true;
    case box::KeyAction::kChoose:
      Choose(b, action.button);
      return true;
    case box::KeyAction::kClose:
      PostMessageA(b.window, WM_CLOSE, 0, 0);
      return true;
    default:
      return false;
  }
}

void Paint(const BoxState& b, HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  const int w = client.right, h = client.bottom;
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  // The pens are deleted only once the context holds its own pen again.
  const UniqueGdi dark(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)));
  const UniqueGdi white(CreatePen(PS_SOLID, 1, RGB(255, 255, 255)));
  {
    const SelectedObject darkPen(dc, dark.get());
    MoveToEx(dc, 0, h - 37, nullptr);
    LineTo(dc, w, h - 37);
  }
  {
    const SelectedObject whitePen(dc, white.get());
    MoveToEx(dc, 0, h - 36, nullptr);
    LineTo(dc, w, h - 36);
  }
  RECT footer = {0, h - 35, w, h};
  FillRect(dc, &footer, GetSysColorBrush(COLOR_BTNFACE));
  RECT band = {0, 0, box::kBandWidth, h - 37};
  UniqueGdi bandBrush(CreateSolidBrush(kBandColour));
  FillRect(dc, &band, static_cast<HBRUSH>(bandBrush.get()));
  if (b.icon) DrawIcon(dc, 11, 20, b.icon);
  EndPaint(window, &ps);
}

LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BoxState* b = g_box;
  if (!b) return DefWindowProcA(window, message, wParam, lParam);
  const UINT autoPlay = GetAutoPlayCancelMessage();
  if (autoPlay != 0 && message == autoPlay) return 1;
  switch (message) {
    case WM_CREATE:
      if (b->timeoutMs > 0) SetTimer(window, kTimerId, UINT(b->timeoutMs), nullptr);
      break;
    case WM_PAINT:
      Paint(*b, window);
      return 0;
    case WM_NOTIFY: {
      const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr && hdr->code == EN_REQUESTRESIZE) {
        const REQRESIZE* req = reinterpret_cast<const REQRESIZE*>(lParam);
        b->requested = {req->rc.right - req->rc.left, req->rc.bottom - req->rc.top};
      }
      break;
    }
    case WM_COMMAND:
      for (int i = 0; i < 3; ++i) {
        if (lParam != 0 && b->buttons[i] == reinterpret_cast<HWND>(lParam)) {
          b->result = b->results[i];
          PostMessageA(window, WM_CLOSE, 0, 0);
          return 0;
        }
      }
      break;
    case WM_SYSCOMMAND:
      // A greyed Close item does not stop a Close command that arrives
      // anyway (Alt+F4, or one posted by another program): the box ignores
      // it as the greyed item promises.
      if (b->noClose && (wParam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    case WM_TIMER:
      if (wParam == kTimerId) {
        b->result = b->results[0];
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The owner comes back before the box goes, so that the system does
      // not activate some other program's window in between.
      if (b->savedActive && IsWindow(b->savedActive)) {
        EnableWindow(b->savedActive, TRUE);
        SetActiveWindow(b->savedActive);
        SetFocus(b->savedActive);
      }
      if (b->timeoutMs > 0) KillTimer(window, kTimerId);
      break;
    case WM_DESTROY:
      b->destroyed = true;
      return 1;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The pixel width of a line in the control's font on its device context.
// The text is widened by the code page it is in: the font's character set
// would otherwise choose it, and the text is UTF-8 where the process's code
// page is.
__attribute__((noinline)) int LineWidth(HDC dc, UINT codePage, const std::string& line) {
  SIZE s = {0, 0};
  std::string wide(line.size() * 2, '\0');  // a byte gives at most one UTF-16 unit
  wchar_t* w = reinterpret_cast<wchar_t*>(&wide[0]);
  const int n = MultiByteToWideChar(codePage, 0, line.data(), int(line.size()), w, int(line.size()));
  if (n > 0) GetTextExtentPoint32W(dc, w, n, &s);
  return int(s.cx);
}
struct Measurer {
  HDC dc;
  UINT codePage;
  int operator()(const std::string& line) const { return LineWidth(dc, codePage, line); }
};

// The control counts characters, the core bytes: convert a byte position of
// the plain text in the font's code page.
int CharPosition(const std::string& text, int bytePos, UINT codePage) {
  if (bytePos <= 0) return 0;
  const int n = MultiByteToWideChar(codePage, 0, text.data(), bytePos, nullptr, 0);
  return n > 0 ? n : bytePos;
}

UINT CodePageOf(int charset) {
  CHARSETINFO info;
  if (GetACP() != CP_UTF8 && charset != DEFAULT_CHARSET &&
      TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(charset)), &info, TCI_SRCCHARSET))
    return info.ciACP;
  return CP_ACP;
}

// Resizes the text control and asks it what size it wants for its text.
box::Size TryWidth(BoxState& b, int width, int height) {
  SetWindowPos(b.text, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(b.text, EM_REQUESTRESIZE, 0, 0);
  return b.requested;
}

// Sets the plain text and its bold runs into the control and sizes it.
void FillText(BoxState& b, HFONT font, const std::string& markup) {
  const box::PlainText plain = box::ConvertMarkup(markup);
  SetWindowTextA(b.text, plain.text.c_str());
  const UINT codePage = CodePageOf(BoxFont().charset);
  for (const box::BoldRun& run : plain.bold) {
    CHARRANGE range;
    range.cpMin = CharPosition(plain.text, run.start, codePage);
    range.cpMax = CharPosition(plain.text, run.start + run.length, codePage);
    SendMessageA(b.text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA format = {};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    format.dwEffects = CFE_BOLD;
    SendMessageA(b.text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  CHARRANGE none = {0, 0};
  SendMessageA(b.text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));

  box::Size size{0, 0};
  if (const WindowDC dc{b.text}) {
    const SelectedObject selected(dc.get(), font);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc.get(), &tm);
    const int lineHeight = box::LineHeight(int(tm.tmHeight), int(tm.tmExternalLeading), BoxFont().face);
    size = box::MeasureText(plain.text, lineHeight, Measurer{dc.get(), codePage});
  }
  int width = size.width + 10;
  TryWidth(b, width, size.height);
  if (!plain.bold.empty()) {
    // Bold letters are wider than the measurement assumed: widen the control
    // until the control needs no more lines than measured.
    width = box::FitBoldWidth(size.width, size.height, [&](int w) { return TryWidth(b, w, size.height); });
    SetWindowPos(b.text, nullptr, 0, 0, width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HICON LoadBoxIcon(unsigned flags) {
  const int id = box::IconResourceId(flags);
  if (id != 0) return LoadIconA(nullptr, MAKEINTRESOURCEA(id));
  if (HICON own = LoadIconA(GetModuleHandleA(nullptr), "MainIcon")) return own;
  return LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // a program without its own icon
}

// The system message box with the plain text, for a system without the
// rich-text control.
int FallbackBox(HWND owner, const std::string& text, const std::string& caption, unsigned flags) {
  DebugLine("ShowMarkupBox: RICHED32.DLL not available, using the system message box");
  const unsigned style = flags & ~(box::kNoClose | box::kQuietGoOn | box::kTaskModal);
  return MessageBoxA(owner, box::ConvertMarkup(text).text.c_str(), caption.c_str(), style);
}

// The box's font: the face, size and character set SetBoxFont stored.
UniqueGdi CreateBoxFont() {
  const BoxFontSettings& settings = BoxFont();
  return UniqueGdi(CreateFontA(-PointsToPixels(settings.points), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               BYTE(settings.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, settings.face));
}

void RegisterBoxClass(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = BoxProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);
}

// The read-only rich-text control that shows the text, sized to it (none
// when it cannot be made).
void CreateTextControl(BoxState& state, unsigned flags, HFONT font, const std::string& text, HINSTANCE instance) {
  state.text = CreateWindowExA((flags & box::kRtlReading) ? WS_EX_RTLREADING : 0, "RICHEDIT", "",
                               WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE |
                                   ((flags & box::kRight) ? ES_RIGHT : 0),
                               86, 30, 100, 13, state.window, nullptr, instance, nullptr);
  if (!state.text) return;
  SendMessageA(state.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  SendMessageA(state.text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageA(state.text, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
  FillText(state, font, text);
}

// Sizes and places the box around its text control, then the control in
// it; answers the box's client size.
box::Size PlaceBox(BoxState& state, const std::string& text) {
  box::Size textSize{0, 0};
  if (state.text) {
    RECT r;
    GetWindowRect(state.text, &r);
    textSize = {r.right - r.left, r.bottom - r.top};
  }
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const box::SystemMetrics metrics{GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME),
                                   GetSystemMetrics(SM_CYCAPTION)};
  box::Rect place =
      box::BoxRect(textSize, metrics, {work.left, work.top, work.right - work.left, work.bottom - work.top});
  // A developer's test prompt stands aside, so the window it asks about stays visible.
  if (IsDeveloperMode() && text.find(box::kDeveloperAsideText) != std::string::npos) {
    place.left += box::kDeveloperAside;
    place.top += box::kDeveloperAside;
  }
  SetWindowPos(state.window, nullptr, place.left, place.top, place.width, place.height,
               SWP_NOZORDER | SWP_SHOWWINDOW);
  RECT client;
  GetClientRect(state.window, &client);
  const box::Size clientSize{client.right, client.bottom};
  if (state.text) {
    const box::Rect t = box::TextRect(textSize, clientSize);
    SetWindowPos(state.text, nullptr, t.left, t.top, t.width, t.height, SWP_NOZORDER | SWP_SHOWWINDOW);
  }
  return clientSize;
}

// The buttons of the set the flags name (with the given texts), left to
// right along the bottom, each answering its result.
void CreateButtons(BoxState& state, unsigned flags, const std::string& buttonTexts, HFONT font,
                   box::Size clientSize, HINSTANCE instance) {
  state.captions = box::ButtonsFor(flags, buttonTexts);
  const int count = int(state.captions.size());
  for (int i = 0; i < count && i < 3; ++i) {
    const box::Rect r = box::ButtonRect(i, count, clientSize);
    HWND button = CreateWindowExA(0, "BUTTON", state.captions[i].caption.c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, r.left, r.top, r.width,
                                  r.height, state.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + i)),
                                  instance, nullptr);
    if (!button) continue;
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowLongPtrA(button, GWLP_USERDATA, state.captions[i].result);
    state.buttons[i] = button;
    state.results[i] = state.captions[i].result;
  }
}

// The box's own loop: every message of the thread is served, so other
// windows' timers and private messages keep working while the box is up.
// A quit message taken here is dispatched like any other and gone.
void RunBoxLoop(BoxState& state) {
  while (!state.destroyed) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (!BoxKey(state, msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

}  // namespace

bool RichEditAvailable() {
  if (!g_richEditTried) {
    g_richEditTried = true;
    HMODULE module = static_cast<HMODULE>(LoadSystemLibrary("RICHED32.DLL"));
    if (reinterpret_cast<uintptr_t>(module) > 32) g_richEdit = module;
  }
  WNDCLASSA info;
  return g_richEdit && GetClassInfoA(g_richEdit, "RICHEDIT", &info);
}


int ShowMarkupBox(HWND owner, const std::string& text, const std::string& caption, int timeoutMs, unsigned flags,
                  const std::string& buttonTexts) {
  if (g_box) return 0;  // one box at a time
  if (!RichEditAvailable()) return FallbackBox(owner, text, caption, flags);

  BoxState state;
  state.savedActive = GetActiveWindow();
  if (state.savedActive) EnableWindow(state.savedActive, FALSE);
  state.timeoutMs = timeoutMs;
  state.icon = LoadBoxIcon(flags);
  const UniqueGdi font = CreateBoxFont();
  HFONT hfont = static_cast<HFONT>(font.get());
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterBoxClass(instance);

  g_box = &state;
  HWND window = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kClassName, caption.c_str(),
                                WS_VISIBLE | WS_CAPTION | WS_SYSMENU, -100, -100, 10, 10, owner, nullptr, instance,
                                nullptr);
  if (!window) {
    g_box = nullptr;
    UnregisterClassA(kClassName, instance);
    if (state.savedActive) EnableWindow(state.savedActive, TRUE);
    return FallbackBox(owner, text, caption, flags);
  }
  state.window = window;
  if (flags & box::kNoClose) {
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    state.noClose = true;
    flags &= ~box::kNoClose;
  }
  CreateTextControl(state, flags, hfont, text, instance);
  const box::Size clientSize = PlaceBox(state, text);
  CreateButtons(state, flags, buttonTexts, hfont, clientSize, instance);
  if (flags & box::kSetForeground) SetForegroundWindow(window);
  FocusButton(state, box::DefaultButtonIndex(flags));

  RunBoxLoop(state);
  if (!state.destroyed && IsWindow(window)) DestroyWindow(window);
  g_box = nullptr;
  UnregisterClassA(kClassName, instance);
  if (state.savedActive && IsWindow(state.savedActive)) EnableWindow(state.savedActive, TRUE);
  return state.result;
}
