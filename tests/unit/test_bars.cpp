#include "stub/bars.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> MainAfterSteps(int high, int step, int position, int steps) {
  stub::BarModel bars;
  bars.Start(high, step, position);
  std::vector<int> seen;
  for (int i = 0; i < steps; ++i) {
    bars.Step();
    seen.push_back(bars.main());
  }
  return seen;
}

// The positions a progress control shows after each of its own steps,
// read off the real control.
TEST(StubBars, StepsMoveTheMainBarAsTheControlsOwnStepDoes) {
  struct Case {
    int high, step, position;
    std::vector<int> seen;
  };
  const Case cases[] = {
      {11, 1, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1}},  // ten steps fill it, the next starts over
      {3, 2, 1, {3, 2, 1, 3, 2, 1}},
      {10, 7, 0, {7, 4, 1, 8}},
      {10, 25, 0, {5, 0}},  // a step longer than the range
      {0, 1, 0, {0, 0, 0}},  // no range: the bar stays empty
      {5, 1, 9, {1, 2}},     // a start past the end is held at the end
      {0x10003, 1, 0, {1, 2, 3, 1}},  // the control keeps the low 16 bits of the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.seen, MainAfterSteps(c.high, c.step, c.position, int(c.seen.size())))
        << c.high << " " << c.step << " " << c.position;
  }
}

TEST(StubBars, TheActivityBarCyclesAndRestartsWithTheMainBar) {
  stub::BarModel bars;
  bars.Start(100, 1, 0);
  std::vector<int> seen;
  for (int i = 0; i < 8; ++i) {
    bars.Step();
    seen.push_back(bars.activity());
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 0, 1, 2}), seen);
  bars.Start(100, 1, 0);
  EXPECT_EQ(0, bars.activity());
}

}  // namespace
