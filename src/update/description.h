// The agent's two description files, key by key: the .original file
// (the installed product, the agent's timing state, the texts of its
// messages) and the .info file (the newest release, downloaded by every
// check). Every reader reads the file at the moment it is called (nothing
// is cached) and gives the key's default when the file, the key or a
// number is missing; flags are true only for the text "1", and the flags
// the transient overrides stand in for are read through them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "update/protocol.h"
#include "update/rules.h"
#include "update/system.h"

namespace update {

class Description {
 public:
  // `agentFolder` ends with "\"; the two names are the package's.
  Description(sys::Files& files, const std::string& agentFolder, const std::string& infoFileName,
              const std::string& originalFileName);

  // ---- where they are
  const std::string& AgentFolder() const { return folder_; }  // with a trailing "\"
  const std::string& InfoPath() const { return infoPath_; }
  const std::string& OriginalPath() const { return originalPath_; }
  // The update package kept from the last installation: the .original
  // file's name with ".kept" for ".original".
  std::string KeptPackagePath() const { return PackagePath(".kept"); }
  // The kept package (previous false) or the package installed before the
  // last update, kept until that update has proved itself (".previous"
  // for ".original"); and the name a package is installed from when the
  // agent goes back to it (the setup service takes a program's name).
  std::string HeldPackagePath(bool previous) const { return PackagePath(previous ? ".previous" : ".kept"); }
  std::string RollbackPackagePath() const { return PackagePath(".rollback.exe"); }
  // The .original file's name with `ending` for ".original".
  std::string PackagePath(const char* ending) const;

  // ---- the .original file
  int64_t ProbeSecondsInterval();
  int64_t ProbeSecondsLast();
  int64_t ReAskSecondsInterval();
  int64_t ReAskSecondsLast();
  int64_t VersionOriginal();  // as a 32-bit value
  int64_t OriginalStamp();    // as a 32-bit value
  std::string OriginalProgramName();
  bool Quiet();  // [OriginalSetup] Quiet: the agent shows nothing and waits for nobody
  std::string TargetDir();
  // [OriginalSetup] KeepUpdatePackage (default 1): the last installed
  // update package is kept for the next differential update.
  bool KeepUpdatePackage();
  std::string SharedDir();
  std::string AuxiliaryDir();
  BoxLook AgentBoxLook();
  // Only the font of it (what every tick hands to the box): three keys read
  // instead of seven.
  void AgentBoxFont(std::string* fontName, int* fontSize, int* charset);
  // An [AutoUpdate] text (s2 ... s43); missing or empty, its English
  // default of update/texts.h (never empty).
  std::string AgentText(const std::string& key);
  // A text of a box made of several keys (`group`): the English default
  // fills a missing key only when the .original file gives none of the
  // group, so that a publisher's own texts are never mixed with English
  // ones, nor a sentence of theirs repeated by a default.
  std::string AgentTextOfGroup(const char* key, std::initializer_list<const char*> group);

  // The last update the agent installed or tried ([OriginalSetup]
  // LastUpdate...), and the package of an installation under way
  // (InstallingUpdate; empty when none).
  std::string LastUpdate();
  int64_t LastUpdateVersion();
  std::string InstallingUpdate();
  // What binds the kept packages: the SHA-256 the agent recorded when it
  // installed each (KeptSha256, or PreviousSha256 for the previous
  // package, HeldSha256(true)), the version the previous
  // one installs (PreviousVersion), and the release this installation
  // rolled back (RolledBackVersion under RolledBackStamp), all 0 or empty
  // when missing.
  std::string HeldSha256(bool previous);
  int64_t PreviousVersion();
  // HealthySeconds of an update whose product has not been watched yet
  // (see Agent::WatchNextStart); 0 when none waits.
  int64_t ProvingSeconds();
  int64_t RolledBackVersion();
  int64_t RolledBackStamp();

  // Whether the .original file can be read (rules.h JudgeOriginal); *why
  // says what is wrong with it. Read anew at every call.
  agent::OriginalState OriginalState(std::string* why = nullptr);

  // ---- writing the .original file
  // The [OriginalSetup] keys one step of the agent changes: written
  // together or not at all.
  class Step {
   public:
    void PutInt(const char* key, int64_t value) { Put(key, IntToText(value)); }
    // A "Seconds" time, and its readable "__" companion.
    void PutSeconds(const char* key, int64_t seconds);
    void Put(const char* key, const std::string& value) { Add(key, value, false, false); }
    void Drop(const char* key) { Add(key, std::string(), false, true); }

   private:
    friend class Description;
    static std::string IntToText(int64_t value);
    void Add(const char* key, const std::string& value, bool companion, bool remove);
    struct Change {
      const char* key = "";
      bool companion = false;  // the key's "__" companion
      bool remove = false;
      std::string value;
    };
    static constexpr int kMaxChanges = 20;  // the most one step of the agent writes
    Change changes_[kMaxChanges];
    int count_ = 0;
  };
  // Writes a step into the .original file in one replacement (a new file
  // beside it takes its place): every other byte of the file stays as it
  // was. Nothing is written when the file is missing (it comes with the
  // installed product; the agent never makes one) or cannot be read (it is
  // left exactly as it is), or when a value cannot be written as given.
  // The agent's own times and the stamp of a step that was not written
  // are kept for the life of this agent instead, so that its schedule holds.
  // True when the file holds the step.
  bool WriteOriginal(const Step& step);

