// The setup launch flow as a service: extract a package into a folder, start
// its engine and wait for it and its dialogs. Its callers are the setup
// stub's first timer tick, the web stub (for the package it fetched) and the
// agent (for an update it fetched). The flow reaches the window it runs
// under only through host::Host; it never ends the message loop and never sets
// the process's exit code: the caller decides what the outcome means.
#pragma once

#include <string>

#include "host/host.h"
#include "setup/setup.h"

namespace setup {

// Runs the flow described at the top of this file (RunSetup of flow.h over
// the stub's system). The result holds the engine's exit code (or a failure
// code of setup.h) and whether the engine removed the launch atom.
EngineRun Run(const SetupRequest& request, host::Host& host);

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

// Stage 1 of a spanned start: the setup executable on the medium (exePath)
// copies itself into the setup folder as Y_ + its name and starts the copy
// with /SpanCdLvl=2, so that the medium can be taken out. Answers the exit
// code of this process: 0 once the copy runs, or a failure code of setup.h
// (1603 when the copy cannot be made or started); a quiet run waits for the
// copy and answers its exit code.
unsigned CreateAndRun_Y_Exe(const std::string& exePath);

// Whether a fixed drive of C, D and E has more room than the temp drive
// (probed once per run).
bool FindAltTempDrive();
std::string GetAltSetupFolder();
void RemoveAltSetupFolder();

}  // namespace setup
