// The setup launch flow as a service: extract a package into a folder, start
// its engine and wait for it and its dialogs. Its callers are the setup
// stub's first timer tick, the web stub (for the package it fetched) and the
// agent (for an update it fetched). The flow reaches the window it runs
// under only through SetupUi; it never ends the message loop and never sets
// the process's exit code: the caller decides what the outcome means.
#pragma once

#include <string>

#include "setup/setup.h"

class TGFileInfo;

namespace setup {

struct EngineRun {
  unsigned exitCode = 0;      // the engine's, or a failure code of setup.h
  bool engineStarted = false;
  bool engineDone = false;    // the engine removed the launch atom
};

// What to install and how.
struct SetupRequest {
  std::string folder;       // the target folder (this run's setup folder)
  std::string packagePath;  // the file that carries the package
  std::string agentName;    // the agent copy extraction also writes; empty for none
  bool foreground = true;   // the user sees the progress window and the questions
  std::string arguments;    // appended to the engine's command line
  std::string originExe;    // the engine learns it as /OriginExe= (unless the arguments name one)
  bool autoUpdateProg = false;  // /AutoUpdateProg: the agent installs its own product's update
  // The agent's .original and .info files, which name product shortcuts
  // the engine may ask to remove; empty unless an agent installs.
  std::string originalFile;
  std::string infoFile;
  // A package named on the command line (/SpanDiskFName1=) is not the
  // running executable: it is taken only when it, and every further part,
  // carries this product token (the stored update token of the running
  // stub's own package), else it is another product's package (damaged).
  bool bindToToken = false;
  std::string productToken;
};

// What the flow needs of the window it runs under.
class SetupUi {
 public:
  virtual ~SetupUi() = default;
  virtual void SetStatusText(const std::string& text, const std::string& fontName, int charset, int fontSize) = 0;
  // Shows or hides the progress window.
  virtual void Show(bool show) = 0;
  virtual void ShowActivityBar() = 0;
  // The progress routine: kind 0 resets the bars to low..high with the
  // step and position given, kind 1 steps once.
  virtual void Progress(int kind, int low, int high, int step, int position) = 0;
  // Whether the window has gone (or was told to end): nothing new may
  // start, the flow cleans up and ends as cancelled.
  virtual bool Gone() = 0;
  // The window's handle, for those that show it (a download); null when
  // there is none.
  virtual void* Window() = 0;
};

// Runs the flow described at the top of this file. The result holds the
// engine's exit code (or a failure code of setup.h) and whether the engine
// removed the launch atom.
EngineRun Run(const SetupRequest& request, SetupUi& ui);

// This run's setup folder under the temp folder, chosen and made on first
// use; exePath (the running executable) names it. Another live run's
// folder of the same name is left alone and the first free SETUP_n_k
// taken instead. An elevated run makes the folder itself, with an access
// list that lets only SYSTEM and the Administrators group write in it, and
// never takes a folder that exists; otherwise what an earlier run left is
// wiped first. The folder is held (it cannot be renamed or removed) until
// RemoveSetupFolder. Empty when none can be held.
std::string GetSetupFolder(const std::string& exePath);
// Removes the setup folder if this run made one.
void RemoveSetupFolder();
// Lets another process take this run's setup folder (stage 1 of a spanned
// start, once its copy has started).
void ReleaseSetupFolderLock();

// Whether a fixed drive of C, D and E has more room than the temp drive
// (probed once per run).
bool FindAltTempDrive();
std::string GetAltSetupFolder();
void RemoveAltSetupFolder();

bool TempSpaceOK(const std::string& folder, const std::string& packagePath);
// Asks the temp-drive question when the package wants it or space is short;
// true to go on.
bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& package);
// The per-user setting that asks for every disk of a spanned package.
bool SpanForcePrompt();

// An error box in a package's language: its "Error" caption, button texts
// and character set.
void ShowPackageError(const TGFileInfo& package, const std::string& text);
// s7 of the package ("Bad CRC!...") followed, after an empty line, by the
// reason when there is one: what the user sees of a damaged package.
std::string BadPackageText(const TGFileInfo& package, const std::string& reason);

}  // namespace setup
