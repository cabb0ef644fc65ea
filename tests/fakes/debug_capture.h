// The debug channel of one test, collected: a DebugChannelCapture sends
// every piece the code under test writes into CapturedDebug() from its
// construction (which empties it) until it goes.
#pragma once

#include <string>

#include "util/debug.h"

inline std::string& CapturedDebug() {
  static std::string text;
  return text;
}

class DebugChannelCapture {
 public:
  DebugChannelCapture() {
    CapturedDebug().clear();
    SetDebugSinkForTests([](const std::string& piece) { CapturedDebug() += piece; });
  }
  ~DebugChannelCapture() { SetDebugSinkForTests(nullptr); }
  DebugChannelCapture(const DebugChannelCapture&) = delete;
  DebugChannelCapture& operator=(const DebugChannelCapture&) = delete;
};
