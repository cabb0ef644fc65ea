// Removable media for the flows' host tests: the force-prompt setting as
// the test sets it; ejections and AutoPlay suppression are recorded.
// Header-only.
#pragma once

#include <string>
#include <vector>

#include "sys/media.h"

struct FakeMedia : sys::Media {
  bool forcePrompt = false;
  std::vector<std::string> ejected;
  bool autoPlaySuppressed = false;
  bool ForcePrompt() override { return forcePrompt; }
  void Eject(const std::string& path) override { ejected.push_back(path); }
  void SuppressAutoPlay() override { autoPlaySuppressed = true; }
};
