#include "update/system_win.h"

#include <windows.h>

#include "env/files.h"
#include "env/macros.h"
#include "setup/setup_win.h"
#include "sys/system_win.h"
#include "update/testmode_win.h"
#include "util/handle_win.h"
#include "util/debug.h"
#include "util/process.h"
#include "util/random.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/unlinked_file_win.h"
#include "util/trace.h"

namespace update {

namespace {

// Whether a running process's program lies in folder (or below it): the
// table (GetProcessTable(true)) names programs by full path, in the long or
// the short (8.3) form in which they were started.
bool ProgramRunsIn(const std::string& folder, const std::string& processTable) {
  const std::string table = LowerCase(processTable);
  char buf[MAX_PATH * 2] = {};
  for (int form = 0; form < 2; ++form) {
    const DWORD n = form ? GetShortPathNameA(folder.c_str(), buf, sizeof buf)
                         : GetLongPathNameA(folder.c_str(), buf, sizeof buf);
    const std::string path = n > 0 && n < sizeof buf ? std::string(buf, n) : folder;
    if (table.find(LowerCase(path) + "\\") != std::string::npos) return true;
  }
  return false;
}

// The agent's own needs on Windows. Stateless: the window it runs under is
// handed to the calls that need it.
class WinAgentServices final : public AgentServices {
 public:
  bool DeveloperMode() override { return IsDeveloperMode(); }

  bool CheckTestMode(bool force) override { return update::CheckTestMode(force); }
  bool TestMode() override { return IsTestMode(); }
  std::string TestSource() override { return update::TestSource(); }

  bool QuietSwitch() override { return HasParam("/quiet"); }
  std::string HandedOnSwitches() override {
    std::string switches = HasParam("/quiet") ? " /quiet" : "";
    const std::string log = RunLogPath();
    if (!log.empty()) switches += " /log=\"" + log + "\"";
    return switches;
  }

  void SetInstallFolders(const std::string& targetDir, const std::string& sharedDir,
                         const std::string& auxiliaryDir) override {
    ::SetInstallFolders(targetDir, sharedDir, auxiliaryDir);
  }
  std::string ExpandPath(const std::string& path) override { return ExpandMacros(path, "\\", true, true); }

  bool RandomBytes(uint8_t* out, size_t count) override { return SystemRandomBytes(out, count); }
  std::string AtomText(uint16_t atom) override {
    char name[256];
    const UINT n = atom != 0 ? GlobalGetAtomNameA(atom, name, sizeof name) : 0;
    return std::string(name, n);
  }

  setup::EngineRun Install(setup::SetupRequest request, host::Host& host) override {
    request.folder = setup::GetSetupFolder(host.ExePath());
    const setup::EngineRun run = setup::Run(request, host);
    setup::RemoveSetupFolder();
    return run;
  }
  bool RemoveLeftSetupFolders(const std::string& exePath) override {
    // The names the setup service chooses from (setup_win.cpp GetSetupFolder),
    // and its lock: SETUP_n.lock beside the folder, open without write or
    // delete sharing (and deleted on close) while a live run holds it.
    const std::string base = setup::SetupFolderPath(GetTempDir(true), FileDosStamp(exePath));
    std::string table;
    bool left = false;
    for (int k = 0; k <= 99; ++k) {
      const std::string folder = k == 0 ? base : base + "_" + IntToStr(k);
      if (!FolderExists(folder)) continue;
      // Never through a link planted under the lock's name (util/unlinked_file_win.h).
      const UniqueFile lock = OpenUnlinked(folder + ".lock", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
      if (!lock) continue;  // a live run's: not left by anyone
      if (table.empty()) table = GetProcessTable(true);
      if (ProgramRunsIn(folder, table)) {
        left = true;
        continue;
      }
      DeleteFolderTree(folder, true);
      TraceLog("Removed " + folder + ", left by an ended installation");
      left = left || FolderExists(folder);
    }
    return !left;
  }
};

WinAgentServices gAgentServices;

}  // namespace

AgentSystem WindowsAgentSystem() {
  return AgentSystem{sys::gFiles,     sys::gClock, sys::gVerifier,  sys::gTransfers,
                     sys::gBoxes,     sys::gProcesses, gAgentServices};
}

}  // namespace update
