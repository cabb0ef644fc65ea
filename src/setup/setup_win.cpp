// The setup run's Windows side: the setup folder (one per run, held, made
// with a protected access list when elevated), the folder on another drive,
// and the stub's system of Win32 adapters, over which it runs the portable
// flows (flow_steps.h): the setup run and the web stub.
#include <windows.h>

#include <memory>
#include <string>

#include "env/files.h"
#include "env/protected_win.h"
#include "package/reader.h"
#include "setup/flow.h"
#include "setup/flow_steps.h"
#include "setup/setup.h"
#include "setup/setup_folder_win.h"
#include "setup/setup_win.h"
#include "setup/web_win.h"
#include "sys/system_win.h"
#include "util/debug.h"
#include "util/elevation.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/unlinked_file_win.h"

namespace setup {

namespace {

// ---- the setup folder: one per run, held by a lock file beside it ----------

struct SetupFolder {
  std::string path;    // empty when no folder could be held
  bool tried = false;  // GetSetupFolder has chosen (or failed to) in this run
  bool made = false;
  UniqueFile lock;  // open without delete sharing while this run uses the folder
  UniqueFile hold;  // the folder itself: no one can rename or remove it meanwhile
};
SetupFolder g_setup;

// Opens the lock file of a folder; it goes away with the handle (and so
// with a crashed run's process). Taking it is the test: it fails while
// another live run holds the same lock, because that run shares neither
// writing nor deleting. An elevated run makes the lock new and never
// through a link: any process of the user may have put a file or a link
// under that name in the temp folder (a link is refused either way).
UniqueFile TakeLock(const std::string& folder, bool elevated) {
  return OpenUnlinked(folder + ".lock", GENERIC_WRITE, FILE_SHARE_READ, elevated ? CREATE_NEW : CREATE_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
}

// A folder of this run: with protect made now with the protected access
// list (an existing one is never taken), else emptied of what an earlier
// run left (one that cannot be emptied is not taken) or made. Held on
// success; *existed tells that the name was taken by something else.
UniqueFile MakeRunFolder(const std::string& folder, bool protect, bool* existed, std::string* madeWith) {
  *existed = false;
  if (protect) {
    std::string error;
    UniqueFile hold = CreateHeldFolder(folder, true, existed, &error, madeWith);
    if (!hold && !*existed) DebugPidLine(" ==== " + folder + " cannot be made: " + error);
    return hold;
  }
  if (FolderExists(folder)) DeleteFolderTree(folder, true);
  // Something in it is still in use: it belongs to someone else.
  if (FolderExists(folder)) {
    *existed = true;
    return UniqueFile();
  }
  return ForceFolders(folder) ? HoldFolder(folder) : UniqueFile();
}

// ---- the alternative drive -------------------------------------------------

struct AltDrive {
  bool probed = false;
  std::string base;    // e.g. C:\TEMP; empty when the temp drive stays
  std::string folder;  // made by GetAltSetupFolder in this run
  UniqueFile hold;     // that folder, held while this run uses it
};
AltDrive g_alt;

}  // namespace

// ---- folders ---------------------------------------------------------------

HeldSetupFolder TakeSetupFolder(const std::string& base, bool protect) {
  HeldSetupFolder result;
  // The lock is taken before the folder is touched, so two runs started
  // together cannot both settle on one folder.
  for (int k = 0; k <= 99; ++k) {
    const std::string candidate = k == 0 ? base : base + "_" + IntToStr(k);
    UniqueFile lock = TakeLock(candidate, protect);
    if (!lock) continue;
    bool existed = false;
    UniqueFile hold = MakeRunFolder(candidate, protect, &existed, &result.madeWith);
    if (hold) {
      result.path = candidate;
      result.lock = std::move(lock);
      result.hold = std::move(hold);
      return result;
    }
    if (!existed) break;  // the temp folder itself refuses new folders
  }
  return result;
}

std::string GetSetupFolder(const std::string& exePath) {
  // A folder left by an earlier installation of this run, because a file in
  // it was still in use, goes first; the next one gets a folder of its own.
  if (g_setup.tried && g_setup.made && !g_setup.hold) RemoveSetupFolder();
  if (g_setup.tried) return g_setup.path;
  g_setup.tried = true;
  const std::string temp = GetTempDir(true);
  if (temp.empty()) {
    // Without it the name would fall to the root of the current drive.
    DebugPidLine(" ==== the temp folder is unknown: no setup folder");
    return g_setup.path;
  }
  const std::string base = SetupFolderPath(temp, FileDosStamp(exePath));
  ForceFolders(temp);
  // Elevated, the folder is made by this run and no one else can write in
  // it: its engine runs with administrator rights.
  HeldSetupFolder folder = TakeSetupFolder(base, ProcessIsElevated());
  if (folder.path.empty()) {
    DebugPidLine(" ==== no setup folder is free under " + base);
    return g_setup.path;
  }
  g_setup.path = folder.path;
  g_setup.lock = std::move(folder.lock);
  g_setup.hold = std::move(folder.hold);
  g_setup.made = true;
  DebugPidLine(" ==== setup folder " + g_setup.path + (folder.madeWith.empty() ? "" : " made with " + folder.madeWith));
  return g_setup.path;
}

void RemoveSetupFolder() {
  if (!g_setup.made) return;
  g_setup.hold.reset();  // the folder itself can go now
  DeleteFolderTree(g_setup.path, true);
  // A file still in use (the engine runs on after the window has gone)
  // keeps the folder: it stays this run's, to be removed again later.
  if (FolderExists(g_setup.path)) return;
  // Once the lock is given up another run may take the name: this run
  // must not remove that folder later. A later installation of this run
  // (the agent's next update) chooses and takes a folder anew.
  g_setup.made = false;
  g_setup.lock.reset();
  g_setup.tried = false;
  g_setup.path.clear();
}

void ReleaseSetupFolderLock() {
  g_setup.lock.reset();
  g_setup.hold.reset();
  g_setup.made = false;  // the copy's now: this run removes it no more
}

bool FindAltTempDrive() {
  if (g_alt.probed) return !g_alt.base.empty();
  g_alt.probed = true;
  const bool protect = ProcessIsElevated();
  double free[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const char letter = char('C' + i);
    const std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED) continue;
    std::string probe = root + "TEMP";
    if (FolderExists(probe)) probe = root + "TEMP\\TEMP" + RandomRangeText(10000, 100000);
    // Elevated, the probe is a folder of this run's own, like the setup
    // folder: the root of a drive lets every user make folders.
    bool existed = false;
    std::string madeWith;
    UniqueFile hold = MakeRunFolder(probe, protect, &existed, &madeWith);
    if (!hold) continue;
    SaveFile(probe + "\\~aa.tmp", "aa", 0, false);
    if (pkg::FileExists(probe + "\\~aa.tmp")) free[i] = FreeSpace(probe);
    hold.reset();
    DeleteFolderTree(probe, true);
  }
  const std::string temp = GetTempDir(true);
  const char best = ChooseAltDrive(temp.empty() ? 'C' : temp[0], free);
  if (best != 0) {
    g_alt.base = std::string(1, best) + ":\\TEMP";
    if (FolderExists(g_alt.base)) g_alt.base += "\\TEMP";
  }
  DebugPidLine(" ==== AltTempDrive=" + (g_alt.base.empty() ? std::string("none") : g_alt.base));
  return !g_alt.base.empty();
}

std::string GetAltSetupFolder() {
  if (!g_alt.folder.empty() || g_alt.base.empty()) return g_alt.folder;
  const bool protect = ProcessIsElevated();
  // A name that is taken (or, unelevated, cannot be emptied) is passed over
  // for another random one.
  for (int tries = 0; tries < 10 && g_alt.folder.empty(); ++tries) {
    const std::string candidate = g_alt.base + "_" + RandomRangeText(10000, 100000);
    bool existed = false;
    std::string madeWith;
    g_alt.hold = MakeRunFolder(candidate, protect, &existed, &madeWith);
    if (g_alt.hold) {
      g_alt.folder = candidate;
      DebugPidLine(" ==== setup folder " + candidate + (madeWith.empty() ? "" : " made with " + madeWith));
    } else if (!existed) {
      break;
    }
  }
  return g_alt.folder;
}

void RemoveAltSetupFolder() {
  if (g_alt.folder.empty()) return;
  g_alt.hold.reset();
  DeleteFolderTree(g_alt.folder, true);
  g_alt.folder.clear();
}

namespace {

class StubPlaces final : public Places {
 public:
  std::string TempDir() override { return GetTempDir(true); }
  std::string ExeDir() override { return GetExeDir(true); }
  bool FindAltTempDrive() override { return setup::FindAltTempDrive(); }
  std::string AltSetupFolder() override { return GetAltSetupFolder(); }
  void RemoveAltSetupFolder() override { setup::RemoveAltSetupFolder(); }
};

// The stub's system: the final adapters themselves (and constant), so that
// every call of the flows' steps is a direct one.
struct WinSystem {
  sys::WinFiles& files;
  sys::WinBoxes& boxes;
  sys::WinClock& clock;
  sys::WinProcesses& processes;
  sys::WinMedia& media;
  sys::WinTransfers& transfers;
  sys::WinVerifier& verifier;
  StubPlaces& places;
};
StubPlaces g_places;
const WinSystem kStub{sys::gFiles, sys::gBoxes,     sys::gClock,    sys::gProcesses,
                      sys::gMedia, sys::gTransfers, sys::gVerifier, g_places};

}  // namespace

EngineRun Run(const SetupRequest& request, host::Host& host) { return steps::RunSetupOver(request, kStub, host); }

EngineRun RunWebStub(const TGFileInfo& own, const SetupRequest& base, host::Host& host) {
  return steps::RunWebOver(own, base, kStub, host);
}

}  // namespace setup
