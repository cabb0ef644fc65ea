// TProgBar forwards to its host's bars and serves the thread's messages
// around every notification.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/bars.h"
#include "ui/progress.h"
#include "../fakes/recording_host.h"

namespace {

int g_served = 0;

// Records each call with the number of messages served before it.
struct CountingHost : RecordingHost {
  std::vector<std::string> calls;
  void Progress(host::ProgressKind kind, int high, int step, int position, const std::string& detail) override {
    calls.push_back(std::to_string(kind) + " " + std::to_string(high) + " " + std::to_string(step) + " " +
                    std::to_string(position) + " '" + detail + "' served " + std::to_string(g_served));
  }
};

LRESULT CALLBACK CountProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) ++g_served;
  return DefWindowProcA(w, m, wp, lp);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

TEST_F(ProgressTest, StartAndStepReachTheHostsBarsWithMessagesServedAround) {
  CountingHost host;
  TProgBar bar(host);
  Post();
  bar.Start(1, 11);
  Post();
  bar.Step("12.5 KB/s");
  Post();
  bar.SetName("update.exe");  // serves, does not reach the bars
  const std::vector<std::string> expected = {"0 11 1 1 '' served 1", "1 0 0 0 '12.5 KB/s' served 2"};
  EXPECT_EQ(host.calls, expected);
  EXPECT_EQ(g_served, 3);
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
