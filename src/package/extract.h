// Extraction: writes the files of a package (one file, or the part files of
// a spanned package) into a target folder, verifying each part's checksum
// and product token, asking for the next disk when a part is missing, and
// writing the agent copy of the stub beside the files when asked. Each part
// file is read through one handle that denies others writing, renaming and
// deleting it, from its checksum to its last record (OpenHeldFileSource).
// Every file is created new by its first record; a later record of the same
// name (in any case) appends only to the file this call made. The system and the user are
// reached through ExtractHost, so the whole procedure runs on the host in
// tests; the setup run's host (setup/setup_flow.cpp) reaches them through the
// flows' interfaces of sys/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "package/layout.h"
#include "util/byte_sink.h"

namespace pkg {

// Everything extraction needs from the system and the user.
class ExtractHost {
 public:
  virtual ~ExtractHost() = default;
  // Milliseconds of a steady clock.
  virtual int64_t NowMs() = 0;
  // Serves the window messages waiting for the thread when the serving
  // interval (kServeIntervalMs of util/wait.h) has passed since they were
  // last served, else returns at once: called before every record and
  // between the pieces of one, where serving on every call would cost a
  // third of the throughput.
  virtual void ServeMessagesIfDue() = 0;
  // Waits ms, serving messages.
  virtual void Wait(int ms) = 0;
  // True once the program's window has gone: nothing new may start.
  virtual bool Gone() = 0;
  virtual void Debug(const std::string& line) = 0;
  // A debug line that starts with the process id.
  virtual void DebugPid(const std::string& line) = 0;
  // The bars: a start resets them to 0..high with step and position, a
  // step moves them once.
  virtual void Progress(host::ProgressKind kind, int high, int step, int position) = 0;

  virtual bool Exists(const std::string& path) = 0;
  // A part file to read, held: no other process can write, rename or
  // delete it until the source is released (OpenHeldFileSource). Null
  // when it cannot be opened.
  virtual std::unique_ptr<ByteSource> OpenHeld(const std::string& path) = 0;
  virtual uint64_t FileSize(const std::string& path) = 0;
  // The MS-DOS stamp of a file's last-write time; 0 when unknown.
  virtual uint32_t FileStamp(const std::string& path) = 0;
  virtual double FreeBytes(const std::string& path) = 0;
  // Creates a folder with its missing parents; on failure *error says why.
  virtual bool CreateFolders(const std::string& folder, std::string* error) = 0;
  // Opens a file for writing as `how` says (OpenFileSinkAs): extraction
  // asks for a new file, and for an existing one only when it made that
  // file itself in this call. Null on failure (a new file whose name exists
  // already fails too), with *error saying why. A failing write or close
  // records its own reason in the sink.
  virtual std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) = 0;

  virtual void ShowError(const std::string& text) = 0;
  // The insert-disk question: true for OK, false for Cancel.
  virtual bool AskForDisk(const std::string& text) = 0;
  virtual void EjectMedium(const std::string& path) = 0;
  // From now on the shell's AutoPlay is told to start nothing.
  virtual void SuppressAutoPlay() = 0;
};

struct ExtractRequest {
  std::string packagePath;  // the stub executable, or a first part file
  std::string targetFolder;
  std::string agentName;    // file name of the agent copy; empty for none
  bool forcePrompt = false; // ask for every further disk
  std::string promptText;   // "<DISK_NUM>" is replaced by the part number
  // With bindToToken the first part must carry this product token (the
  // stored update token of the configuration block; TokensMatch) or it is
  // another product's package: damaged. Every further part must carry the
  // first part's token in any case.
  bool bindToToken = false;
  std::string productToken;
};

enum class ExtractOutcome {
  Done,         // every part read (some files may have failed to save)
  Damaged,      // checksum, record, name or length damage: `damage` says which
  Cancelled,    // a disk prompt was cancelled
  Stopped,      // the window went during extraction
};

struct ExtractResult {
  ExtractOutcome outcome = ExtractOutcome::Done;
  std::string launchName;   // the launch record's name field; empty on any failure
  bool checksumOk = false;  // false when the first file is missing or a part fails
  int saveFailures = 0;     // files of this call that could not be written
  std::string damage;       // why the package is damaged
};

// Extracts the package as described at the top of this file.
ExtractResult ExtractPackage(const ExtractRequest& request, ExtractHost& host);

// How many files could not be saved in this process; the save-failure box
// is shown for the first only.
int ProcessSaveFailures();

// Whether an agent copy is written for a package path: it ends in ".exe"
// or ".exe.001", in any case.
bool PathTakesAgentCopy(const std::string& packagePath);

}  // namespace pkg
