// Process-wide state of one start of the stub and its entry procedures.
#pragma once

#include <string>

#include "package/reader.h"

class NamedMutex;

namespace stub {

// The reader of the running executable's own package; lives from the start
// of StubMain to its end. Other modules read it through this accessor.
const TGFileInfo& OwnPackage();
// The agent flag (the trailer's agent marker, read once at start-up).
bool IsAgentRun();
// The running executable's full path and file name.
const std::string& ExePath();
std::string ExeFileName();

// The exit code the process ends with: 0 unless a flow stores another.
void SetExitCode(unsigned code);
unsigned ExitCode();

// The whole life of the process; returns the stored exit code.
unsigned StubMain();
// The run-mode decision and its dispatch.
void DoRunStubWin();
// Forwards /STOP=, /WM_MSG=, /TEST= and /TRANSIENTx= to the running X_ agent.
bool HandleParamOK(bool xWasRunning);

// Takes the X_ lock of the agent whose X_ window has class xClass, waiting
// up to ms for it. True when this process may go on as the one that holds
// it: it took the lock, or the lock is held by a process that is no agent
// of this product (no X_ window showed within a few seconds: an X_ agent
// makes its window right after it takes the lock), which the trace says.
// False when another X_ agent of this product holds it.
bool TakeXLock(NamedMutex& lock, const std::string& xClass, uint32_t ms);

}  // namespace stub
