// A clock for the flows' host tests: every look at it moves it on by a few
// milliseconds, so that paced work (extraction serving the window) runs
// its course without real time passing. The time of day stands where
// the test puts it. Header-only.
#pragma once

#include "sys/clock.h"

struct FakeClock : sys::Clock {
  int64_t now = 0;
  int served = 0;
  int64_t seconds = 0;  // the time of day, in the agent's "Seconds"
  int64_t utc = 0;      // and by the UTC clock; both stand still
  int64_t NowMs() override { return now += 3; }
  void ServeMessagesIfDue() override { ++served; }
  int64_t NowSeconds() override { return seconds; }
  int64_t NowUtc() override { return utc; }
};
