// The inform dialog on Win32: a window of class "ORichEditBox" with a
// read-only rich-text control and, when there is an address, a button
// below a painted strip.
#include <windows.h>
#include <richedit.h>

#include "ui/inform.h"
#include "ui/msgbox.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr char kClassName[] = "ORichEditBox";

// The dialog that is up (one at a time).
struct DialogState {
  HWND window = nullptr;
  HWND text = nullptr;
  HWND button = nullptr;
  std::string address;
  bool destroyed = false;
};
DialogState* g_dialog = nullptr;

void Place(const DialogState& d) {
  RECT c;
  GetClientRect(d.window, &c);
  const InformLayout l = LayoutInform(c.right, c.bottom, d.button != nullptr);
  if (d.text) MoveWindow(d.text, l.textLeft, l.textTop, l.textWidth, l.textHeight, TRUE);
  if (d.button) MoveWindow(d.button, l.buttonLeft, l.buttonTop, kInformButtonWidth, kInformButtonHeight, TRUE);
}

void Paint(const DialogState& d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(d.window, &ps);
  RECT c;
  GetClientRect(d.window, &c);
  FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
  if (d.button) {
    const UniqueGdi pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)));
    {
      const SelectedObject selected(dc, pen.get());
      MoveToEx(dc, 0, c.bottom - 43, nullptr);
      LineTo(dc, c.right, c.bottom - 43);
    }
    RECT strip = {0, c.bottom - 42, c.right, c.bottom};
    FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
  }
  EndPaint(d.window, &ps);
}

LRESULT CALLBACK InformProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState* d = g_dialog;
  if (!d || d->window != window) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      Place(*d);
      return 0;
    case WM_PAINT:
      Paint(*d);
      return 0;
    case WM_COMMAND:
      if (d->button && reinterpret_cast<HWND>(lParam) == d->button) {
        ShellOpen(d->address, "", SW_SHOWNORMAL);
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_DESTROY:
      d->destroyed = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool ShowInformDialog(const InformDialog& in) {
  std::string address = Trim(in.address);
  if (!address.empty() && !InformAddressAllowed(address)) {
    DebugPidLine(" ==== inform: " + LogSafeText(address) + " is no http: or https: address; no button");
    address.clear();
  }
  if (in.text.empty() && address.empty()) return false;
  DialogState state;
  state.address = address;
  const bool richText = RichEditAvailable();

  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const UniqueGdi buttonFont(CreateFontA(-PointsToPixels(in.fontSize), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                         BYTE(in.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                         DEFAULT_PITCH | FF_SWISS, in.fontName.c_str()));
  const UniqueGdi textFont(CreateFontA(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, BYTE(in.charset),
                                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                       DEFAULT_PITCH | FF_SWISS, InformTextFace(in.fontName).c_str()));
  WNDCLASSA wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = InformProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);

  g_dialog = &state;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - in.width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - in.height) / 2;
  state.window = CreateWindowExA(WS_EX_DLGMODALFRAME, kClassName, in.caption.c_str(),
                                 WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, left, top, in.width, in.height,
                                 static_cast<HWND>(in.owner), nullptr, instance, nullptr);
  if (!state.window) {
    g_dialog = nullptr;
    UnregisterClassA(kClassName, instance);
    return false;
  }
  // Without the rich-text library the text is shown plainly in an edit
  // control: the news still reaches the user.
  state.text = CreateWindowExA(in.rightToLeft ? WS_EX_RTLREADING : 0, richText ? "RICHEDIT" : "EDIT", "",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_WANTRETURN |
                                   (in.rightToLeft ? ES_RIGHT : 0),
                               0, 0, 10, 10, state.window, nullptr, instance, nullptr);
  if (state.text) {
    if (richText) SendMessageA(state.text, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
    SendMessageA(state.text, WM_SETFONT, WPARAM(textFont.get()), FALSE);
    // The news file is the publisher's, in the code page of its character
    // set, like the package's texts.
    SetWindowTextA(state.text, TextForProcess(in.text.empty() ? address : in.text, in.charset).c_str());
  }
  if (!address.empty()) {
    state.button = CreateWindowExA(0, "Button", in.buttonText.c_str(), WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0,
                                   0, kInformButtonWidth, kInformButtonHeight, state.window, nullptr, instance,
                                   nullptr);
    if (state.button) SendMessageA(state.button, WM_SETFONT, WPARAM(buttonFont.get()), FALSE);
  }
  Place(state);
  ShowWindow(state.window, SW_SHOW);
  if (state.button) SetFocus(state.button);

  // The dialog's own loop; every message of the thread is served, so the
  // agent's window keeps answering meanwhile.
  while (!state.destroyed) {
    MSG msg;
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
    if (!IsDialogMessageA(state.window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (!state.destroyed && IsWindow(state.window)) DestroyWindow(state.window);
  g_dialog = nullptr;
  UnregisterClassA(kClassName, instance);
  return true;
}
