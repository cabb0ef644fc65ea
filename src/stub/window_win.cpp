#include "stub/window.h"

#include <windows.h>
#include <commctrl.h>

#include "net/abort.h"
#include "net/http_win.h"
#include "package/reader.h"
#include "setup/setup_win.h"
#include "stub/bars.h"
#include "stub/stub.h"
#include "ui/markup.h"
#include "ui/msgbox.h"
#include "update/protocol.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"
#include "util/wait.h"

namespace stub {

namespace {

constexpr int kWidth = 492;
constexpr int kHeight = 110;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 1000;
// Bar positions that changed since the controls last showed them reach the
// controls within this many milliseconds (a one-shot timer of its own):
// 25 updates a second look continuous and cost a quarter of 100.
constexpr UINT_PTR kBarTimerId = 2;
constexpr UINT kBarIntervalMs = 40;
// A transfer's amount and rate after the status line change with every
// read; a few times a second is as often as anyone can read them.
constexpr int64_t kDetailIntervalMs = 250;

struct WindowState {
  std::string className;
  HWND window = nullptr;
  HWND status = nullptr;
  HWND mainBar = nullptr;
  HWND activityBar = nullptr;
  UniqueGdi statusFont;
  bool quit = false;
  HWND controller = nullptr;
  UINT controllerMessage = 0;
  DWORD controllerThread = 0;  // the thread its window belonged to at registration
  BarModel bars;
  bool barsBehind = false;   // the model is ahead of the controls
  bool barTimer = false;     // the timer that catches them up is set
  int64_t barsShownAt = 0;   // when the controls last took the model
  bool rightToLeft = false;
  bool made = false;  // the window was created in this run
  bool tickBusy = false;  // a timer tick is running (and serving messages)
  WindowRole* role = nullptr;
  std::string statusText;     // the status line as a flow set it
  int64_t detailShownAt = 0;  // when a transfer's detail was last shown
};

WindowState g;

bool IsRightToLeft(int charset) { return charset == 177 || charset == 178; }

// Lets the private messages and the shell's AutoPlay query reach an
// elevated window from a process that is not elevated.
void AllowMessagesThroughFilter(HWND hwnd) {
  using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  auto allow = reinterpret_cast<FilterFn>(LoadProc("user32.dll", "ChangeWindowMessageFilterEx"));
  if (!allow) return;
  const UINT messages[] = {agent::kWmShutDown, agent::kWmLocalMsg, agent::kWmAgentMsg,
                           RegisterWindowMessageA("QueryCancelAutoPlay")};
  for (UINT m : messages) allow(hwnd, m, 1 /* MSGFLT_ALLOW */, nullptr);
}

void CreateChildren(HWND hwnd) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  g.status = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, g.rightToLeft ? 122 : 70, 20, 340, 18, hwnd,
                             nullptr, inst, nullptr);
  g.mainBar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 70, 38, 392, 13, hwnd, nullptr, inst,
                              nullptr);
  g.activityBar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, g.rightToLeft ? 70 : 416, 20, 46, 13, hwnd,
                                  nullptr, inst, nullptr);
  g.statusFont.reset(CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma"));
  if (g.status && g.statusFont) SendMessageA(g.status, WM_SETFONT, WPARAM(g.statusFont.get()), TRUE);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  if (icon) DrawIcon(dc, 18, 20, icon);
  EndPaint(hwnd, &ps);
}

// Hands the bar positions to the controls.
void ShowBars() {
  g.barsBehind = false;
  g.barsShownAt = TickMs();
  SendMessageA(g.mainBar, PBM_SETPOS, WPARAM(g.bars.main()), 0);
  SendMessageA(g.activityBar, PBM_SETPOS, WPARAM(g.bars.activity()), 0);
}

// One tick of timer 1. A tick runs boxes, downloads and waits that serve
// messages, so another tick can arrive while it runs: that one is turned
// away. The flag is cleared on every way out of the tick.
void RunTick(HWND hwnd) {
  if (g.tickBusy || !g.role) return;
  struct Busy {
    Busy() { g.tickBusy = true; }
    ~Busy() { g.tickBusy = false; }
  } busy;
  if (g.role->OneTick()) KillTimer(hwnd, kTimerId);
  g.role->Tick();
}

void SetStatusLine(const std::string& text) {
  if (g.status) SetWindowTextA(g.status, text.c_str());
}

void NotifyOwner(uintptr_t wParam, intptr_t lParam) {
  if (!g.controller || !g.controllerMessage) return;
  // A handle is used again soon after its window ends, by a window of any
  // program: the registration ends with the window it named.
  if (GetWindowThreadProcessId(g.controller, nullptr) != g.controllerThread) {
    DebugPidLine("- the controller window has ended -");
    g.controller = nullptr;
    return;
  }
  PostMessageA(g.controller, g.controllerMessage, wParam, lParam);
}

