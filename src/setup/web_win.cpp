#include "setup/web_win.h"

#include "package/reader.h"
#include "util/debug.h"

namespace setup {

EngineRun RunWebStub(const TGFileInfo&, const SetupRequest&, SetupUi&) {
  DebugPidLine(" ==== web-download variant --- chosen; not available in this build");
  EngineRun run;
  run.exitCode = kExitFailed;
  return run;
}

}  // namespace setup
