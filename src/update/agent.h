// The auto-update agent: the check cycle (one call per timer tick of the
// X_ agent decides whether a check is due, asks when it must, fetches the
// .info file, judges it and hands a release over), applying a release (the
// update: questions, download, shut-down of the product, installation
// through the setup service, the new version, the product's restart; or the
// inform), the agent's own restart, its one way to fetch a file, and the
// control codes by which other programs read and change its settings.
//
// The agent reaches its window only through host::Host and the system only
// through AgentSystem, so all of it runs on the host in tests.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "update/description.h"
#include "update/protocol.h"
#include "update/system.h"
#include "util/text.h"

namespace update {

// What the cycle keeps between ticks (readable for tests and the trace).
struct AgentState {
  int32_t timerCount = -3;  // a check is considered only from 1 on
  agent::CheckMode checkMode = agent::kBackgroundCheck;
  int32_t quitCountdown = -1;  // ticks before the agent ends; -1 none
  bool forcedShot = false;
  bool probingEnabled = true;
  bool justDownloadInfoFile = false;
  agent::Activity activity = agent::kIdle;
};

class Agent {
 public:
  Agent(host::Host& host, const AgentSystem& system);

  const AgentState& State() const { return s_; }
  // A quiet agent (/quiet, or Quiet=1 in the .original file, read at every
  // tick): no box, inform window or dialog is shown, and nothing waits for
  // an answer (docs/deploying.md lists what each box takes).
  bool Quiet() const { return quiet_; }
  Description& Files() { return d_; }

  // What the agent does once, before its first tick: an earlier run that
  // ended during an installation (killed, or the machine stopped) left the
  // update package and the setup folder; both go (the folder once no
  // program runs from it any more, tried again every few ticks until then),
  // and the last update is recorded as not confirmed.
  void Start();

  // ---- the check cycle
  // One tick (the window turns away a tick while one runs).
  void TimerTick();
  // One check: fetch the .info file, judge it, hand over.
  void PerformShot();
  // The reasons chain over the .info file just fetched; true at "OK".
  bool GetOkToPerformAU(bool infoOk, int* index, std::string* reason);
  // Refreshes the .info file and nothing more.
  void JustDownloadInfoFile();

  // ---- control: message 1125's codes, and 1123
  // The result of a control code (0 for setters and unknown codes).
  intptr_t HandleControl(uintptr_t code, intptr_t value);
  void SetQuitCountdown(intptr_t ticks) { s_.quitCountdown = int32_t(ticks); }
  void SetAutoUpdateTimerCount(int64_t count) { s_.timerCount = int32_t(count); }

  // ---- applying a release
  // Applies the release the .info file describes; true when the agent is to
  // restart itself afterwards.
  bool PerformAutoUpdate();
  // Shows the inform the .info file names; true when it was shown.
  bool PerformAutoInform();
  // Records what became of the release PerformAutoUpdate applied: in the
  // .original file (LastUpdate..., and VersionOriginal when installed, one
  // step) and to the controller (kNotifyUpdateEnded). `detail` says why it
  // was not installed. PerformAutoUpdate calls it at its one exit, whichever
  // way the update ended.
  // What the .original file keeps of a check's verdict: the reason and, for
  // a failure, why (the description's download or refusal, the unreadable
  // .original file, the sizes).
  std::string CheckText(int index, const std::string& reason, const std::string& infoError);
  void RecordUpdate(agent::UpdateOutcome outcome, const std::string& detail,
                    const Description::Settings& kept = Description::Settings(), bool refused = false);
  // Starts the plain agent again with the transient settings and ends this one.
  void ReStartAutoUpdateExe();

  // ---- fetching
  // Fetches name (reduced to its file name; a name that is then no plain
  // file name fails) from base (the test source in test mode) into the
  // agent folder. True when the file arrived (and, for the package and the
  // inform file, carries this product's token and, with a key, the
  // publisher's signature). *error holds the transfer's error text, empty
  // when nothing failed or nothing could be tried. Failures are shown only
  // as the .info file's confirmation flag says; a refused file always is.
  bool DownloadFileAU(const std::string& base, const std::string& name, agent::DownloadKind kind,
                      std::string* error);