// Message 1124, which any process on the desktop can send (see protocol.h):
// only another process's window, and only a message of the application's
// or the registered range (or, for a top-level window, of the WM_USER
// range), become the controller.
void RegisterController(HWND self, WPARAM wp, LPARAM lp) {
  const HWND window = reinterpret_cast<HWND>(wp);
  agent::ControllerFacts facts;
  DWORD processId = 0;
  const DWORD thread = window && IsWindow(window) ? GetWindowThreadProcessId(window, &processId) : 0;
  facts.exists = thread != 0;
  facts.processId = processId;
  facts.topLevel = facts.exists && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD);
  switch (agent::JudgeRegistration(uintptr_t(wp), uintptr_t(lp), facts, GetCurrentProcessId())) {
    case agent::kRegistrationRefused:
      DebugPidLine(Format("- controller refused: window 0x%lx, message %lu -", static_cast<unsigned long>(wp),
                          static_cast<unsigned long>(lp)));
      return;
    case agent::kRegistrationCleared:
      g.controller = nullptr;
      g.controllerMessage = 0;
      return;
    case agent::kRegistrationAccepted:
      g.controller = window;
      g.controllerMessage = UINT(lp);
      g.controllerThread = thread;
      NotifyOwner(agent::kNotifyWindow, reinterpret_cast<intptr_t>(self));
      NotifyOwner(agent::kNotifyControlMessage, intptr_t(agent::kWmAgentMsg));
      return;
  }
}

void EndMessageLoop() {
  // The flag as well as the message: a message box opened later in the same
  // handler would take the quit message from the queue and the loop would
  // never see it.
  PostQuitMessage(0);
  g.quit = true;
}

LRESULT CALLBACK StubWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The shell's AutoPlay is told to start nothing only once extraction has
  // waited for a further disk; before that the query goes on as usual.
  const UINT autoPlay = GetAutoPlayCancelMessage();
  if (autoPlay != 0 && msg == autoPlay) return 1;
  switch (msg) {
    case WM_CREATE:
      g.window = hwnd;
      g.made = true;
      CreateChildren(hwnd);
      SetTimer(hwnd, kTimerId, kTimerMs, nullptr);
      AllowMessagesThroughFilter(hwnd);
      break;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_TIMER:
      if (wp == kBarTimerId) {
        KillTimer(hwnd, kBarTimerId);
        g.barTimer = false;
        if (g.barsBehind) ShowBars();
        return 0;
      }
      if (wp != kTimerId) break;
      RunTick(hwnd);
      return 0;
    case WM_CLOSE:
      if (!CloseMainWindow()) return 0;
      break;
    case WM_DESTROY:
      DebugPidLine("- wm_Destroy -");
      DestroyMainWindow();
      g.window = nullptr;
      break;
    case WM_QUIT:  // only when sent straight to the window
      DebugPidLine("- wm_Quit -");
      DestroyMainWindow();
      break;
    case agent::kWmShutDown:
      if (g.role) g.role->ShutDown(uintptr_t(wp));
      break;
    case agent::kWmLocalMsg:
      RegisterController(hwnd, wp, lp);
      break;
    case agent::kWmAgentMsg:
      return g.role ? LRESULT(g.role->Control(uintptr_t(wp), intptr_t(lp))) : 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void ShowStubWindow(bool show) {
  if (!g.window) return;
  // A quiet run keeps its window hidden, whatever a flow asks.
  if (show && box::Quiet()) return;
  if (show && g.barsBehind) ShowBars();
  ShowWindow(g.window, show ? SW_SHOW : SW_HIDE);
  if (show) UpdateWindow(g.window);
}

void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize) {
  if (!g.status) return;
  const bool rtl = IsRightToLeft(charset);
  SetWindowLongA(g.status, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  SetWindowLongA(g.status, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  UniqueGdi font(CreateFontA(-PointsToPixels(fontSize), 0, 0, 0, FW_NORMAL, 0, 0, 0, DWORD(charset), 0, 0, 0, 0,
                             fontName.c_str()));
  if (font) {
    SendMessageA(g.status, WM_SETFONT, WPARAM(font.get()), TRUE);
    g.statusFont = std::move(font);  // the old font goes once the new one is in use
  }
  g.statusText = text;
  SetStatusLine(text);
}

// The bars, and a transfer's amount and rate after the status line.
void Progress(host::ProgressKind kind, int high, int step, int position, const std::string& detail) {
  if (kind == host::kProgressStart) {
    g.bars.Start(high, step, position);
    SendMessageA(g.mainBar, PBM_SETRANGE, 0, LPARAM(high) << 16);
    SendMessageA(g.mainBar, PBM_SETPOS, WPARAM(position), 0);
    SendMessageA(g.mainBar, PBM_SETSTEP, WPARAM(step), 0);
    SendMessageA(g.activityBar, PBM_SETRANGE, 0, 0x50000);
    SendMessageA(g.activityBar, PBM_SETPOS, 0, 0);
    SendMessageA(g.activityBar, PBM_SETSTEP, 1, 0);
    g.barsBehind = false;
    g.barsShownAt = TickMs();
    // A new transfer or extraction: the line stands alone until it reports.
    g.detailShownAt = 0;
    SetStatusLine(g.statusText);
  } else if (kind == host::kProgressStep) {
    // Each step moves the bars as the controls' own step would; the controls
    // see the result at once when they have not for a while, else when the
    // bar timer fires at the next serving of messages.
    g.bars.Step();
    g.barsBehind = true;
    const int64_t now = TickMs();
    if (now - g.barsShownAt >= kBarIntervalMs) {
      ShowBars();
    } else if (!g.barTimer && g.window) {
      g.barTimer = SetTimer(g.window, kBarTimerId, kBarIntervalMs, nullptr) != 0;
    }
    if (!detail.empty() && (g.detailShownAt == 0 || now - g.detailShownAt >= kDetailIntervalMs)) {
      g.detailShownAt = now;
      SetStatusLine(g.statusText + "   " + detail);
    }
  }
}

// The stub window as the flows' host.
class StubWindowHost final : public host::Host {
 public:
  const TGFileInfo& OwnPackage() override { return stub::OwnPackage(); }
  const std::string& ExePath() override { return stub::ExePath(); }
  void* Window() override { return g.window; }
  void Show(bool show) override { ShowStubWindow(show); }
  // A quit sent straight to the window ends the run as surely as its
  // destruction: the setup folder is gone, so nothing new may start.
  bool Gone() override { return g.made && (!g.window || g.quit); }
  void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize) override {
    stub::SetStatusText(text, fontName, charset, fontSize);
  }
  void ShowActivityBar() override {
    if (g.activityBar) ShowWindow(g.activityBar, SW_SHOW);
  }
  void Progress(host::ProgressKind kind, int high, int step, int position, const std::string& detail) override {
    stub::Progress(kind, high, step, position, detail);
  }
  void Wait(int ms) override { WaitPumping(ms); }
  void EndLoop() override { EndMessageLoop(); }
  void EndWindow() override {
    if (g.window) PostMessageA(g.window, WM_DESTROY, 0, 0);
  }
  void NotifyOwner(uintptr_t wParam, intptr_t lParam) override { stub::NotifyOwner(wParam, lParam); }
};

}  // namespace

