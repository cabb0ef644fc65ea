// The setup run: the portable decisions of the launch flow (texts, the
// engine's command line, the setup folder's name, the choice of another
// drive, the exit codes) and the flow's entry points on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace setup {

// ---- exit codes of a setup run ----------------------------------------
constexpr unsigned kExitCancelled = 1602;  // declined, cancelled, window closed
constexpr unsigned kExitFailed = 1603;     // cannot write, cannot start the engine
constexpr unsigned kExitDamaged = 1620;    // missing, damaged or foreign package
constexpr unsigned kExitLogFailed = 1622;  // the log named by /log= cannot be written

// ---- portable pieces ------------------------------------------------------

// Bytes as megabytes for the temp-space question: 1 decimal above 10 MB, 3
// below 1 MB, else 2; a negative value counts as 0. 227,002,368 -> "216.5".
std::string MBText(double bytes);

// The setup folder's path: temp path (with its trailing backslash) +
// "SETUP_" + the packed time of day (low 16 bits) of the executable's
// MS-DOS last-write stamp, in decimal.
std::string SetupFolderPath(const std::string& tempPath, uint32_t exeDosStamp);

// The launch token "_" + thread id, the atom name and the engine dialog
// class it ends.
std::string LaunchToken(uint32_t threadId);
std::string AtomName(const std::string& token);
std::string EngineDialogClass(const std::string& token);

// The texts of the temp-drive question; missing keys have their defaults.
struct SpaceTexts {
  std::string s2, s3, s4, s5, s6;
};
// The question for a folder on drive (e.g. "C:"): s2 when the package asks
// for confirmation, s3 instead when required >= free, then s4, s5, s6 with
// <DRIVE>, <SPACE_REQ> and <SPACE_AVAIL> filled in. Empty: no question.
std::string TempSpaceQuestion(const SpaceTexts& texts, bool confirmExtraction, const std::string& drive,
                              double required, double free);

// The engine's program: folder + the launch name before its "*", trimmed.
std::string EngineProgram(const std::string& folder, const std::string& launchName);

// The engine's command line: the program of the launch name (before its
// "*") in the folder, quoted; the caller's arguments and the text after
// the "*"; /TH_ID=token; /OriginExe="exe" unless the line has one; and
// /AutoUpdateProg for an agent. The two span switches are removed.
std::string EngineCommand(const std::string& folder, const std::string& launchName, const std::string& arguments,
                          const std::string& token, const std::string& exePath, bool agent);

// What the engine gets of the run's switches: all of them, and in a quiet
// run /hide as well when it is not there (any case).
std::string EngineArguments(const std::string& arguments, bool quiet);

// The roomiest of drives C, D and E (free bytes per drive, 0 for a drive
// that is not a usable fixed drive); ties keep the earlier letter; the temp
// drive wins while nothing beats 0. Answers the letter, or 0 when it is the
// temp drive's own.
char ChooseAltDrive(char tempDrive, const double freeCtoE[3]);

// ---- the setup service's request and result ----------------------------------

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

}  // namespace setup
