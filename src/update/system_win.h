// The agent's system on Windows: the Win32 adapters of src/sys (files and
// INI functions, the clock, CNG checks, WinINet transfers, the markup boxes
// and the inform dialog, the product's process) and the agent's own needs
// (test mode, its switches, macros, random bytes, atoms, the setup service).
#pragma once

#include "update/system.h"

namespace update {

AgentSystem WindowsAgentSystem();

}  // namespace update
