// TProgBar forwards to its routine and serves the thread's messages around
// every notification.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/bars.h"
#include "stub/window.h"
#include "ui/progress.h"

namespace {

struct Call {
  int kind, low, high;
  std::string text;
  int step, position;
  int servedBefore;  // messages the window had received when the routine ran
  bool operator==(const Call& o) const {
    return kind == o.kind && low == o.low && high == o.high && text == o.text && step == o.step &&
           position == o.position && servedBefore == o.servedBefore;
  }
};

std::vector<Call> g_calls;
int g_served = 0;

void Record(int kind, int low, int high, const std::string& text, int step, int position) {
  g_calls.push_back({kind, low, high, text, step, position, g_served});
}

LRESULT CALLBACK CountProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) ++g_served;
  return DefWindowProcA(w, m, wp, lp);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_served = 0;
    // Messages are served at most every 10 ms: a test that served them just
    // before must not decide what this one sees.
    Sleep(30);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ProgressTestCounter";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    UnregisterClassA("ProgressTestCounter", GetModuleHandleA(nullptr));
  }
  void Post() { PostMessageA(window_, WM_APP, 0, 0); }
  HWND window_ = nullptr;
};

TEST_F(ProgressTest, StartAndStepReachTheRoutineWithMessagesServedAround) {
  TProgBar bar(Record);
  Post();
  bar.Start(1, 11);
  Post();
  bar.Step("12.5 KB/s");
  Post();
  bar.SetName("update.exe");  // serves, does not call the routine
  const std::vector<Call> expected = {{0, 0, 11, "", 1, 1, 1}, {1, 0, 0, "12.5 KB/s", 0, 0, 2}};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(g_served, 3);
}

TEST(ProgressBar, TheProcessWideObjectIsMadeOnceWithTheStubWindowsRoutine) {
  TProgBar& first = EnsureProgressBar();
  TProgBar& second = EnsureProgressBar();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.Routine(), &stub::StubProgress);
}

// The stub window shows its bars from a model of the control's own step;
// the model must move exactly as a real control does.
TEST(StubBars, TheModelMovesAsTheRealControl) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 392, 13, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(bar, nullptr);
  const int cases[][3] = {{11, 1, 1}, {3, 2, 1}, {10, 7, 0}, {10, 25, 0}, {0, 1, 0}, {5, 1, 9}, {0x10003, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
    stub::BarModel model;
    model.Start(c[0], c[1], c[2]);
    SendMessageA(bar, PBM_SETRANGE, 0, LPARAM(c[0]) << 16);
    SendMessageA(bar, PBM_SETPOS, WPARAM(c[2]), 0);
    SendMessageA(bar, PBM_SETSTEP, WPARAM(c[1]), 0);
    EXPECT_EQ(model.main(), int(SendMessageA(bar, PBM_GETPOS, 0, 0)));
    for (int i = 0; i < 25; ++i) {
      model.Step();
      SendMessageA(bar, PBM_STEPIT, 0, 0);
      ASSERT_EQ(model.main(), int(SendMessageA(bar, PBM_GETPOS, 0, 0))) << "after step " << i + 1;
    }
  }
  DestroyWindow(bar);
}

}  // namespace
