// A clock for the flows' host tests: every look at it moves it on by a few
// milliseconds, so that paced work (extraction serving the window) runs
// its course without real time passing. Header-only.
#pragma once

#include "sys/clock.h"

struct FakeClock : sys::Clock {
  int64_t now = 0;
  int served = 0;
  int64_t NowMs() override { return now += 3; }
  void ServeMessagesIfDue() override { ++served; }
};