 private:
  // Where the agent's files come from: the update server of the package,
  // or the test source in test mode.
  std::string UpdateSource();
  // The product's name for PROG_NAME: the name a file gives, else the
  // agent's own title (s0, as its window shows it); never empty.
  std::string ProductName(const std::string& given);
  std::string Named(const std::string& text, const std::string& given) {
    return ReplaceText(text, "PROG_NAME", ProductName(given));
  }
  // ---- staged rollouts and channels (rollout.cpp)
  // Points the .info file at the installation's channel; `trace` writes the
  // channel (or why a Channel value was ignored) into the trace log.
  void ChooseInfoFile(bool trace);
  // The rollout step of GetOkToPerformAU: false when a staged release is
  // not offered to this installation yet.
  bool OfferedByRollout();
  // The kept bucket, drawn and kept when there is none; kNoBucket when none
  // can be kept.
  int KeptRolloutBucket();
  // Control code kSetChannel: 1 when the channel is held for this run.
  intptr_t SetChannel(intptr_t atom);
  // The channel's description is not published (the server answered 404,
  // or the folder lacks it): the default channel's is fetched instead, so
  // that no channel name can stop updates.
  bool FallBackToDefaultChannel(const std::string& base, std::string* error);

  bool AskBeforeCheck();
  bool SizeCheckHolds();
  void ReportOnDemand(int index, const std::string& reason, const std::string& error);
  // Removes what a run that ended during an installation left (see Start).
  void RemoveLeftovers();
  // The agent's own files, which no name from a description may stand for.
  bool IsAgentOwnFile(const std::string& name);
  // A control code's time as the agent writes it: never later than now.
  int64_t NotLaterThanNow(int64_t seconds);
  // What stopping the product came to.
  enum class ProductStop {
    NotRunning,  // it was not running
    RunsOn,      // it was running and still runs
    Ended,       // it was running and has ended
    PutOff,      // a quiet agent found it running where only its user may close it
  };
  // The product's program (*exe, expanded in the release's folders) is
  // stopped as the release says.
  ProductStop ShutDownProduct(std::string* exe, const BoxLook& look);
  // One update as PerformAutoUpdate's steps hand it on.
  struct UpdateRun {
    agent::UpdateOutcome outcome = agent::kUpdateNotStarted;
    std::string detail = "the release names no update package";  // why it was not installed
    bool engineRan = false;  // installed or failed: the end of an installation follows
    bool restart = false;    // the product was stopped and is to start again
    std::string exe;         // the product's program
    std::string package;     // the update package in the agent folder
    // The administrator's settings before the installation, written back
    // with its outcome should the engine have dropped or changed them.
    Description::Settings kept;
    bool refused = false;  // the package arrived and was refused (a signature, the bound hash, the token)
    int64_t fromVersion = 0;      // the version installed before
    int healthySeconds = kNoHealthCheck;  // of the release installed
    bool rolledBack = false;      // it was undone: the version before is installed again
  };
  // The questions before and after the download, and the download: true
  // when the package is there and may be installed. *proceed turns false
  // when the user declined the download.
  bool FetchUpdate(const std::string& url, const std::string& file, const std::string& name, const BoxLook& look,
                   bool onDemand, bool* proceed, UpdateRun* u);
  // Stops the product and installs the package through the setup service.
  void InstallUpdate(const std::string& packageName, const BoxLook& look, UpdateRun* u);
  // The setup engine run on `package`, recorded meanwhile as installing
  // `name` of `version`, between the install notifications: "" when the
  // engine confirmed the installation, else why not. With u (an update),
  // the run is recorded in it.
  std::string RunSetupEngine(const std::string& package, const std::string& name, int64_t version, bool foreground,
                             UpdateRun* u);
  // After an installation: the package kept or deleted, the finish box and
  // the product's restart.
  void FinishUpdate(UpdateRun& u, const std::string& name, const BoxLook& look, bool onDemand);
  bool StartProduct(const std::string& exe);
  // ---- undoing a release (undo.cpp)
  // Whether the previous package (previous) or the kept one is there,
  // holds this product's token and has the SHA-256 the agent recorded when
  // it installed that package (never a file of the server).
  bool HeldPackage(bool previous);
  // After a confirmed installation: the package kept before becomes the
  // previous package (bound by its recorded hash), the one just installed
  // the kept one; without KeepUpdatePackage both go.
  void KeepPackages(const UpdateRun& u);
  // Deletes the previous package and drops its keys in `step`.
  void DropPreviousPackage(Description::Step* step);
  // An installation the engine did not confirm, with HealthySeconds: the
  // kept package (the installed version's) is installed again. True when
  // an undo ran (it recorded the outcome).
  bool UndoFailedInstallation(UpdateRun& u, const BoxLook& look);
  // The product started again after the update is watched for
  // HealthySeconds (started once more after a first early end); a release
  // that does not come up is rolled back, a healthy one drops the previous
  // package.
  void WatchHealth(UpdateRun& u, const BoxLook& look);
  // 1: the product still runs after `seconds`; 0: it ended; -1: the agent
  // was told to end meanwhile.
  int ProductRunsFor(const std::string& exe, int seconds);
  // A release installed while its product was not running (or could not
  // be started again) proves itself at the product's next start: once a
  // tick (a second) while [OriginalSetup] ProvingSeconds is set, the agent
  // looks whether the product's process runs; one that runs for that time
  // drops the previous package, one that ends within it twice in a row is
  // rolled back (without starting it again).
  void WatchNextStart();
  // Installs the previous package (previous) or the kept one (bound by
  // its recorded SHA-256, of version toVersion) in place of badVersion,
  // records "rolled back" with why (plain text, no markup) or the
  // failure, tells the controller and the user, and keeps the release
  // from being offered again under this stamp. True when it was installed.
  bool RollBack(bool previous, int64_t badVersion, int64_t toVersion, const char* why, const std::string& exe,
                bool restart, const BoxLook& look);
  // [NewSetup] Recall names the installed version and the previous
  // package is held: it is installed again. True when that was tried.
  bool RecallInstalledVersion(bool* installed);
  bool Confirm(bool force, const std::string& text, const BoxLook& look);
  // Where a file is read from: a local or network folder base is a
  // folder, anything else a web address.
  bool SignedByPublisher(const std::string& fileSource, bool fromNetwork, const std::string& data,
                         const std::string& sha256);
  bool DescriptionHolds(std::string* error);
  // Fetches one file; a watched one (fetch.shown) shows the window unless
  // the agent is quiet, and fetch is changed to say so. *sha256, when
  // asked for, gets the file's hash as text, empty on failure.
  net::DownloadStatus Download(sys::Fetch& fetch, std::string* sha256, std::string* error);
  bool FetchDifferential(const std::string& url, const std::string& target, std::string* sha256);
  // One file on its way into the agent folder (DownloadFileAU's steps).
  struct Fetching {
    agent::DownloadKind kind = agent::kInfoFile;
    std::string source;          // where it is read from: a folder's file, or its url once fetched
    std::string target;          // its place in the agent folder
    bool signedReleases = false;  // the package holds the publisher's key
    bool fromNetwork = false;    // fetched from the server, not read from a folder
    std::string data;            // the .info file's text
    std::string sha256;          // of the package or inform file, with a key
    bool missing = false;        // the source says the file is not there (404, or not in the folder)
  };
  // A file found in the source folder: the .info file read (up to its
  // limit), any other copied in.
  void ReadFromFolder(Fetching& f, std::string* error);
  // A file fetched from url, whole or assembled from the kept package.
  void FetchFromServer(Fetching& f, const std::string& url, std::string* error);
  // Whether the .info file that arrived is taken: no web page, signed, and
  // (with a key) still valid; it replaces the agent's .info file either way
  // (emptied when refused).
  bool TakeDescription(const Fetching& f, bool safe, std::string* error);
  // Whether the package or inform file that arrived is taken: this
  // product's token, and with a key the release named and signed; a
  // refused file is deleted and the user told why.
  bool TakeReleaseFile(Fetching& f, const BoxLook& look);
  // The box of a failed transfer (when the .info file asks for it).
  void TellDownloadFailure(const std::string& source, const BoxLook& look);
  bool IsReleaseFile(agent::DownloadKind kind, const std::string& path, std::string* sha256);
  void ShowLocalProgress();
  // quietGoOn: a question a quiet agent answers Yes (going on is safe);
  // otherwise a quiet agent declines it.
  bool Show(BoxKind kind, int mode, const std::string& text, const std::string& caption, const BoxLook& look,
            bool quietGoOn = false);