  // Steps of one key each: the number in decimal; the two "Seconds" times
  // with their readable "__" companion.
  void WriteProbeSecondsInterval(int64_t value);
  void WriteReAskSecondsInterval(int64_t value);
  void WriteProbeSecondsLast(int64_t seconds);
  // A check has been judged: ProbeSecondsLast, and what `agentctl status`
  // shows of it (LastCheck, its reason index; LastCheckText, the reason
  // and for a failure why; LastCheckSeconds), in one step.
  void WriteCheck(int64_t seconds, int index, const std::string& text);
  void WriteReAskSecondsLast(int64_t seconds);
  void WriteVersionOriginal(int64_t value);
  void WriteOriginalStamp(int64_t value);
  // A release offered: ReAskSecondsLast and Stamp in one step.
  void WriteOffer(int64_t seconds, int64_t stamp);
  // An installation starts: InstallingUpdate names its package (a file of
  // the agent folder), LastUpdate says so.
  void WriteInstalling(const std::string& packageName, int64_t version, int64_t seconds);
  // The keys of [OriginalSetup] an administrator sets (kAdministratorKeys)
  // that the file has now, with their values: what an installation must
  // not take away, whatever its engine writes.
  struct Setting {
    const char* key;
    std::string value;
  };
  using Settings = std::vector<Setting>;
  Settings AdministratorSettings();
  // What became of the release: LastUpdate (text), LastUpdateVersion and
  // LastUpdateSeconds, InstallingUpdate removed, and VersionOriginal :=
  // version when installed, all in one step; with it, each of `kept` (the
  // administrator's settings from before the installation) that the file
  // no longer has as it was is written back (and said in the trace).
  // `more` adds keys of the agent's own to the same step (the step is
  // written through it). The trace says "Last update: " and the text first.
  bool WriteUpdateOutcome(bool installed, int64_t version, const std::string& text, int64_t seconds,
                          const Settings& kept = Settings(), Step* more = nullptr);

  // ProbeSecondsInterval for the life of this agent only, never written
  // (a value a control code may not write); cleared by the next write of
  // the interval.
  void HoldProbeIntervalForRun(int64_t value);
  // What the schedule of a .original file that cannot be read goes by:
  // whether this agent has checked (written, or tried to write, the time of
  // a check), and whether it holds -1 for the interval.
  bool ProbedThisRun() const { return probedThisRun_; }
  bool ProbeIntervalOffForRun() const { return probeIntervalForRun_.set && probeIntervalForRun_.value == -1; }

  // ---- the .info file
  std::string DownloadUrlUpdate();
  std::string NameOfUpdateFile();
  int64_t SizeOfUpdateFile();
  std::string SHA256OfUpdateFile();
  std::string SHA256OfUpdateMap();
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
  int64_t AutoInform();  // [General] AutoInform: 1 makes the release an inform
  std::string DownloadUrlInform();
  std::string NameOfInformFile();
  int64_t SizeOfInformFile();
  std::string SHA256OfInformFile();
  std::string Expires();  // [General] Expires, "" for none
  // [NewSetup] HealthySeconds as the agent reads it (HealthySecondsOf):
  // kNoHealthCheck when the key is missing.
  int HealthySeconds();
  std::string Recall();  // [NewSetup] Recall, the versions it recalls
  int64_t AutoInformWidth();
  int64_t AutoInformHeight();

  // ---- staged rollouts and channels (rollout.cpp)
  // The .info file of the installation's channel, by its file name in the
  // agent folder (ChannelInfoName): every .info key is read from it.
  void UseInfoFileName(const std::string& infoFileName) { infoPath_ = folder_ + infoFileName; }
  std::string RolloutPercentText();  // [NewSetup] RolloutPercent, as written
  std::string RolloutBucketText();   // [OriginalSetup] RolloutBucket, as written
  std::string ChannelText();         // [OriginalSetup] Channel, as written
  std::string InfoChannelText();     // the .info file's [General] Channel, as written
  // Nothing is written when the .original file is missing.
  void WriteRolloutBucket(int bucket);

  // ---- transient overrides: this agent's (all "not set" at start)
  TransientSettings& Transient() { return transient_; }
  // Their list form, "|255|255|255|255|255|255|255|255|" when nothing is set.
  std::string TransientList() const { return transient_.ToList(); }

 private:
  // A value this agent holds instead of the file's.
  struct Held {
    bool set = false;
    int64_t value = 0;
  };
  Held* HeldFor(const std::string& key);
  // The .original file's bytes, and whether it can be read.
  agent::OriginalState LoadOriginal(std::string* bytes, std::string* why);
  int64_t HeldOr(const Held& held, int64_t value) const { return held.set ? held.value : value; }
  std::string OriginalString(const char* section, const char* key, const std::string& def);
  int64_t OriginalInt(const char* section, const char* key, int64_t def);
  void WriteOriginalInt(const char* key, int64_t value);
  void WriteOriginalSeconds(const char* key, int64_t seconds);
  std::string InfoString(const char* section, const char* key);
  int64_t InfoInt(const char* section, const char* key, int64_t def);
  bool InfoFlag(const char* key);
  bool OverriddenFlag(Override position, const char* key);

  sys::Files& files_;  // the .original and .info files
  std::string folder_;
  std::string infoPath_;
  std::string originalPath_;
  bool originalUtf16_ = false;  // the file is UTF-16 with its byte-order mark
  TransientSettings transient_;
  Held probeLast_, reAskLast_, stamp_;  // times and stamp not written
  Held probeIntervalForRun_;
  bool probedThisRun_ = false;
};

}  // namespace update
