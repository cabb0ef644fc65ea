// Waiting on the one thread without freezing its windows: every wait of the
// stub serves the thread's messages while it passes the time.
#pragma once

#include <cstdint>

// Removes and dispatches every message waiting in the thread's queue, then
// sleeps ms (a negative value sleeps 0).
void YieldX(int ms);

// Dispatches the messages already waiting for the thread, once, and
// returns at once (no sleep).
void ServeMessages();
// ServeMessages when kServeIntervalMs or more have passed since this last
// served them: what a transfer does between two reads. Under Wine each
// look at the queue is a round trip to the server; a look before every
// 8 KiB read cost a download more than half its speed, while a hundred
// looks a second keep the window as responsive.
void ServeMessagesIfDue();
constexpr int kServeIntervalMs = 10;

// Waits totalMs, calling YieldX with the slice (WaitSlice) at least once and
// until the millisecond clock (TickMs) has advanced by totalMs.
void WaitPumping(int totalMs, int sliceMs = 0);

// --- portable pieces, tested on the host

// The slice WaitPumping yields in: a slice of 0 (or below) becomes totalMs
// div 10 kept between 1 and 25 ms; a positive slice is used as given.
int WaitSlice(int totalMs, int sliceMs);

// The loop of WaitPumping over a clock and a yield: yield(WaitSlice(...))
// runs once, and again until now() has advanced by totalMs since the start.
// (A template rather than std::function: the stub pays for every byte.)
template <typename Now, typename Yield>
void RunWait(int totalMs, int sliceMs, Now now, Yield yield) {
  const int slice = WaitSlice(totalMs, sliceMs);
  const int64_t start = now();
  do {
    yield(slice);
  } while (now() - start < totalMs);
}
