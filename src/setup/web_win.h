// The web stub: a setup executable whose package names the real package on
// a web server. It fetches that package (or takes it from beside itself),
// proves by the web token that it belongs to the same product, and installs
// it through the setup service. The steps are portable (web_flow.cpp).
#pragma once

#include "setup/setup_win.h"

class TGFileInfo;

namespace setup {

// Runs the web stub of the own package `own`. `base` carries the run's
// setup folder, agent name, foreground flag, arguments and origin; its
// package path is chosen here. The result's exit code follows the table of
// docs/exit-codes.md.
EngineRun RunWebStub(const TGFileInfo& own, const SetupRequest& base, host::Host& host);

}  // namespace setup
