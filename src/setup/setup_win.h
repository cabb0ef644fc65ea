// The setup launch flow's operations, shared by the setup stub, the web
// stub and the agent's update.
#pragma once

#include <string>

class TGFileInfo;

namespace setup {

struct EngineRun {
  unsigned exitCode = 0;      // the engine's, or a failure code of setup.h
  bool engineStarted = false;
  bool engineDone = false;    // the engine removed the launch atom
};

// This run's setup folder under the temp folder: computed, wiped and made
// on first use. Another live run's folder of the same name is left alone
// and the first free SETUP_n_k taken instead.
std::string GetSetupFolder();
// Removes the setup folder if this run made one.
void RemoveSetupFolder();
// Lets another process take this run's setup folder (stage 1 of a spanned
// start hands it to its copy).
void ReleaseSetupFolderLock();

// Starts a program from a whole command line (no application name, no
// handles inherited) asking for the show mode; its process handle, which
// the caller closes, or null when it cannot be started (*error, when
// given, then says why).
void* LaunchCommand(const std::string& command, int show, std::string* error = nullptr);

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

// Extracts the package into folder (or onto another drive when the temp
// drive is short), starts its engine and waits for it and its dialogs.
EngineRun ExtractAndRunEngine(std::string folder, const std::string& packagePath, const std::string& agentName,
                              bool foreground, const std::string& arguments);

}  // namespace setup
