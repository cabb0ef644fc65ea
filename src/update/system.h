// What the auto-update agent needs of the system, beyond the window it runs
// under (host::Host): the small interfaces of src/sys it shares with the
// setup flows (its INI files and the files of its folder, the clock,
// hashes, signature and token checks, transfers, boxes with the quiet
// policy, the installed product's process), and the few needs that are its
// alone (AgentServices): test mode, the switches of its own process, path
// macros, random bytes, atoms and the setup service. The stub hands it the
// Win32 adapters (system_win.cpp); host tests hand it the fakes of
// tests/fakes, so that the order of its steps, its notifications,
// deletions and results are tested without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/setup.h"
#include "host/host.h"
#include "sys/boxes.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "sys/processes.h"
#include "sys/transfers.h"
#include "sys/verifier.h"

namespace update {

// The look of every box of the agent ([MsgBox] of the .original file).
struct BoxLook {
  std::string buttons;
  std::string error;
  std::string confirm;
  std::string attention;
  std::string fontName;
  int charset = 0;
  int fontSize = 8;
};

// The boxes the agent shows: the shared kinds (Error and Warning answer
// true), shown in a mode of the wrappers (see sys::BoxLook).
using BoxKind = sys::BoxKind;

// What the agent alone needs of the system.
class AgentServices {
 public:
  // The machine is a developer's (the reasons are shown in boxes).
  virtual bool DeveloperMode() = 0;

  // ---- test mode (per user): read anew when forced or when 30 s passed
  virtual bool CheckTestMode(bool force) = 0;
  virtual bool TestMode() = 0;
  virtual std::string TestSource() = 0;

  // ---- the switches of this process
  // The process was started with /quiet.
  virtual bool QuietSwitch() = 0;
  // What a restarted agent is handed on of this run's switches: " /quiet"
  // and " /log=\"<path>\"" where this run has them; "" otherwise.
  virtual std::string HandedOnSwitches() = 0;

  // ---- the installed product's folders
  // Where the .info file's folder macros point for this update.
  virtual void SetInstallFolders(const std::string& targetDir, const std::string& sharedDir,
                                 const std::string& auxiliaryDir) = 0;
  virtual std::string ExpandPath(const std::string& path) = 0;

  // ---- staged rollouts and channels
  // `count` bytes from the system's random source (the one key generators
  // use, not a clock-seeded sequence); false when it gives none.
  virtual bool RandomBytes(uint8_t* out, size_t count) = 0;
  // The name of a global atom (another program hands the agent a text
  // through one, as a control code's value); empty when there is none.
  virtual std::string AtomText(uint16_t atom) = 0;

  // ---- installing: the setup service in a setup folder of the running
  // executable (chosen, used and removed by the call), under host's window
  virtual setup::EngineRun Install(setup::SetupRequest request, host::Host& host) = 0;
  // Removes the setup folders an earlier run of this agent left (one that
  // ended during an installation): the folders of the executable's name
  // under the temp folder (SETUP_n and SETUP_n_k) that no live run holds.
  // A folder a program still runs from (the ended run's engine) is left
  // for later. True when no such folder is left.
  virtual bool RemoveLeftSetupFolders(const std::string& exePath) = 0;

 protected:
  ~AgentServices() = default;
};

// Everything the agent reaches the system through.
struct AgentSystem {
  // The agent's INI files and the files of its folder (and of a release
  // folder it copies from).
  sys::Files& files;
  // The time of day: the schedule of checks, and the lifetime of a signed
  // description.
  sys::Clock& clock;
  // Hashes of release files, the publisher's signatures and the tokens of
  // downloaded files.
  sys::Verifier& verifier;
  // The descriptions, releases and inform files it fetches, whole or
  // assembled from a kept package.
  sys::Transfers& transfers;
  // Its boxes and the inform dialog, with the quiet policy.
  sys::Boxes& boxes;
  // The installed product's process, and the programs it starts.
  sys::Product& product;
  AgentServices& own;
};

}  // namespace update
