// What the auto-update agent needs of the system, beyond the window it runs
// under (host::Host): its INI files and the files of its folder (sys::Files,
// shared with the setup flows), the clock (sys::Clock), hashes, signature
// and token checks (sys::Verifier), test mode, transfers, message boxes, the
// installed product's process, the setup service and the inform dialog.
// The stub's implementation (system_win.cpp) talks to Win32; host tests
// hand the agent a fake one, so that the order of its steps, its
// notifications, deletions and results are tested without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http.h"
#include "package/map.h"
#include "package/signature.h"
#include "setup/setup.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "sys/verifier.h"

struct InformDialog;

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

// One file to fetch over HTTP.
struct Transfer {
  std::string url;
  std::string destination;  // empty: the body goes to *data
  bool shown = false;       // the window is shown while the transfer runs
  bool progress = false;    // the bars follow it
  uint64_t maxBytes = 0;    // the most the file may have; 0: no limit of the caller's
  bool mayResume = true;    // a work file left by a broken attempt may be continued
  // When not null, receives the destination's SHA-256 (64 hex digits),
  // computed while the bytes arrive.
  std::string* sha256 = nullptr;
};

// The boxes the agent shows; `mode` is the wrappers' modeOrOwner (0 the
// caption becomes a heading, 1 plain, 2 no Close command).
enum class BoxKind { Error, Warning, YesNo };

class AgentSystem {
 public:
  AgentSystem(sys::Files& files, sys::Clock& clock, sys::Verifier& verifier)
      : files(files), clock(clock), verifier(verifier) {}
  virtual ~AgentSystem() = default;

  // The agent's INI files and the files of its folder (and of a release
  // folder it copies from).
  sys::Files& files;
  // The time of day: the schedule of checks, and the lifetime of a signed
  // description.
  sys::Clock& clock;
  // Hashes of release files, the publisher's signatures and the tokens of
  // downloaded files.
  sys::Verifier& verifier;

  // The machine is a developer's (the reasons are shown in boxes).
  virtual bool DeveloperMode() = 0;

  // ---- test mode (per user): read anew when forced or when 30 s passed
  virtual bool CheckTestMode(bool force) = 0;
  virtual bool TestMode() = 0;
  virtual std::string TestSource() = 0;

  // ---- transfers
  // Whether the system reports an Internet connection; *why the reason
  // when it does not.
  virtual bool Connected(std::string* why) = 0;
  // The announced length of url; -1 when none.
  virtual int64_t RemoteSize(const std::string& url) = 0;
  // Downloads a file (see Transfer); *error says why when it fails.
  virtual net::DownloadStatus Download(const Transfer& transfer, std::string* data, std::string* error) = 0;
  // Differential downloads. The map of a kept package file (its ranges
  // hashed; fileSha256 is left zero); false when it is no package.
  virtual bool MapOfFile(const std::string& path, pkg::PackageMap* map) = 0;
  // Writes the file `target` anew by the plan: copied steps from `kept`,
  // fetched steps from `url` with Range requests (each must answer 206 with
  // exactly the asked range of a file of `fileSize` bytes). *sha256 gets the
  // result's hash; false (and *error) on any failure, with nothing left.
  virtual bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url,
                        uint64_t fileSize, const std::string& target, std::string* sha256, std::string* error) = 0;

  // A small file beside another (a signature): read from the folder or
  // fetched from the server; empty when none, or larger than limit.
  virtual std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) = 0;
  virtual void SetAbort(bool on) = 0;
  virtual bool Aborted() = 0;

  // ---- boxes: the answer (true for Yes; Error and Warning answer true).
  // Every box goes to the debug channel; in a quiet run none is shown: a
  // question then answers quietGoOn (Yes where going on is safe, else No).
  virtual bool Box(BoxKind kind, int mode, const std::string& text, const std::string& caption,
                   const BoxLook& look, bool quietGoOn) = 0;
  // Every box of a tick speaks in this font.
  virtual void SetBoxFont(const std::string& fontName, int fontSize, int charset) = 0;
  virtual bool ShowInform(const InformDialog& dialog) = 0;

  // ---- quiet runs
  // The process was started with /quiet.
  virtual bool QuietSwitch() = 0;
  // From now on every box and dialog of the process is answered without
  // being shown (true), or shown again (false).
  virtual void SetQuiet(bool on) = 0;
  // What a restarted agent is handed on of this run's switches: " /quiet"
  // and " /log=\"<path>\"" where this run has them; "" otherwise.
  virtual std::string HandedOnSwitches() = 0;

  // ---- the installed product
  // Where the .info file's folder macros point for this update.
  virtual void SetInstallFolders(const std::string& targetDir, const std::string& sharedDir,
                                 const std::string& auxiliaryDir) = 0;
  virtual std::string ExpandPath(const std::string& path) = 0;
  virtual bool IsRunning(const std::string& exe) = 0;
  virtual void CloseProduct(const std::string& exe) = 0;  // WM_CLOSE to its main window
  virtual void QuitProduct(const std::string& exe) = 0;   // WM_QUIT to its thread
  virtual void KillProduct(const std::string& exe) = 0;
  // Waits (serving messages) until the product has ended: after a close
  // or quit message it was `asked` to (up to 20 s: products save their
  // state first), otherwise up to a second; sooner once the window has
  // gone. The trace log says how long it took.
  virtual void WaitProductEnd(const std::string& exe, bool asked) = 0;
  // Starts a program by its command line (quoted by the caller); false and
  // *error when it cannot.
  virtual bool Start(const std::string& commandLine, bool hidden, std::string* error) = 0;

  // ---- staged rollouts and channels
  // `count` bytes from the system's random source (the one key generators
  // use, not a clock-seeded sequence); false when it gives none.
  virtual bool RandomBytes(uint8_t* out, size_t count) = 0;
  // The name of a global atom (another program hands the agent a text
  // through one, as a control code's value); empty when there is none.
  virtual std::string AtomText(uint16_t atom) = 0;

  // ---- installing: the setup service in this run's setup folder (chosen,
  // used and removed by the call)
  virtual setup::EngineRun Install(setup::SetupRequest request) = 0;
  // Removes the setup folders an earlier run of this agent left (one that
  // ended during an installation): the folders of this executable's name
  // under the temp folder (SETUP_n and SETUP_n_k) that no live run holds.
  // A folder a program still runs from (the ended run's engine) is left
  // for later. True when no such folder is left.
  virtual bool RemoveLeftSetupFolders() = 0;
};

}  // namespace update
