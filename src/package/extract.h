// Extraction: writes the files of a package (one file, or the part files of
// a spanned package) into a target folder, verifying each part's checksum
// and product token, asking for the next disk when a part is missing, and
// writing the agent copy of the stub beside the files when asked. Each part
// file is read through one handle that denies others writing, renaming and
// deleting it, from its checksum to its last record (OpenHeldFileSource).
// Every file is created new by its first record; a later record of the same
// name (in any case) appends only to the file this call made. The system and the user are
// reached through ExtractHost, which holds the flows' interfaces of sys/, so
// the whole procedure runs on the host in tests over the same fakes as the
// flows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "package/layout.h"
#include "sys/boxes.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "util/byte_sink.h"

namespace pkg {

// Everything extraction needs from the system and the user: the shared
// interfaces of sys/ (the files it reads and writes, the clock that paces
// serving the window, the boxes), the window it runs under with the debug
// channel, and the removable media of a spanned package.
class ExtractHost {
 public:
  ExtractHost(sys::Files& files, sys::Clock& clock, sys::Boxes& boxes) : files(files), clock(clock), boxes(boxes) {}
  virtual ~ExtractHost() = default;

  // Part files are read held (OpenRead with held: no other process can
  // write, rename or delete one until its source is released). Files are
  // written through Open: extraction asks for a new file, and for an
  // existing one only when it made that file itself in this call; a
  // failing write or close records its own reason in the sink.
  sys::Files& files;
  // Its ServeMessagesIfDue is called before every record and between the
  // pieces of one, where serving on every call would cost a third of the
  // throughput.
  sys::Clock& clock;
  sys::Boxes& boxes;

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
  // Ejects the medium that holds path (sys::Media; the stub's adapter has
  // no table of its own, which would cost more than these two calls).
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
  // The boxes in the package's language: the error box's caption, the
  // insert-disk question's, and their look.
  std::string errorCaption = "Error";
  std::string attentionCaption = "Attention";
  sys::BoxLook look;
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
