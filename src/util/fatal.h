// The end of a run that cannot go on. The Windows programs are built
// without exceptions (their tables and the unwinder cost more than a third
// of the stub), so failures are results everywhere; what is left is the
// run-time's own: memory exhausted, or a library precondition broken (a
// substring past the end). Those end here: one line on the debug channel,
// the cleanup the program registered (the setup folder goes), and the
// process ends with exit code 1603, a failure to any deployment tool.
#pragma once

// A cleanup to run before the process ends; it must not rely on much
// memory. Runs once: a failure inside it ends the process at once.
using FatalCleanup = void (*)();
void SetFatalCleanup(FatalCleanup cleanup);

[[noreturn]] void FatalFailure(const char* what);

constexpr unsigned kFatalExitCode = 1603;
