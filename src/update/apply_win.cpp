// Applying a release is not built yet: a check that finds one says so in
// its trace and changes nothing.
#include "update/apply_win.h"

#include <string>

#include "util/debug.h"
#include "util/trace.h"

namespace update {

namespace {

void NotYet(const char* what) {
  DebugPidLine(std::string(" ==== ") + what + " --- chosen; not available in this build");
  TraceLog(std::string(what) + " --- not available in this build");
}

}  // namespace

bool PerformAutoUpdate() {
  NotYet("PerformAutoUpdate()");
  return false;
}

void PerformAutoInform() { NotYet("PerformAutoInform()"); }

void ReStartAutoUpdateExe() { NotYet("ReStartAutoUpdateExe()"); }

}  // namespace update