  host::Host& host_;
  const AgentSystem sys_;
  sys::Files& files_;        // sys_.files
  sys::Clock& clock_;        // sys_.clock
  sys::Verifier& verifier_;  // sys_.verifier
  Description d_;
  AgentState s_;
  bool onDemand_ = false;  // the check running now is one the user sees
  bool quiet_ = false;
  int64_t sizeExpected_ = 0;  // the last size check: the announced size
  int64_t sizeFound_ = -1;    // and the size found (-1 none)
  // The last judgement of the .original file (GetOkToPerformAU).
  agent::OriginalState originalState_ = agent::kOriginalGood;
  std::string originalWhy_;
  // Why the description of this check arrived and was refused (expired,
  // hashes missing); empty when it was not.
  std::string infoRefusal_;
  // Why the release file of this update arrived and was refused, as text.
  std::string fileRefusal_;
  // The channel of the description being fetched ("" the default), and
  // the one a control code set for this run (channelHeld_).
  std::string channel_;
  bool channelHeld_ = false;
  std::string heldChannel_;
  bool leftoversPending_ = false;  // a setup folder of an ended run is still in use
  bool leftoversTraced_ = false;
  int leftoverTicks_ = 0;
  int64_t provingSince_ = 0;  // when WatchNextStart first saw the product run; 0: not running
  int provingEarlyEnds_ = 0;
};

}  // namespace update
