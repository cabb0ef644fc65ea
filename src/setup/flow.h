// The setup run and the web stub as portable flows. Each step of a flow
// answers one StepResult: go on, or end with an outcome and a detail (what
// failed, and the words the user is shown); the exit code of the run is
// mapped from the outcome by one table (ExitCodeOf) at the flow's one exit.
// The flows reach the system only through the small interfaces of sys/ and
// Places, and the window only through host::Host, so host tests run them
// against fakes; the stub runs the same steps (flow_steps.h) over its Win32
// adapters.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "setup/setup.h"
#include "sys/boxes.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "sys/media.h"
#include "sys/processes.h"
#include "sys/transfers.h"
#include "sys/verifier.h"
#include "util/error.h"

class TGFileInfo;

namespace setup {

// Where a run puts its files: the temp folder, the running executable's
// folder, and the folder on another drive when the temp drive is short of
// room (setup_win.cpp: made, held and removed by this run).
class Places {
 public:
  // The temp folder with its trailing backslash; empty when unknown.
  virtual std::string TempDir() = 0;
  // The running executable's folder with its trailing backslash.
  virtual std::string ExeDir() = 0;
  // Whether a fixed drive of C, D and E has more room than the temp drive
  // (probed once per run).
  virtual bool FindAltTempDrive() = 0;
  // This run's folder on that drive, made on first use; empty when none
  // can be had.
  virtual std::string AltSetupFolder() = 0;
  // Removes that folder, if this run made one.
  virtual void RemoveAltSetupFolder() = 0;

 protected:
  ~Places() = default;
};

// Everything the two flows need of the system.
struct System {
  sys::Files& files;
  sys::Boxes& boxes;
  sys::Clock& clock;
  sys::Processes& processes;
  sys::Media& media;
  sys::Transfers& transfers;
  sys::Verifier& verifier;
  Places& places;
};

// How a step, and so a run, ended.
enum class Outcome : uint8_t {
  GoOn,       // the step is done; the flow goes on
  EngineRan,  // the engine was started and has ended
  Declined,   // the user declined or cancelled, or the window went
  Damaged,    // the package is missing, damaged or another product's
  Failed,     // anything else: a folder, a file, a transfer, the engine's start
};

struct StepResult {
  Outcome outcome = Outcome::GoOn;
  // What failed. Its reason is the text of the error box the flow shows at
  // its end (none when empty); a step that told the user itself (the
  // engine's start, extraction's save failures) leaves it to the trace.
  Error detail;

  bool GoesOn() const { return outcome == Outcome::GoOn; }
  static StepResult End(Outcome outcome, Fault fault = Fault::None, std::string message = std::string());
};

// The one table of exit codes (docs/exit-codes.md): the engine's own code
// when it ran, 1602 declined, 1620 damaged, 1603 failed, 0 otherwise.
unsigned ExitCodeOf(Outcome outcome, unsigned engineCode);

// The setup run (setup_win.h describes it): validate the folder and the
// space, ask, extract, start the engine, wait for it and its dialogs, clean
// up.
EngineRun RunSetup(const SetupRequest& request, const System& system, host::Host& host);

// The web stub of the own package `own` (web_win.h describes it).
EngineRun RunWeb(const TGFileInfo& own, const SetupRequest& base, const System& system, host::Host& host);

// An error box in a package's language: its "Error" caption, button texts
// and character set.
void ShowPackageError(const System& system, const TGFileInfo& package, const std::string& text);

// s7 of the package ("Bad CRC!...") followed, after an empty line, by the
// reason when there is one: what the user sees of a damaged package.
std::string BadPackageText(const TGFileInfo& package, const std::string& reason);

}  // namespace setup
