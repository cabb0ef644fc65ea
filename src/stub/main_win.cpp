// The program entry of stub.exe: everything happens in StubMain. The
// program has no exceptions; a failure of the run-time ends it through
// FatalFailure (util/fatal.h) with exit code 1603.
#include <windows.h>

#include "stub/stub.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return int(stub::StubMain()); }
