// The setup launch flow on Windows: the setup folder, the temp-space check
// and the drive choice, extraction with the progress window, the engine's
// start and the wait for it and its dialogs, the clean-up.
#include <windows.h>

#include <memory>
#include <string>

#include "env/files.h"
#include "env/protected_win.h"
#include "package/extract.h"
#include "package/reader.h"
#include "setup/extract_host_win.h"
#include "setup/setup.h"
#include "setup/setup_folder_win.h"
#include "setup/setup_win.h"
#include "ui/markup.h"
#include "ui/wrappers.h"
#include "util/debug.h"
#include "util/elevation.h"
#include "util/handle_win.h"
#include "util/launch_win.h"
#include "util/ini.h"
#include "util/registry.h"
#include "util/process.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace setup {

namespace {

bool FolderExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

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
// under that name in the temp folder.
UniqueFile TakeLock(const std::string& folder, bool elevated) {
  return UniqueFile(CreateFileA((folder + ".lock").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                elevated ? CREATE_NEW : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                                    (elevated ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                nullptr));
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

// ---- the engine ------------------------------------------------------------

// Waits, serving messages in slices of 500 ms, until the process has ended.
// The process handle tells, not the exit code: an engine may well exit with
// 259, which reads as "still active".
void WaitEngineExit(HANDLE process) {
  if (!process) return;
  do {
    WaitPumping(500);
  } while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT);
}

// The product shortcuts the agent's .original file names; an ordinary setup
// passes no agent files and never reads them (files beside a downloaded
// setup.exe are not to be trusted).
struct Shortcuts {
  std::string startUp, checkForUpdate;
};

Shortcuts ReadShortcuts(const SetupRequest& rq) {
  Shortcuts s;
  if (rq.originalFile.empty() || !pkg::FileExists(rq.originalFile)) return s;
  s.startUp = ReadIniString(rq.originalFile, "UnInstall", "StartUpLink", "");
  s.checkForUpdate = ReadIniString(rq.originalFile, "UnInstall", "CheckforNewUpdateLink", "");
  return s;
}

void RemoveShortcuts(const SetupRequest& rq, const Shortcuts& s) {
  if (rq.infoFile.empty()) return;
  if (ReadIniInt(rq.infoFile, "NewSetup", "RemoveStartUpShortcut", 0) == 1 && !s.startUp.empty() &&
      pkg::FileExists(s.startUp))
    DeleteFileA(s.startUp.c_str());
  if (ReadIniInt(rq.infoFile, "NewSetup", "RemoveCheckForNewUpdateShortcut", 0) == 1 && !s.checkForUpdate.empty() &&
      pkg::FileExists(s.checkForUpdate))
    DeleteFileA(s.checkForUpdate.c_str());
}

// `package` is the package held since before its check; it is let go once
// the engine has started (or could not be).
EngineRun LaunchEngine(const SetupRequest& rq, const std::string& folder, const std::string& launchName,
                       const TGFileInfo& r, host::Host& host, std::unique_ptr<pkg::ByteSource>& package) {
  EngineRun run;
  const std::string token = LaunchToken(GetCurrentThreadId());
  const std::string command = EngineCommand(folder, launchName, EngineArguments(rq.arguments, box::Quiet()), token,
                                            rq.originExe, rq.autoUpdateProg);
  const Shortcuts shortcuts = ReadShortcuts(rq);
  DebugPidLine(" ==== WinExec(Engine.exe) >>" + command + "<<");
  const std::string atomName = AtomName(token);
  GlobalAddAtomA(atomName.c_str());
  StartOptions start;
  start.show = rq.foreground ? SW_SHOW : SW_HIDE;
  std::string error;
  const UniqueHandle process = StartProcess(command, start, &error);
  package.reset();
  host.Show(false);
  if (!process) {
    DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    // Otherwise the user would see the progress window vanish and nothing
    // follow; a quiet run logs the box.
    if (rq.foreground || box::Quiet())
      ShowPackageError(r, EngineProgram(folder, launchName) + "<P><P>Unable to start the setup program!<P><P>" + error);
  }
  WaitPumping(1000);
  WaitEngineExit(process.get());
  DWORD code = 0;
  run.engineStarted = bool(process);
  if (process && GetExitCodeProcess(process.get(), &code)) run.exitCode = code;
  if (!process) run.exitCode = kExitFailed;
  if (process) DebugPidLine(" ==== the engine ended, exit code " + std::to_string(run.exitCode));
  WaitWindowGone(EngineDialogClass(token), "");
  WaitPumping(1000);
  const ATOM atom = GlobalFindAtomA(atomName.c_str());
  run.engineDone = atom == 0;
  if (atom != 0) GlobalDeleteAtom(atom);
  if (run.engineDone) RemoveShortcuts(rq, shortcuts);
  return run;
}

}  // namespace

// ---- folders ---------------------------------------------------------------

HeldSetupFolder TakeSetupFolder(const std::string& base, bool protect) {
  HeldSetupFolder result;
  // The lock is taken before the folder is touched, so two runs started
  // together cannot both settle on one folder.
  for (int k = 0; k <= 99; ++k) {
    const std::string candidate = k == 0 ? base : base + "_" + std::to_string(k);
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

bool TempSpaceOK(const std::string& folder, const TGFileInfo& r) {
  return r.RequiredSpace(folder) < FreeSpace(folder) && FolderExists(folder);
}

bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& r) {
  const std::string drive = folder.empty() ? "" : UpperCase(folder.substr(0, 1)) + ":";
  const SpaceTexts texts{
      r.Text("s2", "Ondrix will extract files to your Temp Drive (<DRIVE>)<P>"),
      r.Text("s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>"),
      r.Text("s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>"),
      r.Text("s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>"),
      r.Text("s6", "<P>Continue with Setup?<P>"),
  };
  const double required = r.RequiredSpace(folder), free = FreeSpace(folder);
  const std::string text = TempSpaceQuestion(texts, r.ConfirmExtraction(), drive, required, free);
  if (text.empty()) return true;
  // A quiet run goes on where the package only asks for a confirmation; it
  // declines when the drive is short of space rather than fill it.
  return AskYesNo(0, text, r.Text("Confirm", "Confirm"), 0, r.Charset(), r.Text("BtnText", box::kDefaultButtonTexts),
                  required < free);
}

bool SpanForcePrompt() {
  return ReadRegString("HKEY_CURRENT_USER\\Software\\Brelmoor\\Ondrix\\SpanDisk", "ForcePrompt", "0") == "1";
}

void ShowPackageError(const TGFileInfo& r, const std::string& text) {
  ShowError(0, text, r.Text("Error", "Error"), r.Charset(), r.Text("BtnText", box::kDefaultButtonTexts));
}

std::string BadPackageText(const TGFileInfo& r, const std::string& reason) {
  std::string text = r.Text("s7", "Bad CRC!<P>This indicates that your setup file might be corrupted...");
  if (!reason.empty()) text += "<P><P>" + reason;
  return text;
}

EngineRun Run(const SetupRequest& given, host::Host& host) {
  EngineRun run;
  // A quiet run shows no window, as with /hide; its questions are answered
  // by the box layer without being shown (the temp-space question included).
  const bool quiet = box::Quiet();
  SetupRequest rq = given;
  if (quiet) rq.foreground = false;
  // The package is held from before its check until its engine has
  // started: no other process can change it in between (extraction holds
  // each part file itself as well). A spanned package is let go at once, so
  // that its first medium can be taken out for the next.
  std::unique_ptr<pkg::ByteSource> package = pkg::OpenHeldFileSource(rq.packagePath);
  const TGFileInfo r = package ? TGFileInfo(*package) : TGFileInfo(rq.packagePath);
  if (r.Continues()) package.reset();
  if (r.ShowActivityBar()) host.ShowActivityBar();
  host.SetStatusText(r.Text("s1", "Extracting Files..."), r.FontName(), r.Charset(), r.FontSize());
  std::string folder = rq.folder;
  if (!TempSpaceOK(folder, r) && FindAltTempDrive()) folder = GetAltSetupFolder();
  DebugLine(std::string("========= ForegroundOp=") + BoolText(rq.foreground) + " ==========");

  if (folder.empty()) {
    // Every setup folder name is held by another run of this file.
    ShowPackageError(r, GetTempDir(true) + "<P><P>Unable to create Directory!");
    run.exitCode = kExitFailed;
    return run;
  }
  const bool carryOn = (!rq.foreground && !quiet) || ConfirmTempSpace(folder, r);
  if (!carryOn) {
    run.exitCode = kExitCancelled;
  } else {
    pkg::ExtractRequest extract;
    extract.packagePath = rq.packagePath;
    extract.targetFolder = folder;
    extract.agentName = rq.agentName;
    extract.forcePrompt = SpanForcePrompt();
    extract.promptText = r.Text("s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue");
    extract.bindToToken = rq.bindToToken;
    extract.productToken = rq.productToken;
    if (rq.foreground) host.Show(true);
    WaitPumping(1000);
    std::unique_ptr<pkg::ExtractHost> extractHost = MakeExtractHost(r, host);
    pkg::ExtractResult x;
    if (host.Gone()) {
      x.outcome = pkg::ExtractOutcome::Stopped;
    } else {
      x = pkg::ExtractPackage(extract, *extractHost);
      WaitPumping(1000);
    }
    if (x.outcome == pkg::ExtractOutcome::Damaged) {
      DebugPidLine(" ==== damaged package: " + x.damage);
      ShowPackageError(r, BadPackageText(r, x.damage));
      run.exitCode = kExitDamaged;
    } else if (x.outcome != pkg::ExtractOutcome::Done || host.Gone()) {
      run.exitCode = kExitCancelled;
    } else if (x.saveFailures > 0) {
      run.exitCode = kExitFailed;  // the save-failure box has told the user
    } else if (x.launchName.empty()) {
      ShowPackageError(r, BadPackageText(r, "The package names no program to start."));
      run.exitCode = kExitDamaged;
    } else {
      run = LaunchEngine(rq, folder, x.launchName, r, host, package);
    }
  }
  RemoveAltSetupFolder();
  return run;
}

}  // namespace setup