host::Host& WindowHost() {
  static StubWindowHost host;
  return host;
}

void SetInstanceClassName(const std::string& name) { g.className = name; }

bool CloseMainWindow() {
  TraceLog(".. CloseMainWindow() - Start");
  bool mayClose = IsDownloadAborted();
  if (!mayClose) SetDownloadAbort(true);
  TraceLog(".. CloseMainWindow() - End");
  return mayClose;
}

void DestroyMainWindow() {
  TraceLog(".. DestroyMainWindow() - Start");
  SetDownloadAbort(true);
  setup::RemoveSetupFolder();
  EndMessageLoop();
  TraceLog(".. DestroyMainWindow() - End");
}

bool WinMain(WindowRole& role) {
  g.role = &role;
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = StubWndProc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(inst, "MainIcon");
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = g.className.c_str();
  RegisterClassA(&wc);

  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - kWidth) / 2;
  const int top = work.top + (work.bottom - work.top - kHeight) / 2;

  const TGFileInfo& own = OwnPackage();
  const int charset = own.Charset();
  g.rightToLeft = IsRightToLeft(charset);
  const std::string title = own.Text("s0", "Ondrix Installation Suite");
  // Every box of this run speaks the package's language in its font.
  SetBoxFont(own.FontName(), own.FontSize(), charset);

  HWND hwnd = CreateWindowExA(0, g.className.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, left,
                              top, kWidth, kHeight, nullptr, nullptr, inst, nullptr);
  if (hwnd) {
    ShowWindow(hwnd, SW_HIDE);
    MSG m;
    while (!g.quit && GetMessageA(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    KillTimer(hwnd, kTimerId);
  } else {
    DebugPidLine(" ==== the stub window could not be created");
  }
  SetDownloadAbort(true);
  // Every transfer has ended: WinINet can go.
  UnloadWinInet();
  NotifyOwner(agent::kNotifyEnded, 0);
  g.window = nullptr;
  g.role = nullptr;
  return hwnd != nullptr;
}

}  // namespace stub
