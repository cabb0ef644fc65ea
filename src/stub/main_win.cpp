// The program entry of stub.exe: everything happens in StubMain. The
// program has no exceptions; a failure of the run-time ends it through
// FatalFailure (util/fatal.h) with exit code 1603.
//
// The stub is linked without the run-time's start-up code (-nostartfiles):
// this function is the image's entry point (the name the linker takes for
// a GUI program) and does the part of that code the stub needs; the rest
// cost about 6 KB. msvcrt.dll initialises itself when the loader loads it,
// before this runs. What the start-up code did besides, and why the stub
// does without it (docs/debugging.md says it for the reader):
// - no thread-local variables: the image has no TLS directory and no TLS
//   callbacks;
// - no pseudo-relocations (the linker's list of them was empty), so no
//   relocator;
// - no argc/argv/WinMain arguments: the command line is read with
//   GetCommandLineA;
// - no unhandled-exception filter: the run-time's filter only forwarded to
//   signal handlers, and the stub installs none, so a crash ends as it did;
// - no _matherr hook and no stdio modes: the stub uses neither.
#include <cstdlib>

#include "stub/stub.h"

extern "C" {

// msvcrt.dll: the kind of program, which decides how the run-time reports
// its own fatal errors (a box for a GUI program, as before).
void __cdecl __set_app_type(int type);
// libmingw32: runs the static constructors once and registers their
// destructors with atexit.
void __main();

// The start-up code carried atexit, which the stub's static constructors
// and __main call to register the static objects' destructors. The stub
// registers none: every one of them only frees memory or closes a handle
// (strings, files, GDI objects, the package's file table), which the end
// of the process does anyway, and nothing of the stub's state needs them
// (logs and files are written through and closed where they are used).
// Without the list, link-time optimisation drops the calls and the
// destructor stubs: about 0.6 KB.
int __cdecl atexit(void(__cdecl*)()) { return 0; }

// Kept and visible through link-time optimisation: only the linker refers
// to it, as the entry point.
[[noreturn]] __attribute__((used, externally_visible)) void WinMainCRTStartup() {
  constexpr int kGuiApp = 2;
  __set_app_type(kGuiApp);
  // The floating-point unit as the run-time's start-up left it: fninit
  // (64-bit precision, every exception masked), not the system's default.
  __asm__ volatile("fninit");
  __main();
  // exit, not ExitProcess: msvcrt's own exit list (its streams) still
  // runs at the end, as it did after WinMain.
  std::exit(int(stub::StubMain()));
}

}  // extern "C"
