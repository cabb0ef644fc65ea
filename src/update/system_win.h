// The agent's system on Windows: Win32 files and INI functions, WinINet
// transfers with the window's bars, CNG signature checks, the markup boxes,
// the product's process, the setup service and the inform dialog.
#pragma once

#include <memory>

#include "host/host.h"
#include "update/system.h"

namespace update {

std::unique_ptr<AgentSystem> MakeWindowsAgentSystem(host::Host& host);

}  // namespace update
