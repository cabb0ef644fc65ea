// The agent's two description files, key by key: the .original file
// (the installed product, the agent's timing state, the texts of its
// messages) and the .info file (the newest release, downloaded by every
// check). Every reader reads the file at the moment it is called (nothing
// is cached) and gives the key's default when the file, the key or a
// number is missing; flags are true only for the text "1", and the flags
// the transient overrides stand in for are read through them.
#pragma once

#include <cstdint>
#include <string>

#include "update/rules.h"

namespace update {

// ---- where they are ----------------------------------------------------
// The agent folder (the running executable's, with a trailing "\").
std::string AgentFolder();
// The agent folder + the file-name part of the package's info-file field.
std::string InfoPath();
// The agent folder + that name without its extensions + ".original".
std::string OriginalPath();

// ---- the .original file --------------------------------------------------
int64_t ProbeSecondsInterval();
int64_t ProbeSecondsLast();
int64_t ReAskSecondsInterval();
int64_t ReAskSecondsLast();
int64_t VersionOriginal();  // as a 32-bit value
int64_t OriginalStamp();    // as a 32-bit value
std::string OriginalProgramName();
std::string TargetDir();
std::string SharedDir();
std::string AuxiliaryDir();

// The look of every box of the agent ([MsgBox]).
struct BoxLook {
  std::string buttons;
  std::string error;
  std::string confirm;
  std::string attention;
  std::string fontName;
  int charset = 0;
  int fontSize = 8;
};
BoxLook AgentBoxLook();
// Only the font of it (what every tick hands to the box): three keys read
// instead of seven.
void AgentBoxFont(std::string* fontName, int* fontSize, int* charset);
// An [AutoUpdate] text (s2 ... s35) with the caller's default.
std::string AgentText(const std::string& key, const std::string& def);

// Writers of [OriginalSetup]: the number in decimal; the two "Seconds" times
// also write their readable "__" companion.
void WriteProbeSecondsInterval(int64_t value);
void WriteReAskSecondsInterval(int64_t value);
void WriteProbeSecondsLast(int64_t seconds);
void WriteReAskSecondsLast(int64_t seconds);
void WriteVersionOriginal(int64_t value);
void WriteOriginalStamp(int64_t value);

// ---- the .info file --------------------------------------------------------
std::string DownloadUrlUpdate();
std::string NameOfUpdateFile();
int64_t SizeOfUpdateFile();
bool ConfirmBeforeDownload();       // RequestConfirmationBeforeDownload, override 2
bool ConfirmBeforeDownloadForce();  // override 7
bool ConfirmBeforeInstall();        // override 3
bool ConfirmBeforeInstallForce();   // override 8
bool BackgroundUpdate();            // override 4
bool RestartProcess();              // override 6
bool InformFinish();                // override 5
std::string ShutDownMethod();
std::string RunningProcess();
std::string NewProgramName();
int64_t VersionNew();  // as a 32-bit value
int64_t NewStamp();    // as a 32-bit value
std::string ValidVersions();
bool RemoveStartUpShortcut();
bool RemoveCheckForNewUpdateShortcut();
int64_t AutoInform();  // [General] AutoInform: 1 makes the release an inform
std::string DownloadUrlInform();
std::string NameOfInformFile();
int64_t SizeOfInformFile();
int64_t AutoInformWidth();
int64_t AutoInformHeight();

// ---- transient overrides ---------------------------------------------------
// The process's overrides (all "not set" at start).
TransientSettings& Transient();
// Their list form, "|255|255|255|255|255|255|255|255|" when nothing is set.
std::string GetTransientSettings();

// ---- the current time ------------------------------------------------------
// Now in "Seconds".
int64_t NowSeconds();

}  // namespace update
