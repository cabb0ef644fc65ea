// Test mode: a tester tries a release on one machine before publishing it.
// For the day the tester names (per user, in the registry) the agent takes
// its files from a local folder instead of the server and checks every
// five seconds; the day over, it switches itself off.
#pragma once

#include <string>

namespace update {

// Reads HKCU\Software\Brelmoor\Ondrix\AutoUpdate (TestMode, TestModeDate,
// TestModeURL) when forced, or when more than 30 s have passed since the
// previous call; every call counts as the previous one. The flag.
bool CheckTestMode(bool force);
bool IsTestMode();
// TestModeURL as last read: the folder the files come from in test mode.
const std::string& TestSource();

}  // namespace update
