// The agent's sequencing on the host: the check cycle, the update and the
// fetching of its files run against a recording host and a fake system (an
// in-memory agent folder and server), so that the order of the steps, the
// notifications, deletions, boxes and results are pinned without Windows.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/map.h"
#include "ui/inform.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/ini_text.h"
#include "util/text.h"
#include "../fakes/debug_capture.h"
#include "../fakes/fake_boxes.h"
#include "../fakes/fake_clock.h"
#include "../fakes/fake_files.h"
#include "../fakes/fake_processes.h"
#include "../fakes/fake_transfers.h"
#include "../fakes/fake_verifier.h"
#include "../fakes/recording_host.h"
#include "package_fixture.h"

namespace {

using update::BoxKind;

std::string Sha(const std::string& bytes) {
  pkg::Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return pkg::DigestText(d);
}

// A package's map as stubpack makes it: its layout, each range hashed.
pkg::PackageMap MapOfBytes(const std::string& bytes) {
  pkg::PackageMap map;
  pkg::MemorySource source(bytes.data(), bytes.size());
  if (pkg::MapLayout(source, &map.ranges)) return pkg::PackageMap();
  map.fileSize = bytes.size();
  pkg::ParseDigestText(Sha(bytes), &map.fileSha256);
  for (pkg::MapRange& r : map.ranges) pkg::ParseDigestText(Sha(bytes.substr(size_t(r.offset), size_t(r.length))), &r.sha256);
  return map;
}

constexpr char kOriginal[] = "C:\\Product\\Lumen.original";

// The shared fake file system, with the agent's deletions, copies and moves
// on the host's timeline.
struct AgentFiles : FakeFiles {
  explicit AgentFiles(RecordingHost& h) : host(h) {}
  RecordingHost& host;
  int rewrites = 0;

  bool DeleteEvenReadOnly(const std::string& path) override {
    if (!Has(path)) return false;
    host.events.push_back("delete " + path);
    return FakeFiles::DeleteEvenReadOnly(path);
  }
  bool CopyIn(const std::string& from, const std::string& to, std::string* error) override {
    if (!SameFile(from, to) && Has(from)) host.events.push_back("copy " + from);
    return FakeFiles::CopyIn(from, to, error);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    if (Has(from)) host.events.push_back("keep " + from);
    return FakeFiles::Replace(from, to);
  }
  bool Rewrite(const std::string& path, const std::string& bytes, std::string* error) override {
    const bool written = FakeFiles::Rewrite(path, bytes, error);
    rewrites += written;
    return written;
  }
};

// The shared fake verifier, hashing with real SHA-256 (the descriptions the
// tests publish bind files by it), with the files it hashes on the host's
// timeline and a signature good for the hashes the test signed. This
// product's files carry the token "GOOD".
struct AgentVerifier : FakeVerifier {
  AgentVerifier(RecordingHost& h, FakeFiles& fs, const std::set<std::string>& signedBodies)
      : host(h), signedBodies(signedBodies) {
    files = &fs;
    token = "GOOD";
  }
  RecordingHost& host;
  const std::set<std::string>& signedBodies;

  std::string HashData(const std::string& data) override { return Sha(data); }
  std::string HashFile(const std::string& path) override {
    host.events.push_back("hash " + path);
    return files->Exists(path) ? Sha(files->ReadFile(path, 0)) : std::string();
  }
  // With a key: a file whose hash the test signed is signed; nothing else.
  sig::Check CheckDigest(const std::string& key, const pkg::Digest& digest, const std::string& signature) override {
    FakeVerifier::CheckDigest(key, digest, signature);
    return signedBodies.count(pkg::DigestText(digest)) ? sig::Check::Good : sig::Check::Mismatch;
  }
  // A signed description is good.
  sig::Check CheckData(const std::string&, const std::string&, const std::string&) override {
    return sig::Check::Good;
  }
};

// The shared fake transfers serving real hashes and package maps; a kept
// package may change between its map and its use.
struct AgentTransfers : FakeTransfers {
  explicit AgentTransfers(FakeFiles& fs) : FakeTransfers(fs), files(fs) {
    digestOf = [](const std::string& bytes) {
      pkg::Digest d;
      pkg::ParseDigestText(Sha(bytes), &d);
      return d;
    };
    mapOf = MapOfBytes;
  }
  FakeFiles& files;
  bool keptChangesWhileRead = false;  // a byte of the kept package flips between its map and its use

  bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url, uint64_t fileSize,
                const std::string& target, host::Host& bars, pkg::Digest* sha256, std::string* error) override {
    if (keptChangesWhileRead) files.files[FakeFiles::Key(kept)].bytes[300] ^= 1;  // a byte of a reused range
    return FakeTransfers::Assemble(plan, kept, url, fileSize, target, bars, sha256, error);
  }
};

// What the agent alone asks of the system, in memory, with the
// installations on the host's timeline.
struct AgentOwn : update::AgentServices {
  AgentOwn(RecordingHost& h, FakeFiles& fs) : host(h), files(fs) {}
  RecordingHost& host;
  FakeFiles& files;
  bool testMode = false;
  std::string testSource;
  bool quietSwitch = false;  // the process was started with /quiet
  std::string handedOn;      // what HandedOnSwitches answers
  std::string installFolder;
  std::vector<setup::SetupRequest> installs;
  setup::EngineRun engine{0, true, true};  // what an installation answers
  std::deque<setup::EngineRun> engines;    // when not empty: what the next installations answer, in turn
  bool packageThereAtInstall = false;
  std::string originalAtInstall;  // the .original file as the engine found it
  std::string engineWritesOriginal;  // when not empty: the .original file the engine leaves
  bool engineStillRuns = false;   // a setup folder is still in use
  std::vector<uint8_t> random = {42};  // what the random source gives, repeated
  bool randomWorks = true;
  int randomDraws = 0;
  std::map<uint16_t, std::string> atoms;  // global atoms by value

  bool DeveloperMode() override { return false; }
  bool CheckTestMode(bool) override { return testMode; }
  bool TestMode() override { return testMode; }
  std::string TestSource() override { return testSource; }
  bool QuietSwitch() override { return quietSwitch; }
  std::string HandedOnSwitches() override { return handedOn; }
  void SetInstallFolders(const std::string& target, const std::string&, const std::string&) override {
    installFolder = target;
  }
  std::string ExpandPath(const std::string& path) override { return ReplaceText(path, "<InstallDir>", installFolder); }
  bool RandomBytes(uint8_t* out, size_t count) override {
    ++randomDraws;
    for (size_t i = 0; i < count; ++i) out[i] = random[i % random.size()];
    return randomWorks;
  }
  std::string AtomText(uint16_t atom) override {
    auto it = atoms.find(atom);
    return it == atoms.end() ? std::string() : it->second;
  }
  setup::EngineRun Install(setup::SetupRequest request, host::Host&) override {
    host.events.push_back("install " + request.packagePath);
    packageThereAtInstall = files.Exists(request.packagePath);
    originalAtInstall = files.Has(kOriginal) ? files.ReadFile(kOriginal, 0) : std::string();
    if (!engineWritesOriginal.empty()) files.Put(kOriginal, engineWritesOriginal);
    installs.push_back(request);
    if (engines.empty()) return engine;
    const setup::EngineRun run = engines.front();
    engines.pop_front();
    return run;
  }
  bool RemoveLeftSetupFolders(const std::string&) override {
    host.events.push_back("remove setup folders");
    return !engineStillRuns;
  }
};

// Everything the agent asks of the system, in memory: the shared fakes and
// the agent's own. Every step that changes something goes into the host's
// event list, so one timeline shows the order of notifications, transfers,
// boxes and installations.
struct FakeSystem : update::AgentSystem {
  explicit FakeSystem(RecordingHost& h)
      : update::AgentSystem{fs, time, checks, net, dialogs, product, own}, host(h) {
    net.timeline = &host.events;
    dialogs.timeline = &host.events;
    product.timeline = &host.events;
  }
  RecordingHost& host;

  AgentFiles fs{host};                        // the agent folder and every other file
  FakeClock time = Time();                    // now: time.seconds, time.utc
  AgentVerifier checks{host, fs, signedBodies};  // hashes, signatures, tokens
  AgentTransfers net{fs};                     // the server
  FakeBoxes dialogs;                          // boxes and inform dialogs
  FakeProcesses product;                      // the installed product
  AgentOwn own{host, fs};
  std::set<std::string> signedBodies;  // hashes (of files) that carry a good signature

  std::map<std::string, std::string>& server = net.served;  // url -> body (200)
  std::set<std::string>& running = product.running;         // product paths running
  std::deque<bool>& answers = dialogs.answers;              // Yes/No answers, in order (missing: Yes)
  std::vector<FakeBoxes::Box>& boxes = dialogs.boxes;
  std::vector<sys::Fetch>& transfers = net.fetches;

  static FakeClock Time() {
    FakeClock t;
    t.seconds = 3'900'000'000;
    t.utc = 1'800'000'000;  // 2027-01-15
    return t;
  }
  std::string* File(const std::string& path) {
    return fs.Has(path) ? &fs.files[FakeFiles::Key(path)].bytes : nullptr;
  }
  void Put(const std::string& path, const std::string& bytes) { fs.Put(path, bytes); }
  // The command lines of the programs started, in order.
  std::vector<std::string> Started() const {
    std::vector<std::string> commands;
    for (const auto& s : product.starts) commands.push_back(s.command);
    return commands;
  }
  // A path whose writes fail (Rewrite and WriteIni among them).
  void MakeReadOnly(const std::string& path) { fs.unwritable.insert(FakeFiles::Key(path)); }
};

constexpr char kAgentFolder[] = "C:\\Product\\";
constexpr char kInfoUrl[] = "http://srv/u/Lumen.info";
constexpr char kPackageUrl[] = "http://srv/rel/Update2.exe";
constexpr char kPackage[] = "C:\\Product\\Update2.exe";
const std::string kPackageBytes = "GOOD package of release 2";

std::string& g_debug = CapturedDebug();

RecordingHost MakeHost() {
  RecordingHost host;
  fixture::Package own;
  own.config = "|http://srv/u|Lumen.info|agent.exe||0|";
  const std::string bytes = own.Bytes();
  pkg::MemorySource source(bytes.data(), bytes.size());
  host.own = TGFileInfo(source);
  host.exePath = std::string(kAgentFolder) + "X_agent.exe";
  return host;
}

// One agent with its host and system, installed at version 1.
struct AgentBench {
  AgentBench() {
    sys.Put(kOriginal,
            "[OriginalSetup]\r\nVersionOriginal=1\r\nProgramName=Lumen Notes\r\nProbeSecondsInterval=86400\r\n"
            "[Directories]\r\nTargetDir=C:\\Product\r\n"
            "[AutoUpdate]\r\ns16=PROG_NAME is up to date.\r\ns21=PROG_NAME is up to date.\r\n");
  }

  // A release 2 on the server, as a background update without questions.
  // Each setting of `extra` (of [NewSetup] unless it names its section)
  // takes the place of the base's setting of that name: the system reads
  // only the first line of a key, so an appended duplicate would not count.
  void PublishRelease(const std::string& extra = "") {
    IniText info("[NewSetup]\r\nVersionNew=2\r\nStamp=5\r\nDownloadURL_UPDATE=http://srv/rel\r\n"
                 "NameOfUpdateFile=Update2.exe\r\nSizeOfUpdateFile=" +
                 std::to_string(kPackageBytes.size()) +
                 "\r\nShutDownMethod=Using WM_CLOSE\r\nRunningProcess=<InstallDir>\\Lumen.exe\r\n"
                 "RestartProcess=1\r\nBackgroundUpdate=1\r\n");
    for (const IniText::Entry& e : IniText(extra).Entries())
      EXPECT_TRUE(info.Set(e.section.empty() ? "NewSetup" : e.section, e.key, e.value)) << e.key;
    sys.server[kInfoUrl] = info.Text();
    sys.server[kPackageUrl] = kPackageBytes;
  }
  // One tick that checks now (as control code 31 asks).
  void CheckNow(intptr_t mode = 0) {
    agent.HandleControl(agent::kPerformUpdateCycle, mode);
    agent.TimerTick();
  }
  std::string Original(const std::string& key) { return sys.files.ReadIni(kOriginal, "OriginalSetup", key, ""); }

  RecordingHost host = MakeHost();
  FakeSystem sys{host};
  update::Agent agent{host, sys};
};

class AgentTest : public ::testing::Test, public AgentBench {
 protected:
  DebugChannelCapture debug_;
  bool DebugSaid(const std::string& part) { return g_debug.find(part) != std::string::npos; }
};

TEST_F(AgentTest, AnUpdateRunsItsStepsInOrderAndRestartsProductAndAgent) {
  PublishRelease();
  sys.running.insert("C:\\Product\\Lumen.exe");
  CheckNow();

  const std::vector<std::string> expected = {
      "notify 40,1",
      "download http://srv/u/Lumen.info",
      "notify 40,2",
      "notify 41,1",
      "download http://srv/rel/Update2.exe",
      "notify 41,2",
      "close C:\\Product\\Lumen.exe",
      "wait for C:\\Product\\Lumen.exe",
      "notify 42,1",
      "install C:\\Product\\Update2.exe",
      "notify 42,2",
      "notify 45,1",  // installed
      "keep C:\\Product\\Update2.exe",
      "hash C:\\Product\\Lumen.kept",  // recorded: it binds the package should it be gone back to
      "start as user \"C:\\Product\\Lumen.exe\"",
      "notify 44,6",  // the check has ended, before the agent's restart ends it
      "start hidden \"C:\\Product\\agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|",
      "end window",
  };
  EXPECT_EQ(host.events, expected);
  ASSERT_EQ(sys.own.installs.size(), 1u);
  const setup::SetupRequest& rq = sys.own.installs[0];
  EXPECT_TRUE(sys.own.packageThereAtInstall);
  EXPECT_EQ(rq.agentName, "agent.exe");
  EXPECT_EQ(rq.arguments, "/OriginalInfoFile=\"C:\\Product\\Lumen.info\"");
  EXPECT_EQ(rq.originExe, host.exePath);
  EXPECT_TRUE(rq.autoUpdateProg);
  EXPECT_FALSE(rq.foreground) << "BackgroundUpdate=1";
  EXPECT_EQ(rq.originalFile, kOriginal);
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_EQ(Original("Stamp"), "5");
  EXPECT_EQ(Original("ProbeSecondsLast"), std::to_string(sys.time.seconds));
  EXPECT_TRUE(sys.boxes.empty());
  EXPECT_EQ(agent.State().activity, agent::kIdle);
  // What a description or the announced size allows bounds each transfer;
  // nothing unsigned is continued from a work file left before.
  ASSERT_EQ(sys.transfers.size(), 2u);
  EXPECT_EQ(sys.transfers[0].maxBytes, 1u << 20);
  EXPECT_EQ(sys.transfers[1].maxBytes, kPackageBytes.size() + 99);
  EXPECT_FALSE(sys.transfers[1].mayResume);
}

TEST_F(AgentTest, AnInstallationTheEngineDoesNotConfirmChangesNothingAndSaysSo) {
  PublishRelease();
  sys.running.insert("C:\\Product\\Lumen.exe");
  sys.own.engine = setup::EngineRun{1, true, false};
  CheckNow();

  EXPECT_EQ(sys.own.installs.size(), 1u);
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_FALSE(sys.files.Exists(kPackage)) << "the package is deleted after a failed installation too";
  // The product the update stopped runs again; the agent is not restarted.
  EXPECT_EQ(sys.Started(), std::vector<std::string>{"\"C:\\Product\\Lumen.exe\""});
  EXPECT_FALSE(host.windowEnded);
  EXPECT_TRUE(DebugSaid("the setup engine did not confirm the installation (exit code 1)"));
}

TEST_F(AgentTest, AFileLeftFromBeforeNeverPassesForADownloadThatBroughtNothing) {
  // Test mode takes the release from a folder where the package is an
  // empty file; a package of this product with the same name lies in the
  // agent folder from before.
  sys.own.testMode = true;
  sys.own.testSource = "D:\\Releases";
  PublishRelease();
  sys.Put("D:\\Releases\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put("D:\\Releases\\Update2.exe", "");
  sys.server.clear();
  sys.Put(kPackage, kPackageBytes);
  // The announced size is the empty file's.
  sys.Put("D:\\Releases\\Lumen.info",
          ReplaceText(sys.files.ReadFile("D:\\Releases\\Lumen.info", 0),
                      "SizeOfUpdateFile=" + std::to_string(kPackageBytes.size()), "SizeOfUpdateFile=0"));
  CheckNow();

  EXPECT_TRUE(sys.own.installs.empty());
  EXPECT_FALSE(sys.files.Exists(kPackage));
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0].text, "Bad Secret Token!");
  EXPECT_EQ(Original("VersionOriginal"), "1");
}

TEST_F(AgentTest, ATestFolderThatIsTheAgentFolderKeepsThePackageItHolds) {
  sys.own.testMode = true;
  sys.own.testSource = "C:\\Product";
  PublishRelease();
  sys.Put("C:\\Product\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put(kPackage, kPackageBytes);
  sys.server.clear();
  CheckNow();

  ASSERT_EQ(sys.own.installs.size(), 1u);
  EXPECT_TRUE(sys.own.packageThereAtInstall);
  EXPECT_EQ(Original("VersionOriginal"), "2");
}

TEST_F(AgentTest, AFolderSourceIsReadAndWrittenAnewNotCopied) {
  sys.own.testMode = true;
  sys.own.testSource = "D:\\Releases";
  PublishRelease();
  sys.Put("D:\\Releases\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put("D:\\Releases\\Update2.exe", kPackageBytes);
  sys.server.clear();
  CheckNow();

  EXPECT_NE(std::find(host.events.begin(), host.events.end(), "copy D:\\Releases\\Update2.exe"), host.events.end());
  ASSERT_EQ(sys.own.installs.size(), 1u);
  EXPECT_TRUE(sys.files.Exists("D:\\Releases\\Update2.exe")) << "the source stays";
}

// What an on-demand check that installs nothing tells the user.
TEST_F(AgentTest, AnOnDemandCheckSaysUpToDateOnlyWhenTheReleaseWasJudged) {
  struct Case {
    const char* name;
    void (*arrange)(AgentBench&);
    BoxKind kind;
    const char* textStart;
    int reason;
  };
  const Case cases[] = {
      {"not newer", [](AgentBench& t) { t.sys.server[kInfoUrl] = "[NewSetup]\r\nVersionNew=1\r\nStamp=5\r\n"; },
       BoxKind::Warning, "Lumen Notes is up to date.", 3},
      {"no installed version",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.files.WriteIni(kOriginal, "OriginalSetup", "VersionOriginal", "0");
       },
       BoxKind::Error, "<B>The update settings of this installation hold no installed version.</B><P><P>C:\\Product\\Lumen.original says VersionOriginal=0.", 1},
      {"a .original file cut short",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.Put(kOriginal, "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=86400\r\n[AutoUpd");
       },
       BoxKind::Error, "<B>The update settings of this installation cannot be read.</B><P><P>C:\\Product\\Lumen.original ends in the middle of a line: it was cut short.", 1},
      {"size mismatch",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.server[kPackageUrl] += std::string(500, 'x');
       },
       BoxKind::Error, "<B>The update on the server does not have the announced size.</B><P><P>Announced: 25 bytes<P>On the server: 525 bytes", 5},
      {"captive portal",
       [](AgentBench& t) {
         t.sys.server[kInfoUrl] = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>Wi-Fi</body></html>";
       },
       BoxKind::Error, "The server answered with a web page instead of Lumen.info. A network sign-in may be needed.", 0},
      {"missing description", [](AgentBench&) {}, BoxKind::Error, "<B>404 File Not Found...</B>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentBench t;
    c.arrange(t);
    t.sys.answers = {true};  // the check prompt
    t.CheckNow(agent::kOnDemandCheck);  // asked: runs at the next tick
    t.agent.TimerTick();
    ASSERT_EQ(t.sys.boxes.size(), 2u);
    EXPECT_EQ(t.sys.boxes[0].kind, BoxKind::YesNo);
    EXPECT_EQ(t.sys.boxes[1].kind, c.kind);
    EXPECT_EQ(t.sys.boxes[1].text.rfind(c.textStart, 0), 0u) << t.sys.boxes[1].text;
    EXPECT_TRUE(t.sys.own.installs.empty());
    // The controller hears that the check the user asked for has ended, and why.
    EXPECT_EQ(t.host.notes.back(),
              (std::pair<uintptr_t, intptr_t>{agent::kNotifyCheckEnded, c.reason | agent::kOnDemandBit}));
  }
}

TEST_F(AgentTest, AFailedDescriptionLeavesNoEmptyFileWhereThereWasNone) {
  CheckNow();  // nothing on the server
  EXPECT_FALSE(sys.files.Exists("C:\\Product\\Lumen.info"));
  // One that was there is emptied, so no earlier release is judged again.
  sys.Put("C:\\Product\\Lumen.info", "[NewSetup]\r\nVersionNew=9\r\n");
  CheckNow();
  ASSERT_TRUE(sys.files.Exists("C:\\Product\\Lumen.info"));
  EXPECT_EQ(sys.files.ReadFile("C:\\Product\\Lumen.info", 0), "");
}

TEST_F(AgentTest, ADeclinedBackgroundCheckCountsAsMadeAndFetchesNothing) {
  PublishRelease();
  agent.HandleControl(agent::kSetOverrideFirst, 1);  // ask before each check
  sys.answers = {false};
  CheckNow();
  EXPECT_EQ(host.events, (std::vector<std::string>{"ask Confirm", "notify 44,7"}));
  EXPECT_EQ(Original("ProbeSecondsLast"), std::to_string(sys.time.seconds));
}

TEST_F(AgentTest, AQuitCountdownOfZeroEndsTheLoopBeforeAnyCheck) {
  PublishRelease();
  agent.SetQuitCountdown(0);
  CheckNow();
  EXPECT_TRUE(host.loopEnded);
  EXPECT_TRUE(sys.own.installs.empty());
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "download http://srv/u/Lumen.info"), 0);
}

TEST_F(AgentTest, ControlCodesReadAndWriteTheSettingsTheProtocolNames) {
  sys.Put("C:\\Product\\Lumen.info", "[NewSetup]\r\nVersionNew=7\r\n");
  EXPECT_EQ(agent.HandleControl(agent::kGetVersionOriginal, 0), 1);
  EXPECT_EQ(agent.HandleControl(agent::kGetVersionNew, 0), 7);
  EXPECT_EQ(agent.HandleControl(agent::kSetProbeInterval, -1), 0);
  EXPECT_EQ(agent.HandleControl(agent::kGetProbeInterval, 0), -1);
  // A time above 2^31 is taken as an unsigned 32-bit number.
  agent.HandleControl(agent::kSetReAskLast, intptr_t(int32_t(uint32_t(3'900'000'000u))));
  EXPECT_EQ(Original("ReAskSecondsLast"), "3900000000");
  EXPECT_EQ(agent.HandleControl(agent::kGetActivity, 0), agent::kIdle);
  EXPECT_EQ(agent.HandleControl(6, 5), 0) << "a code outside the table changes nothing";
  agent.HandleControl(agent::kSetOverrideLast, 1);
  EXPECT_EQ(agent.Files().Transient().Get(6), 1);
  agent.HandleControl(agent::kPerformUpdateCycle, agent::kOnDemandCheck);
  EXPECT_EQ(agent.State().checkMode, agent::kOnDemandAsked);
  EXPECT_EQ(agent.State().timerCount, 1);
}

}  // namespace

namespace {

TEST_F(AgentTest, AMissingTextFallsBackToADefaultThatNamesTheProduct) {
  // An .original without texts, a release without a program name.
  sys.Put(kOriginal, "[OriginalSetup]\r\nVersionOriginal=1\r\n[Directories]\r\nTargetDir=C:\\Product\r\n");
  PublishRelease("InformFinish=1\r\n");
  sys.running.insert("C:\\Product\\Lumen.exe");
  CheckNow();
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0].kind, BoxKind::YesNo);
  // The agent's own title stands in for the missing name.
  EXPECT_EQ(sys.boxes[0].text, "<B>Demo Setup has been updated.</B><P>Start it again now?");
}

TEST_F(AgentTest, ADefaultNeverJoinsAPublishersOwnTextsOfTheSameBox) {
  // The publisher's box of two keys, written as one: the English second
  // half is not appended (nor its question repeated).
  sys.Put(kOriginal,
          "[OriginalSetup]\r\nVersionOriginal=1\r\n[Directories]\r\nTargetDir=C:\\Product\r\n"
          "[AutoUpdate]\r\ns16=<B>Lumen ist aktualisiert.</B><P>Jetzt neu starten?\r\n"
          "s11=<B>Eine neue Version ist da.</B> Laden?\r\n");
  PublishRelease("InformFinish=1\r\nRequestConfirmationBeforeDownload=1\r\n");
  sys.running.insert("C:\\Product\\Lumen.exe");
  sys.dialogs.answers = {true, true};
  CheckNow();
  ASSERT_EQ(sys.boxes.size(), 2u);
  EXPECT_EQ(sys.boxes[0].text, "<B>Eine neue Version ist da.</B> Laden?");
  EXPECT_EQ(sys.boxes[1].text, "<B>Lumen ist aktualisiert.</B><P>Jetzt neu starten?");
}

}  // namespace

namespace {

// A product whose packages carry the publisher's key: its releases bind
// their files by SHA-256 and may expire.
struct SignedBench : AgentBench {
  SignedBench() {
    fixture::Package own;
    own.config = "|http://srv/u|Lumen.info|agent.exe||0|" + std::string(128, 'A') + "|";
    const std::string bytes = own.Bytes();
    pkg::MemorySource source(bytes.data(), bytes.size());
    host.own = TGFileInfo(source);
  }
  // Release 2 as the publisher signs it, bound to `bound` (the package it
  // was built from); the server may hold other bytes.
  void PublishSigned(const std::string& bound, const std::string& extra = "") {
    PublishRelease("SHA256OfUpdateFile=" + Sha(bound) + "\r\n" + extra);
    sys.server[kInfoUrl] = ReplaceText(sys.server[kInfoUrl], "SizeOfUpdateFile=" + std::to_string(kPackageBytes.size()),
                                       "SizeOfUpdateFile=" + std::to_string(bound.size()));
    sys.signedBodies.insert(Sha(bound));
  }
};

TEST(SignedRelease, OnlyTheBoundFileIsInstalled) {
  const std::string old = "GOOD package of release 1";  // signed too, once
  struct Case {
    const char* name;
    std::string served;
    bool installed;
  };
  const Case cases[] = {
      {"the bound package", kPackageBytes, true},
      {"an old signed package under the current name", old, false},
      {"one byte longer", kPackageBytes + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedBench t;
    t.PublishSigned(kPackageBytes);
    t.sys.signedBodies.insert(Sha(old));
    t.sys.server[kPackageUrl] = c.served;
    t.CheckNow();
    EXPECT_EQ(t.sys.own.installs.size(), c.installed ? 1u : 0u);
    EXPECT_EQ(t.Original("VersionOriginal"), c.installed ? "2" : "1");
    if (!c.installed) {
      ASSERT_EQ(t.sys.boxes.size(), 1u);
      EXPECT_EQ(t.sys.boxes[0].text,
                "The downloaded update of Demo Setup does not match the published release.<P><P>Nothing was installed. "
                "The publisher must publish the update again; until then Demo Setup stays as it is.");
      EXPECT_EQ(t.Original("LastUpdate").rfind("version 2 was refused: The downloaded update of Demo Setup", 0), 0u)
          << t.Original("LastUpdate");
      EXPECT_FALSE(t.sys.files.Exists(kPackage)) << "nothing of it stays";
    }
    // The hash came with the download: the package was not read again.
    EXPECT_EQ(std::count(t.host.events.begin(), t.host.events.end(), std::string("hash ") + kPackage), 0);
  }
}

TEST(SignedRelease, ADescriptionWithoutTheHashOrPastItsLifetimeIsNotTaken) {
  struct Case {
    const char* name;
    std::string info;
    bool offered;
  };
  const Case cases[] = {
      {"no hash", "", false},
      {"expired", "[General]\r\nExpires=2027-01-01T00:00:00Z\r\n", false},
      {"no UTC time", "[General]\r\nExpires=01.02.2027\r\n", false},
      {"valid until later", "[General]\r\nExpires=2027-02-01T00:00:00Z\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedBench t;
    if (std::string(c.name) == "no hash") {
      t.PublishRelease();
    } else {
      t.PublishSigned(kPackageBytes, c.info);
    }
    t.CheckNow();
    EXPECT_EQ(t.sys.own.installs.size(), c.offered ? 1u : 0u);
    if (!c.offered) {
      EXPECT_EQ(t.sys.files.ReadFile("C:\\Product\\Lumen.info", 0), "") << "nothing of it is judged again";
    }
  }
  // Asked for by the user, an expired description says so.
  SignedBench t;
  t.PublishSigned(kPackageBytes, "[General]\r\nExpires=2027-01-01T00:00:00Z\r\n");
  t.sys.answers = {true};
  t.CheckNow(agent::kOnDemandCheck);
  t.agent.TimerTick();
  ASSERT_EQ(t.sys.boxes.size(), 2u);
  EXPECT_EQ(t.sys.boxes[1].kind, BoxKind::Error);
  EXPECT_EQ(t.sys.boxes[1].text, "The update information on the server has expired. Please try again later.");
}

TEST(SignedRelease, TheTestFolderIsHeldToTheSameRule) {
  SignedBench t;
  t.sys.own.testMode = true;
  t.sys.own.testSource = "D:\\Releases";
  t.PublishSigned(kPackageBytes);
  t.sys.Put("D:\\Releases\\Lumen.info", t.sys.server[kInfoUrl]);
  t.sys.Put("D:\\Releases\\Update2.exe", "GOOD package of release X");
  t.sys.server.clear();
  t.CheckNow();
  EXPECT_TRUE(t.sys.own.installs.empty());
  ASSERT_EQ(t.sys.boxes.size(), 1u);
  EXPECT_EQ(t.sys.boxes[0].text.rfind("The downloaded update of Demo Setup does not match the published release.", 0), 0u);
  EXPECT_EQ(std::count(t.host.events.begin(), t.host.events.end(), std::string("hash ") + kPackage), 1)
      << "a file from a folder is hashed once";
}

}  // namespace

namespace {

// Packages of three files; release 2 changes the second.
std::string PackageOf(const std::string& second) {
  fixture::Package p;
  p.records = {fixture::Record("Engine.exe*", 1, "GOOD engine " + std::string(3000, 'e'), true),
               fixture::Record("a.dat", 1, second, true), fixture::Record("b.dat", 1, std::string(5000, 'b'), true)};
  return p.Bytes();
}

struct DeltaBench : AgentBench {
  const std::string v1 = PackageOf(std::string(4000, '1'));
  const std::string v2 = PackageOf(std::string(4000, '2'));
  DeltaBench() {
    sys.Put("C:\\Product\\Lumen.kept", v1);
    const std::string map = pkg::WriteMap(MapOfBytes(v2));
    PublishRelease("SHA256OfUpdateFile=" + Sha(v2) + "\r\nSHA256OfUpdateMap=" + Sha(map) + "\r\n");
    sys.server[kInfoUrl] = ReplaceText(sys.server[kInfoUrl], "SizeOfUpdateFile=" + std::to_string(kPackageBytes.size()),
                                       "SizeOfUpdateFile=" + std::to_string(v2.size()));
    sys.server[kPackageUrl] = v2;
    sys.server[std::string(kPackageUrl) + ".map"] = map;
  }
  int FullDownloads() {
    return int(std::count(host.events.begin(), host.events.end(), std::string("download ") + kPackageUrl));
  }
};

TEST(DifferentialUpdate, FetchesOnlyTheChangedRangesAndKeepsTheNewPackage) {
  DeltaBench t;
  t.CheckNow();
  ASSERT_EQ(t.sys.own.installs.size(), 1u);
  EXPECT_EQ(t.FullDownloads(), 0);
  std::vector<std::string> ranges;
  for (const std::string& e : t.host.events)
    if (e.rfind("range ", 0) == 0) ranges.push_back(e);
  // Only the changed record (and the trailer, whose checksum changed) came
  // from the server.
  ASSERT_FALSE(ranges.empty());
  const pkg::DeltaPlan plan = pkg::PlanDelta(MapOfBytes(t.v2), MapOfBytes(t.v1));
  EXPECT_EQ(ranges.size(), plan.fetchRequests);
  EXPECT_LT(plan.fetchedBytes, t.v2.size() / 2);
  EXPECT_EQ(t.Original("VersionOriginal"), "2");
  EXPECT_EQ(t.sys.files.ReadFile("C:\\Product\\Lumen.kept", 0), t.v2) << "the installed package is kept for the next";
  EXPECT_FALSE(t.sys.files.Exists(kPackage));
}

TEST(DifferentialUpdate, AnythingAmissFallsBackToOneFullDownload) {
  struct Case {
    const char* name;
    void (*arrange)(DeltaBench&);
  };
  const Case cases[] = {
      {"the server ignores Range", [](DeltaBench& t) { t.sys.net.rangesAnswered = false; }},
      {"a map that is not the bound one",
       [](DeltaBench& t) { t.sys.server[std::string(kPackageUrl) + ".map"] += "\n"; }},
      {"no map on the server", [](DeltaBench& t) { t.sys.server.erase(std::string(kPackageUrl) + ".map"); }},
      {"a kept package that changes while it is read", [](DeltaBench& t) { t.sys.net.keptChangesWhileRead = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaBench t;
    c.arrange(t);
    t.CheckNow();
    EXPECT_EQ(t.FullDownloads(), 1);
    ASSERT_EQ(t.sys.own.installs.size(), 1u);
    EXPECT_EQ(t.Original("VersionOriginal"), "2");
  }
  // Without a kept package, the first update is fetched whole, map unasked.
  DeltaBench t;
  t.sys.files.Delete("C:\\Product\\Lumen.kept");
  t.CheckNow();
  EXPECT_EQ(t.FullDownloads(), 1);
  EXPECT_EQ(std::count(t.host.events.begin(), t.host.events.end(), std::string("download ") + kPackageUrl + ".map"), 0);
}

TEST(DifferentialUpdate, AnAlteredKeptPackageOnlyCostsTheRangesItNoLongerHolds) {
  DeltaBench t;
  std::string kept = t.v1;
  kept[300] ^= 1;  // inside the stub image
  t.sys.Put("C:\\Product\\Lumen.kept", kept);
  t.CheckNow();
  EXPECT_EQ(t.FullDownloads(), 0);
  ASSERT_EQ(t.sys.own.installs.size(), 1u);
  EXPECT_GT(pkg::PlanDelta(MapOfBytes(t.v2), MapOfBytes(kept)).fetchedBytes,
            pkg::PlanDelta(MapOfBytes(t.v2), MapOfBytes(t.v1)).fetchedBytes);
}

TEST(DifferentialUpdate, AnInstallationTheEngineDoesNotConfirmKeepsNothing) {
  DeltaBench t;
  t.sys.own.engine = setup::EngineRun{1, true, false};
  t.CheckNow();
  EXPECT_EQ(t.sys.files.ReadFile("C:\\Product\\Lumen.kept", 0), t.v1) << "the kept package stays the last installed";
  EXPECT_FALSE(t.sys.files.Exists(kPackage));
}

}  // namespace

namespace {

// ---- the .original file: written in one step, or not at all ---------------

std::string CountOf(const std::vector<std::string>& events, const std::string& e) {
  return std::to_string(std::count(events.begin(), events.end(), e));
}

TEST_F(AgentTest, AnUpdateRecordsItsOutcomeInOneStepAndKeepsEveryOtherByte) {
  // A file as a publisher writes it: comments, blank lines, spacing.
  const std::string before =
      "; Lumen Notes, written by its setup\r\n[OriginalSetup]\r\nVersionOriginal = 1\r\nProgramName=Lumen Notes\r\n"
      "ProbeSecondsInterval=86400\r\n\r\n[Directories]\r\nTargetDir=C:\\Product\r\n";
  sys.Put(kOriginal, before);
  PublishRelease();
  sys.own.engine = setup::EngineRun{1, true, false};
  CheckNow();

  // While the engine ran, the file named the package of the installation.
  EXPECT_NE(sys.own.originalAtInstall.find("InstallingUpdate=Update2.exe\r\n"), std::string::npos) << sys.own.originalAtInstall;
  EXPECT_NE(sys.own.originalAtInstall.find("LastUpdate=version 2 is being installed\r\n"), std::string::npos);
  const std::string after = *sys.File(kOriginal);
  EXPECT_EQ(after.rfind("; Lumen Notes, written by its setup\r\n[OriginalSetup]\r\nVersionOriginal = 1\r\n", 0), 0u)
      << after;
  EXPECT_NE(after.find("\r\n\r\n[Directories]\r\nTargetDir=C:\\Product\r\n"), std::string::npos) << after;
  EXPECT_EQ(Original("LastUpdate"), "version 2 failed: the setup engine did not confirm the installation (exit code 1)");
  EXPECT_EQ(Original("LastUpdateVersion"), "2");
  EXPECT_EQ(Original("LastUpdateSeconds"), std::to_string(sys.time.seconds));
  EXPECT_EQ(Original("InstallingUpdate"), "");
  EXPECT_EQ(after.find("InstallingUpdate"), std::string::npos) << "the key goes, not only its value";
  // Three steps: the check's time, the offer, the installation's start, its
  // outcome.
  EXPECT_EQ(sys.fs.rewrites, 4);
  // The controller hears the outcome, then the check's end.
  const std::vector<std::pair<uintptr_t, intptr_t>> tail(host.notes.end() - 3, host.notes.end());
  EXPECT_EQ(tail, (std::vector<std::pair<uintptr_t, intptr_t>>{
                      {agent::kNotifyInstall, agent::kEnd},
                      {agent::kNotifyUpdateEnded, agent::kUpdateFailed},
                      {agent::kNotifyCheckEnded, update::kReasonOk}}));

  // Installed: the version and the outcome together.
  AgentBench t;
  t.PublishRelease();
  t.CheckNow();
  EXPECT_EQ(t.Original("VersionOriginal"), "2");
  EXPECT_EQ(t.Original("LastUpdate"), "installed version 2");
}

TEST_F(AgentTest, TheAdministratorsSettingsSurviveAnEngineThatWritesTheFileAnew) {
  // An administrator made the agent quiet, checks weekly, keeps no package
  // and chose a channel; the package's template knows none of it.
  sys.Put(kOriginal,
          "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=604800\r\nQuiet=1\r\n"
          "KeepUpdatePackage=0\r\nChannel=pilot\r\n");
  PublishRelease();
  // Unconfirmed first (the version stays 1, so the release is offered
  // again under a new stamp), then confirmed.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    // The engine writes the file from the package's template: its own
    // interval, no Quiet, no channel, and a re-ask interval of its own.
    sys.own.engineWritesOriginal =
        "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=86400\r\nReAskSecondsInterval=3600\r\n"
        "[Directories]\r\nTargetDir=C:\\P\r\n";
    sys.own.engine = setup::EngineRun{confirmed ? 0u : 1u, true, confirmed};
    sys.server["http://srv/u/Lumen.pilot.info"] = sys.server[kInfoUrl];  // the channel's description
    CheckNow();
    ASSERT_EQ(sys.own.installs.size(), confirmed ? 2u : 1u);
    EXPECT_EQ(Original("Quiet"), "1");
    EXPECT_EQ(Original("ProbeSecondsInterval"), "604800");
    EXPECT_EQ(Original("KeepUpdatePackage"), "0");
    EXPECT_EQ(Original("Channel"), "pilot");
    // A key the administrator never set stays as the engine wrote it.
    EXPECT_EQ(Original("ReAskSecondsInterval"), "3600");
    EXPECT_EQ(sys.files.ReadIni(kOriginal, "Directories", "TargetDir", ""), "C:\\P");
    EXPECT_EQ(Original("VersionOriginal"), confirmed ? "2" : "1");
    PublishRelease("Stamp=6");  // offered again
  }
}

TEST_F(AgentTest, EachCheckLeavesItsVerdictAndWhyForTheStatus) {
  struct Case {
    const char* name;
    std::function<void(AgentBench&)> set;
    const char* index;
    const char* text;  // the start of LastCheckText
  };
  const Case cases[] = {
      {"no description", [](AgentBench&) {}, "0", "Error downloading .INFO file: "},
      {"a size the server's file does not have",
       [](AgentBench& t) { t.PublishRelease("SizeOfUpdateFile=99999\r\n"); }, "5",
       "Download file size error: the file has "},
      {"not newer", [](AgentBench& t) { t.PublishRelease("VersionNew=1\r\n"); }, "3",
       "New version is not higher then old version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentBench t;
    c.set(t);
    t.CheckNow();
    EXPECT_EQ(t.Original("LastCheck"), c.index);
    EXPECT_EQ(t.Original("LastCheckText").rfind(c.text, 0), 0u) << t.Original("LastCheckText");
    EXPECT_EQ(t.Original("LastCheckSeconds"), std::to_string(t.sys.time.seconds));
    EXPECT_EQ(t.Original("ProbeSecondsLast"), std::to_string(t.sys.time.seconds));
  }
}

TEST_F(AgentTest, EachWayAnUpdateEndsIsRecorded) {
  struct Case {
    const char* name;
    void (*arrange)(AgentBench&);
    agent::UpdateOutcome outcome;
    const char* text;
  } cases[] = {
      {"declined download",
       [](AgentBench& t) {
         t.PublishRelease("RequestConfirmationBeforeDownload=1\r\n");
         t.sys.answers = {false};
       },
       agent::kUpdateDeclined, "version 2 was declined: the user said No to the download"},
      {"declined installation",
       [](AgentBench& t) {
         t.PublishRelease("RequestConfirmationBeforeInstall=1\r\n");
         t.sys.answers = {false};
       },
       agent::kUpdateDeclined, "version 2 was declined: the user said No to the installation"},
      {"not on the server",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.server.erase(kPackageUrl);
         t.sys.server["http://srv/rel/Update2.exe"] = "";  // the size check needs a file
         t.sys.server.erase(kPackageUrl);
         t.sys.Put("C:\\Product\\Lumen.info", "");
       },
       agent::kUpdateNotDownloaded, "version 2 was not downloaded: "},
      {"another product's",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.server[kPackageUrl] = "EVIL package of release 2";
       },
       agent::kUpdateNotDownloaded, "version 2 was refused: Bad Secret Token!"},
      {"no package named",
       [](AgentBench& t) {
         t.PublishRelease("NameOfUpdateFile=\r\nSizeOfUpdateFile=0\r\n");
       },
       agent::kUpdateNotStarted, "version 2 was not installed: the release names no update package"},
      {"put off by a quiet agent while only the user may close the product",
       [](AgentBench& t) {
         t.sys.own.quietSwitch = true;
         t.PublishRelease("ShutDownMethod=Issue a Message Box\r\n");
         t.sys.running.insert("C:\\Product\\Lumen.exe");
       },
       agent::kUpdatePutOff, "version 2 was put off: the product runs and only its user may close it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentBench t;
    c.arrange(t);
    t.CheckNow();
    EXPECT_EQ(t.Original("LastUpdate").rfind(c.text, 0), 0u) << t.Original("LastUpdate");
    EXPECT_EQ(t.Original("VersionOriginal"), "1");
    ASSERT_GE(t.host.notes.size(), 2u);
    EXPECT_EQ(t.host.notes[t.host.notes.size() - 2],
              (std::pair<uintptr_t, intptr_t>{agent::kNotifyUpdateEnded, c.outcome}));
  }
}

TEST_F(AgentTest, AnOriginalFileThatCannotBeReadIsLeftAsItIsAndTheScheduleHolds) {
  // Its interval line says 8 seconds (a value cut short cannot be told
  // from a shorter one; the file's last line shows the cut).
  const std::string cut = "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsLast=0\r\nProbeSecondsInterval=8\r\n";
  for (const std::string& broken : {cut + "[AutoUpd", cut + std::string(40, '\0'), std::string("[Original")}) {
    SCOPED_TRACE(broken.substr(0, 60));
    AgentBench t;
    t.PublishRelease();
    t.sys.Put(kOriginal, broken);
    t.agent.SetAutoUpdateTimerCount(0);
    t.agent.TimerTick();  // a background check, due by any reading
    EXPECT_EQ(t.sys.own.installs.size(), 0u) << "reason 1 stops the update";
    EXPECT_EQ(*t.sys.File(kOriginal), broken) << "nothing appended, nothing changed";
    EXPECT_EQ(t.sys.fs.rewrites, 0);
    EXPECT_EQ(t.agent.HandleControl(agent::kGetOriginalState, 0), agent::kOriginalUnreadable);
    EXPECT_EQ(t.agent.HandleControl(agent::kGetVersionOriginal, 0), 0) << "no version from a file that cannot be read";
    // Scheduled as a missing file would be, with the time this agent holds:
    // one background check in this run, not one every tick.
    t.sys.time.seconds += 20;
    for (int i = 0; i < 5; ++i) t.agent.TimerTick();
    EXPECT_EQ(CountOf(t.host.events, "download http://srv/u/Lumen.info"), "1");
    t.agent.HandleControl(agent::kSetReAskInterval, 60);
    EXPECT_EQ(*t.sys.File(kOriginal), broken) << "a control code writes nothing into it either";

    // A good file afterwards is read and written again.
    t.sys.Put(kOriginal, "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=86400\r\n");
    t.CheckNow();
    EXPECT_EQ(t.sys.own.installs.size(), 1u);
    EXPECT_EQ(t.Original("VersionOriginal"), "2");
    EXPECT_EQ(t.Original("ProbeSecondsLast"), std::to_string(t.sys.time.seconds));
  }
}

TEST_F(AgentTest, AFileThatRefusesTheWriteKeepsTheAgentsTimesForTheRun) {
  PublishRelease();
  sys.server[kInfoUrl] = ReplaceText(sys.server[kInfoUrl], "VersionNew=2", "VersionNew=1");
  const std::string before = *sys.File(kOriginal);
  sys.MakeReadOnly(kOriginal);
  agent.SetAutoUpdateTimerCount(0);
  agent.TimerTick();
  EXPECT_EQ(*sys.File(kOriginal), before);
  EXPECT_EQ(agent.HandleControl(agent::kGetProbeLast, 0), intptr_t(int32_t(uint32_t(sys.time.seconds))));
  sys.time.seconds += 60;
  for (int i = 0; i < 3; ++i) agent.TimerTick();
  EXPECT_EQ(CountOf(host.events, "download http://srv/u/Lumen.info"), "1") << "due again only after a day";
}

// Control codes any process on the desktop can send.
TEST_F(AgentTest, NoControlCodeSwitchesChecksOffForGood) {
  const std::string file = *sys.File(kOriginal);
  struct Case {
    unsigned code;
    intptr_t value;
    const char* key;
    const char* written;  // what the file holds afterwards
    intptr_t read;        // what the agent answers afterwards
  } cases[] = {
      {agent::kSetProbeInterval, -1, "ProbeSecondsInterval", "86400", -1},  // this agent only
      {agent::kSetProbeInterval, 31 * 86400 + 1, "ProbeSecondsInterval", "86400", 86400},  // refused
      {agent::kSetProbeInterval, -2, "ProbeSecondsInterval", "86400", 86400},
      {agent::kSetProbeInterval, 31 * 86400, "ProbeSecondsInterval", "2678400", 2678400},
      {agent::kSetProbeInterval, 0, "ProbeSecondsInterval", "0", 0},
      {agent::kSetProbeLast, intptr_t(int32_t(uint32_t(4'000'000'000u))), "ProbeSecondsLast", "3900000000",
       intptr_t(int32_t(uint32_t(3'900'000'000u)))},  // a time to come is now
      {agent::kSetReAskLast, intptr_t(int32_t(uint32_t(4'200'000'000u))), "ReAskSecondsLast", "3900000000",
       intptr_t(int32_t(uint32_t(3'900'000'000u)))},
      {agent::kSetProbeLast, 5, "ProbeSecondsLast", "5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ":" + std::to_string(c.value));
    AgentBench t;
    EXPECT_EQ(t.agent.HandleControl(c.code, c.value), 0);
    EXPECT_EQ(t.Original(c.key), c.written);
    // Each setter's reader is four codes before it.
    EXPECT_EQ(t.agent.HandleControl(c.code - 4, 0), c.read);
  }
  // -1 stops the background checks of this agent, and only that.
  agent.HandleControl(agent::kSetProbeInterval, -1);
  PublishRelease();
  agent.SetAutoUpdateTimerCount(0);
  agent.TimerTick();
  EXPECT_EQ(CountOf(host.events, "download http://srv/u/Lumen.info"), "0");
  EXPECT_EQ(*sys.File(kOriginal), file);
  AgentBench restarted;  // the next agent reads the file
  EXPECT_EQ(restarted.agent.HandleControl(agent::kGetProbeInterval, 0), 86400);
  // A value it may write ends the hold.
  agent.HandleControl(agent::kSetProbeInterval, 3600);
  EXPECT_EQ(agent.HandleControl(agent::kGetProbeInterval, 0), 3600);
  EXPECT_EQ(agent.HandleControl(agent::kGetOriginalState, 0), agent::kOriginalGood);
  sys.fs.files.erase(FakeFiles::Key(kOriginal));
  EXPECT_EQ(agent.HandleControl(agent::kGetOriginalState, 0), agent::kOriginalMissing);
}

TEST(AgentController, OnlyAnotherProcesssWindowWithAnApplicationMessageRegisters) {
  const uint32_t self = 100;
  agent::ControllerFacts other;
  other.exists = true;
  other.processId = 200;
  agent::ControllerFacts own = other;
  own.processId = self;
  agent::ControllerFacts gone;
  agent::ControllerFacts child = other;
  other.topLevel = true;
  struct Case {
    uintptr_t window, message;
    agent::ControllerFacts facts;
    agent::Registration expected;
  } cases[] = {
      {0x1004e, 0x8124, other, agent::kRegistrationAccepted},
      {0x1004e, 0xC0F3, other, agent::kRegistrationAccepted},  // a registered message
      {0x1004e, 0x0010, other, agent::kRegistrationRefused},   // WM_CLOSE
      {0x1004e, 0x0111, other, agent::kRegistrationRefused},   // WM_COMMAND
      // The WM_USER range: a top-level window's own, a control's not.
      {0x1004e, 0x0400, other, agent::kRegistrationAccepted},
      {0x1004e, 0x7FFF, other, agent::kRegistrationAccepted},
      {0x1004e, 0x0465, child, agent::kRegistrationRefused},   // a control's WM_USER message
      {0x1004e, 0x03FF, other, agent::kRegistrationRefused},   // below WM_USER: a system message
      {0x1004e, 0x10000, other, agent::kRegistrationRefused},
      {0x1004e, 0x8124, own, agent::kRegistrationRefused},     // the agent posting to itself
      {0x1004e, 0x8124, gone, agent::kRegistrationRefused},
      {0, 0x8124, gone, agent::kRegistrationCleared},
      {0x1004e, 0, other, agent::kRegistrationCleared},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent::JudgeRegistration(c.window, c.message, c.facts, self), c.expected) << std::hex << c.message;
}

// ---- after an agent ended during an installation --------------------------

TEST_F(AgentTest, TheNextStartRemovesThePackageAndTheSetupFolderLeft) {
  sys.files.WriteIni(kOriginal, "OriginalSetup", "InstallingUpdate", "Update2.exe");
  sys.files.WriteIni(kOriginal, "OriginalSetup", "LastUpdateVersion", "2");
  sys.Put(kPackage, kPackageBytes);
  sys.own.engineStillRuns = true;  // the ended run's engine still works
  agent.Start();
  EXPECT_FALSE(sys.files.Exists(kPackage));
  EXPECT_EQ(Original("InstallingUpdate"), "Update2.exe") << "kept until the folder is gone too";
  for (int i = 0; i < 9; ++i) agent.TimerTick();
  EXPECT_EQ(CountOf(host.events, "remove setup folders"), "1");
  sys.own.engineStillRuns = false;
  agent.TimerTick();  // the tenth tick tries again
  EXPECT_EQ(CountOf(host.events, "remove setup folders"), "2");
  EXPECT_EQ(Original("InstallingUpdate"), "");
  EXPECT_EQ(Original("LastUpdate"), "version 2 failed: the agent ended before its installation was confirmed");
  for (int i = 0; i < 20; ++i) agent.TimerTick();
  EXPECT_EQ(CountOf(host.events, "remove setup folders"), "2") << "done: not tried again";

  // A start without an installation under way touches nothing; a name
  // that is the agent's own, or a file without the product's token, stays.
  for (const char* name : {"", "agent.exe", "X_agent.exe", "Lumen.original", "Other.exe"}) {
    AgentBench t;
    t.sys.files.WriteIni(kOriginal, "OriginalSetup", "InstallingUpdate", name);
    t.sys.Put("C:\\Product\\agent.exe", kPackageBytes);
    t.sys.Put("C:\\Product\\X_agent.exe", kPackageBytes);
    t.sys.Put("C:\\Product\\Other.exe", "not this product's");
    t.agent.Start();
    EXPECT_TRUE(t.sys.files.Exists("C:\\Product\\agent.exe") && t.sys.files.Exists("C:\\Product\\X_agent.exe") &&
                t.sys.files.Exists("C:\\Product\\Other.exe") && t.sys.files.Exists(kOriginal))
        << name;
  }
}

}  // namespace

// ---- staged rollouts and channels ---------------------------------------------

namespace {

// The reason index of the last check, from its debug line.
int LastReason() {
  const std::string mark = " GetOkToPerformAU=";
  const size_t at = g_debug.rfind(mark);
  return at == std::string::npos ? -1 : std::atoi(g_debug.c_str() + at + mark.size());
}

// Release 2, staged at `percent` (the key's text; nullptr: no key).
void Stage(AgentBench& t, const char* percent) {
  t.PublishRelease(percent ? "RolloutPercent=" + std::string(percent) + "\r\n" : std::string());
}

TEST_F(AgentTest, AStagedReleaseIsOfferedBelowTheBucketOnlyAndAsksTheServerNothingElse) {
  struct Case {
    const char* percent;
    bool offered;
    bool malformed = false;
  };
  // The installation's bucket is 42.
  const Case cases[] = {
      {"0", false},        {"42", false},       {"43", true},  {"100", true}, {nullptr, true}, {"250", true},
      {"-5", false},       {"10%", false, true}, {"ten", false, true},          {"0x2B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent ? c.percent : "no key");
    g_debug.clear();
    AgentBench t;
    t.sys.files.WriteIni(kOriginal, "OriginalSetup", "RolloutBucket", "42");
    Stage(t, c.percent);
    t.CheckNow();
    EXPECT_EQ(t.sys.own.randomDraws, 0) << "the kept bucket is used";
    EXPECT_EQ(t.Original("RolloutBucket"), "42");
    EXPECT_EQ(DebugSaid("RolloutPercent=" + std::string(c.percent ? c.percent : "") + " is no whole number: read as 0"),
              c.malformed);
    if (c.offered) {
      EXPECT_EQ(LastReason(), update::kReasonOk);
      EXPECT_EQ(t.sys.own.installs.size(), 1u);
      continue;
    }
    EXPECT_EQ(LastReason(), update::kReasonNotOffered);
    EXPECT_EQ(update::ReasonText(LastReason()), "Not yet offered to this installation");
    EXPECT_TRUE(DebugSaid("RolloutBucket=42 --- not yet offered"));
    // Only the description was fetched: no size query, no package, and the
    // release counts as not offered (its stamp is not recorded), so a
    // raised percentage offers it at the next check.
    EXPECT_TRUE(t.sys.net.sizeQueries.empty());
    EXPECT_EQ(t.sys.transfers.size(), 1u);
    EXPECT_TRUE(t.sys.own.installs.empty());
    EXPECT_EQ(t.Original("Stamp"), "");
    EXPECT_EQ(t.Original("ProbeSecondsLast"), std::to_string(t.sys.time.seconds));
  }
}

TEST_F(AgentTest, TheBucketIsDrawnOnceAndKeptAndDrawnAgainOnlyWhenItIsNoBucket) {
  sys.own.random = {250, 201, 137};  // 137 is the first byte below 200: bucket 37
  Stage(*this, "100");
  sys.server[kPackageUrl] += std::string(500, 'x');  // judged up to the size check, not installed
  CheckNow();
  EXPECT_EQ(LastReason(), update::kReasonSizeError);
  EXPECT_EQ(sys.own.randomDraws, 0) << "a release for everyone needs no bucket";
  EXPECT_EQ(Original("RolloutBucket"), "");

  Stage(*this, "10");
  CheckNow();
  EXPECT_EQ(LastReason(), update::kReasonNotOffered);
  EXPECT_EQ(Original("RolloutBucket"), "37");
  EXPECT_TRUE(DebugSaid("RolloutBucket=37 drawn and kept"));
  CheckNow();
  EXPECT_EQ(sys.own.randomDraws, 1) << "kept, not drawn again";

  for (const char* bad : {"100", "-1", "x", "12.5", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    sys.files.WriteIni(kOriginal, "OriginalSetup", "RolloutBucket", bad);
    const int before = sys.own.randomDraws;
    CheckNow();
    EXPECT_EQ(sys.own.randomDraws, before + 1);
    EXPECT_EQ(Original("RolloutBucket"), "37");
  }
  // 37 is below 38: the first percentage that offers it.
  Stage(*this, "38");
  CheckNow();
  EXPECT_EQ(sys.own.installs.size(), 1u);
}

TEST_F(AgentTest, WithoutABucketThatCanBeKeptAStagedReleaseWaitsForEveryone) {
  struct Case {
    const char* what;
    void (*arrange)(FakeSystem&);
  };
  const Case cases[] = {
      {"a read-only .original file", [](FakeSystem& s) { s.MakeReadOnly(kOriginal); }},
      {"no random source", [](FakeSystem& s) { s.own.randomWorks = false; }},
      {"random bytes that give no bucket", [](FakeSystem& s) { s.own.random = {255}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentBench t;
    c.arrange(t.sys);
    Stage(t, "99");
    t.CheckNow();
    EXPECT_EQ(LastReason(), update::kReasonNotOffered);
    EXPECT_EQ(t.Original("RolloutBucket"), "");
    EXPECT_TRUE(t.sys.own.installs.empty());
    EXPECT_EQ(t.agent.HandleControl(agent::kGetRolloutBucket, 0), -1);
    // At 100 % the bucket is not needed.
    Stage(t, "100");
    t.CheckNow();
    EXPECT_EQ(t.sys.own.installs.size(), 1u);
  }
}

TEST_F(AgentTest, ACheckTheUserAskedForIgnoresTheRollout) {
  Stage(*this, "0");
  sys.answers = {true};  // the check prompt
  CheckNow(agent::kOnDemandCheck);
  EXPECT_EQ(LastReason(), update::kReasonOk);
  EXPECT_EQ(sys.own.installs.size(), 1u);
  EXPECT_EQ(sys.own.randomDraws, 0);
  EXPECT_TRUE(DebugSaid("RolloutPercent=0 --- ignored: the user asked for this check"));
}

// Only a transfer the user watches (that of an on-demand check) shows the
// window and may ask for a proxy's password; a quiet agent shows neither.
TEST_F(AgentTest, OnlyAWatchedTransferShowsTheWindowAndNeverInAQuietRun) {
  struct Case {
    const char* name;
    bool onDemand, quiet, watched;
  } cases[] = {
      {"on demand", true, false, true},
      {"on demand, quiet", true, true, false},
      {"in the background", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentBench t;
    t.sys.own.quietSwitch = c.quiet;
    t.PublishRelease();
    t.sys.answers = {true};  // the check prompt
    t.CheckNow(c.onDemand ? agent::kOnDemandCheck : 0);
    ASSERT_EQ(t.sys.transfers.size(), 2u);  // the description and the package
    for (const sys::Fetch& f : t.sys.transfers) {
      EXPECT_EQ(f.shown, c.watched) << f.url;
      EXPECT_EQ(f.askProxy, c.watched) << f.url;
    }
  }
}

TEST_F(AgentTest, ControlCodeShowsTheBucket) {
  sys.own.random = {7};
  EXPECT_EQ(agent.HandleControl(agent::kGetRolloutBucket, 0), 7) << "drawn when first asked for";
  EXPECT_EQ(agent.HandleControl(agent::kGetRolloutBucket, 0), 7);
  EXPECT_EQ(sys.own.randomDraws, 1);
  EXPECT_EQ(Original("RolloutBucket"), "7");

  // Without a .original file nothing is drawn or written, and none is made.
  AgentBench bare;
  bare.sys.fs.files.erase(FakeFiles::Key(kOriginal));
  EXPECT_EQ(bare.agent.HandleControl(agent::kGetRolloutBucket, 0), -1);
  EXPECT_FALSE(bare.sys.files.Exists(kOriginal));
  EXPECT_EQ(bare.sys.own.randomDraws, 0);
}

// Any process can send code 34: the channel it names holds for the running
// agent only; the .original file, and so the next agent, keeps its own.
TEST_F(AgentTest, AChannelSetByAControlCodeHoldsForThisAgentOnly) {
  sys.own.atoms = {{0xC001, "Beta"}, {0xC002, "..\\evil"}, {0xC003, "a23456789012345678"}};
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "nightly");
  const std::string before = sys.files.ReadFile(kOriginal, 0);
  for (intptr_t refused : {0xC002, 0xC003, 0xC00F}) EXPECT_EQ(agent.HandleControl(agent::kSetChannel, refused), 0);
  EXPECT_EQ(agent.HandleControl(agent::kSetChannel, 0xC001), 1);
  EXPECT_EQ(sys.files.ReadFile(kOriginal, 0), before) << "the .original file is not changed";
  CheckNow();
  ASSERT_FALSE(sys.transfers.empty());
  EXPECT_EQ(sys.transfers[0].url, "http://srv/u/Lumen.beta.info");
  EXPECT_TRUE(DebugSaid("Set Channel=Beta --- holds until this agent ends"));
  EXPECT_EQ(agent.HandleControl(agent::kSetChannel, 0), 1) << "0: the default channel";
  sys.transfers.clear();
  CheckNow();
  ASSERT_FALSE(sys.transfers.empty());
  EXPECT_EQ(sys.transfers[0].url, kInfoUrl);

  // The file's own channel (agentctl sends it after writing the file) is no
  // hold: the agent follows the file, also when it changes afterwards.
  EXPECT_EQ(agent.HandleControl(agent::kSetChannel, 0xC001), 1);
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "beta");
  EXPECT_EQ(agent.HandleControl(agent::kSetChannel, 0xC001), 1);
  EXPECT_TRUE(DebugSaid("Set Channel=Beta --- the .original file's channel"));
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "rc1");
  sys.transfers.clear();
  CheckNow();
  ASSERT_FALSE(sys.transfers.empty());
  EXPECT_EQ(sys.transfers[0].url, "http://srv/u/Lumen.rc1.info");
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "nightly");

  // The next agent (a restart) follows the .original file again.
  update::Agent next(host, sys);
  sys.transfers.clear();
  next.HandleControl(agent::kPerformUpdateCycle, 0);
  next.TimerTick();
  ASSERT_FALSE(sys.transfers.empty());
  EXPECT_EQ(sys.transfers[0].url, "http://srv/u/Lumen.nightly.info");
  EXPECT_EQ(sys.files.ReadFile(kOriginal, 0).find("Channel=nightly") != std::string::npos, true);
}

// A channel whose description is not published (a 404, or a test folder
// without it) is the default channel for that check: no channel name can
// stop updates.
TEST_F(AgentTest, AnUnpublishedChannelFallsBackToTheDefaultDescription) {
  struct Case {
    const char* what;
    bool testFolder;
  };
  for (const Case c : {Case{"the server answers 404", false}, Case{"the test folder lacks it", true}}) {
    SCOPED_TRACE(c.what);
    g_debug.clear();
    AgentBench t;
    t.sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "gone");
    t.PublishRelease();
    if (c.testFolder) {
      t.sys.own.testMode = true;
      t.sys.own.testSource = "D:\\Releases";
      t.sys.Put("D:\\Releases\\Lumen.info", t.sys.server[kInfoUrl]);
      t.sys.Put("D:\\Releases\\Update2.exe", t.sys.server[kPackageUrl]);
      t.sys.server.clear();
    }
    t.CheckNow();
    ASSERT_EQ(t.sys.own.installs.size(), 1u);
    EXPECT_EQ(t.sys.own.installs[0].arguments, "/OriginalInfoFile=\"C:\\Product\\Lumen.info\"");
    EXPECT_TRUE(DebugSaid("Channel=gone: Lumen.gone.info is not published: the default channel's Lumen.info"));
    if (!c.testFolder) {
      ASSERT_GE(t.sys.transfers.size(), 2u);
      EXPECT_EQ(t.sys.transfers[0].url, "http://srv/u/Lumen.gone.info");
      EXPECT_EQ(t.sys.transfers[1].url, kInfoUrl);
    }
    EXPECT_TRUE(t.sys.boxes.empty()) << "the missing channel file is no failure to report";
  }
  // A failure that is not "not there" (the server fails) is no reason to
  // change channel.
  AgentBench t;
  t.sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "beta");
  t.PublishRelease();
  t.sys.net.status = net::DownloadStatus::Failed;
  t.sys.net.error = "Lumen.beta.info --- Server answered 503";
  t.CheckNow();
  EXPECT_TRUE(t.sys.own.installs.empty());
  ASSERT_EQ(t.sys.transfers.size(), 1u);
}

TEST_F(AgentTest, AChannelFetchesItsOwnDescriptionAndEverythingElseAsBefore) {
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", "Beta");
  PublishRelease();
  sys.server["http://srv/u/Lumen.beta.info"] = sys.server[kInfoUrl];
  sys.server[kInfoUrl] = "[NewSetup]\r\nVersionNew=1\r\n";
  CheckNow();
  ASSERT_EQ(sys.own.installs.size(), 1u);
  EXPECT_EQ(sys.transfers[0].url, "http://srv/u/Lumen.beta.info");
  EXPECT_EQ(sys.own.installs[0].arguments, "/OriginalInfoFile=\"C:\\Product\\Lumen.beta.info\"");
  EXPECT_TRUE(sys.files.Exists("C:\\Product\\Lumen.beta.info"));
  EXPECT_FALSE(sys.files.Exists("C:\\Product\\Lumen.info"));
  EXPECT_EQ(agent.HandleControl(agent::kGetVersionNew, 0), 2) << "the channel's description";
}

TEST_F(AgentTest, AChannelValueThatIsNoChannelNameIsTheDefaultChannel) {
  struct Case {
    const char* value;
    const char* fetched;
  };
  const Case cases[] = {
      {"", "Lumen.info"},
      {"beta", "Lumen.beta.info"},
      {"NIGHTLY2", "Lumen.nightly2.info"},
      {"abcdefghijklmnop", "Lumen.abcdefghijklmnop.info"},
      {"abcdefghijklmnopq", "Lumen.info"},
      {"..\\..\\x", "Lumen.info"},
      {"be ta", "Lumen.info"},
      {"beta.info", "Lumen.info"},
      {"b\xE9ta", "Lumen.info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    g_debug.clear();
    AgentBench t;
    t.sys.files.WriteIni(kOriginal, "OriginalSetup", "Channel", c.value);
    t.CheckNow();
    // The channel's own description first (nobody publishes these: the
    // default one follows).
    ASSERT_EQ(t.sys.transfers.size(), std::string(c.fetched) == "Lumen.info" ? 1u : 2u);
    EXPECT_EQ(t.sys.transfers[0].url, std::string("http://srv/u/") + c.fetched);
    const bool ignored = std::string(c.fetched) == "Lumen.info" && *c.value;
    EXPECT_EQ(DebugSaid(" is no channel name"), ignored);
  }
}

TEST_F(AgentTest, AChannelNeverNamesAnotherFileOfTheAgentFolder) {
  // A configured .info name without an extension gets the channel and
  // ".info": never a program of the product (agent with "exe" was agent.exe).
  struct Case {
    const char* agentName;
    const char* channel;
    const char* fetched;
  };
  const Case cases[] = {
      {"agent.exe", "exe", "agent.exe.info"},
      {"agent.exe", "original", "agent.original.info"},
      {"agent.exe", "beta", "agent.beta.info"},
      // A package whose agent has the very name: the default channel.
      {"agent.exe.info", "exe", "agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetched);
    g_debug.clear();
    RecordingHost host;
    fixture::Package own;
    own.config = "|http://srv/u|agent|" + std::string(c.agentName) + "||0|";
    const std::string bytes = own.Bytes();
    pkg::MemorySource source(bytes.data(), bytes.size());
    host.own = TGFileInfo(source);
    host.exePath = std::string(kAgentFolder) + "X_" + c.agentName;
    FakeSystem sys(host);
    sys.Put("C:\\Product\\agent.original", "[OriginalSetup]\r\nVersionOriginal=1\r\nChannel=" +
                                               std::string(c.channel) + "\r\n");
    sys.Put("C:\\Product\\agent.exe", "the product's program");
    update::Agent agent(host, sys);
    agent.HandleControl(agent::kPerformUpdateCycle, 0);
    agent.TimerTick();
    ASSERT_FALSE(sys.transfers.empty());
    EXPECT_EQ(sys.transfers[0].url, "http://srv/u/" + std::string(c.fetched));
    EXPECT_EQ(DebugSaid(" would name another file of the agent"), std::string(c.fetched) == "agent");
    EXPECT_EQ(sys.files.ReadFile("C:\\Product\\agent.exe", 0), "the product's program");
    EXPECT_EQ(sys.files.ReadIni("C:\\Product\\agent.original", "OriginalSetup", "VersionOriginal", ""), "1");
  }
}

}  // namespace

// ---- quiet agents: nothing is shown, nothing waits --------------------------

namespace {

std::vector<std::string> Shown(const FakeSystem& sys) {
  std::vector<std::string> out;
  for (const auto& b : sys.boxes)
    if (b.shown) out.push_back(b.caption + ": " + b.text);
  return out;
}

TEST_F(AgentTest, AQuietAgentTakesEveryQuestionAsItsForceVariantAndHandsItsSwitchesOn) {
  // Quiet from the command line, or from the .original file.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "Quiet=1 in the .original file" : "/quiet");
    AgentBench t;
    if (fromFile) t.sys.files.WriteIni(kOriginal, "OriginalSetup", "Quiet", "1");
    else t.sys.own.quietSwitch = true;
    t.sys.own.handedOn = " /quiet /log=\"C:\\Logs\\agent.log\"";
    t.PublishRelease("RequestConfirmationBeforeDownload=1\r\nRequestConfirmationBeforeInstall=1\r\nInformFinish=1\r\n");
    t.sys.running.insert("C:\\Product\\Lumen.exe");
    t.agent.HandleControl(agent::kSetOverrideFirst, 1);  // ask before each check
    t.sys.answers = {false, false, false, false};         // what a person would have said: never used
    t.CheckNow();

    EXPECT_TRUE(t.agent.Quiet());
    EXPECT_TRUE(t.sys.dialogs.quiet) << "every box of the process is quiet";
    EXPECT_EQ(Shown(t.sys), std::vector<std::string>{});
    const std::vector<std::string> expected = {
        "quiet ask Confirm",  // the check prompt: checked
        "notify 40,1",
        "download http://srv/u/Lumen.info",
        "notify 40,2",
        "quiet box Attention",  // the download, told as its Force variant
        "notify 41,1",
        "show",  // the stub window keeps itself hidden in a quiet run
        "download http://srv/rel/Update2.exe",
        "hide",
        "notify 41,2",
        "quiet box Attention",  // the installation, likewise
        "close C:\\Product\\Lumen.exe",
        "wait for C:\\Product\\Lumen.exe",
        "notify 42,1",
        "install C:\\Product\\Update2.exe",
        "notify 42,2",
        "notify 45,1",
        "keep C:\\Product\\Update2.exe",
        "hash C:\\Product\\Lumen.kept",
        "quiet ask Confirm",  // the finish question: the product starts again
        "start as user \"C:\\Product\\Lumen.exe\"",
        "notify 44,6",
        "start hidden \"C:\\Product\\agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|1|255|255|255|255|255|255|255| /quiet "
        "/log=\"C:\\Logs\\agent.log\"",
        "end window",
    };
    EXPECT_EQ(t.host.events, expected);
    EXPECT_EQ(t.Original("VersionOriginal"), "2");
    ASSERT_EQ(t.sys.boxes.size(), 4u);
    // The questions plain (mode 1); the Force variants as warnings without
    // a Close command (mode 2), in the language's buttons.
    std::vector<std::pair<BoxKind, int>> shapes;
    for (const FakeBoxes::Box& b : t.sys.boxes) shapes.push_back({b.kind, b.look.mode});
    EXPECT_EQ(shapes, (std::vector<std::pair<BoxKind, int>>{
                          {BoxKind::YesNo, 1}, {BoxKind::Warning, 2}, {BoxKind::Warning, 2}, {BoxKind::YesNo, 1}}));
    // The Force variants' texts: told, not asked.
    EXPECT_NE(t.sys.boxes[1].text.find("It will be downloaded now; you will be asked"), std::string::npos)
        << t.sys.boxes[1].text;
  }
}

TEST_F(AgentTest, AQuietAgentPutsAnUpdateOffWhileOnlyTheUserMayCloseTheProduct) {
  sys.own.quietSwitch = true;
  PublishRelease("ShutDownMethod=Issue a Message Box\r\n");
  sys.running.insert("C:\\Product\\Lumen.exe");
  CheckNow();

  EXPECT_TRUE(sys.own.installs.empty());
  EXPECT_FALSE(sys.files.Exists(kPackage)) << "the package is not kept for later";
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_TRUE(sys.Started().empty()) << "the agent does not restart";
  // The request to close the product is logged once, and not waited for.
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_FALSE(sys.boxes[0].shown);
  EXPECT_TRUE(DebugSaid("the update is put off"));
  // Once the product has ended, the same release installs.
  sys.running.clear();
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Stamp", "0");
  CheckNow();
  EXPECT_EQ(sys.own.installs.size(), 1u);
  EXPECT_EQ(Original("VersionOriginal"), "2");
}

TEST_F(AgentTest, AQuietAgentShowsNoInformAndLeavesTheReleaseUnseen) {
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Quiet", "1");
  const std::string inform = "GOOD" + std::string("news");
  sys.server[kInfoUrl] = "[General]\r\nAutoInform=1\r\n[NewSetup]\r\nVersionNew=2\r\nStamp=5\r\n"
                         "DownloadURL_UPDATE=http://srv/rel\r\n[AutoInform]\r\nNameOfInformFile=news.inform\r\n"
                         "SizeOfInformFile=" + std::to_string(inform.size()) + "\r\n";
  sys.server["http://srv/rel/news.inform"] = inform;
  CheckNow();

  EXPECT_EQ(std::count_if(host.events.begin(), host.events.end(),
                          [](const std::string& e) { return e.rfind("inform ", 0) == 0; }),
            0);
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "download http://srv/rel/news.inform"), 1);
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_TRUE(DebugSaid("is not shown (quiet run)"));
  // Without the key the agent shows its boxes again.
  sys.files.WriteIni(kOriginal, "OriginalSetup", "Quiet", "0");
  CheckNow();
  EXPECT_FALSE(sys.dialogs.quiet);
}

}  // namespace

namespace {

// An installation at version 1 whose package the agent installed itself
// (kept, its hash recorded), offered release 2 with HealthySeconds; the
// product runs and, started again, runs on or ends at once as the test says.
struct UndoBench : AgentBench {
  static constexpr char kKept[] = "C:\\Product\\Lumen.kept";
  static constexpr char kPrevious[] = "C:\\Product\\Lumen.previous";
  static constexpr char kRollback[] = "C:\\Product\\Lumen.rollback.exe";
  static constexpr char kExe[] = "C:\\Product\\Lumen.exe";
  const std::string oldBytes = "GOOD package of release 1";

  UndoBench() {
    sys.Put(kKept, oldBytes);
    *sys.File(kOriginal) = ReplaceText(*sys.File(kOriginal), "VersionOriginal=1\r\n",
                                       "VersionOriginal=1\r\nKeptSha256=" + Sha(oldBytes) + "\r\n");
    sys.running.insert(kExe);
    sys.product.onLaunch = [this](const std::string& command) {
      if (command == "\"" + std::string(kExe) + "\"") launches++, productComesUp ? (void)sys.running.insert(kExe) : (void)0;
    };
  }
  bool productComesUp = true;
  int launches = 0;
  // The agent restarted itself after an installation: the next one runs
  // on the same files.
  void Restarted() { host.windowEnded = false; }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : sys.boxes) texts.push_back(b.text);
    return texts;
  }
};

class UndoTest : public ::testing::Test, public UndoBench {
 protected:
  DebugChannelCapture debug_;
};

}  // namespace

TEST_F(UndoTest, AHealthyReleaseDropsThePreviousPackageAndKeepsItsOwnBound) {
  PublishRelease("HealthySeconds=5");
  CheckNow();
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_EQ(launches, 1);
  EXPECT_GE(host.waitedMs, 5000) << "watched for the time the publisher set";
  EXPECT_FALSE(sys.fs.Has(kPrevious)) << "proved: the previous package costs its size no longer";
  EXPECT_EQ(Original("PreviousSha256"), "");
  EXPECT_EQ(*sys.File(kKept), kPackageBytes);
  EXPECT_EQ(Original("KeptSha256"), Sha(kPackageBytes));
  EXPECT_EQ(sys.own.installs.size(), 1u);
}

TEST_F(UndoTest, WithoutHealthySecondsNothingIsWatchedAndThePreviousPackageWaitsForARecall) {
  PublishRelease();
  CheckNow();
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_LT(host.waitedMs, 5000);
  ASSERT_TRUE(sys.fs.Has(kPrevious));
  EXPECT_EQ(*sys.File(kPrevious), oldBytes);
  EXPECT_EQ(Original("PreviousSha256"), Sha(oldBytes));
  EXPECT_EQ(Original("PreviousVersion"), "1");
}

TEST_F(UndoTest, AProductThatCouldNotBeStartedAgainIsNotWatchedNorTakenForABadRelease) {
  PublishRelease("HealthySeconds=30");
  sys.product.startError = "the system refused";
  CheckNow();
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_EQ(sys.own.installs.size(), 1u) << "nothing rolled back";
  EXPECT_LT(host.waitedMs, 30000) << "nothing watched";
  EXPECT_TRUE(sys.fs.Has(kPrevious)) << "not proved either: kept for a recall";
  EXPECT_EQ(Original("RolledBackVersion"), "");
}

// A release installed while the product was not running proves itself at
// the product's next start, which the agent sees once a tick.
TEST_F(UndoTest, AReleaseInstalledWhileTheProductWasNotRunningProvesItselfAtItsNextStart) {
  PublishRelease("HealthySeconds=5");
  sys.running.erase(kExe);
  CheckNow();
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_EQ(launches, 0) << "nothing to start again";
  EXPECT_EQ(Original("ProvingSeconds"), "5");
  ASSERT_TRUE(sys.fs.Has(kPrevious));

  Restarted();
  sys.running.insert(kExe);  // the user starts it; it runs on
  for (int s = 0; s < 4; ++s, ++sys.time.seconds) agent.TimerTick();
  EXPECT_TRUE(sys.fs.Has(kPrevious)) << "not yet: it has run for less than the time";
  for (int s = 0; s < 3; ++s, ++sys.time.seconds) agent.TimerTick();
  EXPECT_FALSE(sys.fs.Has(kPrevious));
  EXPECT_EQ(Original("ProvingSeconds"), "");
  EXPECT_EQ(Original("PreviousSha256"), "");
  EXPECT_EQ(sys.own.installs.size(), 1u);
}

TEST_F(UndoTest, AReleaseWhoseProductEndsAtOnceAtTwoOfItsNextStartsIsRolledBackWithoutStartingIt) {
  PublishRelease("HealthySeconds=30");
  sys.running.erase(kExe);
  CheckNow();
  Restarted();
  for (int start = 0; start < 2; ++start) {
    sys.running.insert(kExe);
    agent.TimerTick();
    ++sys.time.seconds;
    sys.running.erase(kExe);
    agent.TimerTick();
    ++sys.time.seconds;
  }
  ASSERT_EQ(sys.own.installs.size(), 2u);
  EXPECT_EQ(sys.own.installs[1].packagePath, kRollback);
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_EQ(Original("LastUpdate"),
            "version 2 was rolled back to version 1: the product ended within 30 seconds of its start twice in a row");
  EXPECT_EQ(Original("ProvingSeconds"), "");
  EXPECT_EQ(launches, 0) << "the product is left for its user to start";
}

TEST_F(UndoTest, AReleaseThatDoesNotComeUpIsRolledBackOnceAndNotOfferedAgainUnderItsStamp) {
  PublishRelease("HealthySeconds=30");
  productComesUp = false;
  CheckNow();

  EXPECT_EQ(launches, 3) << "started again once after the first early end, then once more after the rollback";
  ASSERT_EQ(sys.own.installs.size(), 2u);
  EXPECT_EQ(sys.own.installs[1].packagePath, kRollback);
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_EQ(Original("LastUpdate"),
            "version 2 was rolled back to version 1: the product ended within 30 seconds of its start twice in a row");
  EXPECT_EQ(Original("RolledBackVersion"), "2");
  EXPECT_EQ(Original("RolledBackStamp"), "5");
  EXPECT_EQ(*sys.File(kKept), oldBytes) << "the package of the version installed again is the kept one";
  EXPECT_EQ(Original("KeptSha256"), Sha(oldBytes));
  EXPECT_FALSE(sys.fs.Has(kPrevious));
  EXPECT_FALSE(sys.fs.Has(kRollback));
  EXPECT_NE(std::find(host.events.begin(), host.events.end(), "notify 45,9"), host.events.end());
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_NE(sys.boxes[0].text.find("Lumen Notes has been rolled back."), std::string::npos) << sys.boxes[0].text;

  // The same release under the same stamp is not offered again, even when
  // the user asks; a new stamp offers it.
  Restarted();
  CheckNow(agent::kOnDemandCheck);
  EXPECT_EQ(sys.own.installs.size(), 2u);
  PublishRelease("HealthySeconds=30\r\nStamp=6");
  productComesUp = true;
  CheckNow();
  EXPECT_EQ(sys.own.installs.size(), 3u);
  EXPECT_EQ(Original("VersionOriginal"), "2");
}

TEST_F(UndoTest, AnInstallationTheEngineDoesNotConfirmIsUndoneAndAFailedUndoIsNotRetried) {
  struct Case {
    const char* what;
    std::deque<setup::EngineRun> engines;
    const char* lastUpdate;
    const char* notified;
  };
  const Case cases[] = {
      {"the undo installs", {{1603, true, false}, {0, true, true}},
       "version 2 was rolled back to version 1: the setup engine did not confirm the installation (exit code 1603)",
       "notify 45,9"},
      {"the undo fails too", {{1603, true, false}, {1, true, false}},
       "version 2 could not be rolled back to version 1: the setup engine did not confirm the installation (exit code 1)",
       "notify 45,10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UndoBench b;
    b.PublishRelease("HealthySeconds=30");
    b.sys.own.engines = c.engines;
    b.CheckNow();
    ASSERT_EQ(b.sys.own.installs.size(), 2u) << "one undo, never more";
    EXPECT_EQ(b.sys.own.installs[1].packagePath, kRollback);
    EXPECT_EQ(b.Original("VersionOriginal"), "1");
    EXPECT_EQ(b.Original("LastUpdate"), c.lastUpdate);
    EXPECT_EQ(b.Original("RolledBackVersion"), "2");
    EXPECT_NE(std::find(b.host.events.begin(), b.host.events.end(), c.notified), b.host.events.end());
    EXPECT_EQ(std::count(b.host.events.begin(), b.host.events.end(), std::string("notify 45,2")), 0);
    EXPECT_FALSE(b.sys.fs.Has(UndoBench::kRollback));
    EXPECT_FALSE(b.sys.fs.Has(kPackage));
    ASSERT_EQ(b.sys.boxes.size(), 1u);
    EXPECT_NE(b.sys.boxes[0].text.find("Lumen Notes"), std::string::npos);
    EXPECT_EQ(b.launches, 1) << "the product the update stopped runs again";
    b.Restarted();
    b.CheckNow();
    EXPECT_EQ(b.sys.own.installs.size(), 2u) << "nothing is retried";
  }
  // Without HealthySeconds the failure is recorded as it always was.
  UndoBench b;
  b.PublishRelease();
  b.sys.own.engine = setup::EngineRun{1603, true, false};
  b.CheckNow();
  EXPECT_EQ(b.sys.own.installs.size(), 1u);
  EXPECT_EQ(b.Original("LastUpdate"),
            "version 2 failed: the setup engine did not confirm the installation (exit code 1603)");
}

TEST_F(UndoTest, ARecallReinstallsThePreviousPackageOnlyWhenItIsTheOneInstalled) {
  struct Case {
    const char* what;
    void (*change)(UndoBench&);
    bool reinstalled;
  };
  const Case cases[] = {
      {"the previous package as installed", [](UndoBench&) {}, true},
      {"the previous package is gone", [](UndoBench& b) { b.sys.fs.DeleteEvenReadOnly(kPrevious); }, false},
      {"the previous package was changed", [](UndoBench& b) { (*b.sys.File(kPrevious))[20] ^= 1; }, false},
      {"another version recalled",
       [](UndoBench& b) { b.PublishRelease("VersionNew=3\r\nStamp=7\r\nRecall=4"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Version 2 installed by the agent, the package of 1 held as previous.
    UndoBench b;
    b.PublishRelease();
    b.CheckNow();
    ASSERT_EQ(b.Original("VersionOriginal"), "2");
    ASSERT_TRUE(b.sys.fs.Has(kPrevious));
    b.Restarted();
    // The fixed release 3 is published with the recall of 2.
    b.PublishRelease("VersionNew=3\r\nStamp=7\r\nRecall=2");
    c.change(b);
    b.CheckNow();
    ASSERT_EQ(b.sys.own.installs.size(), 2u);
    if (c.reinstalled) {
      EXPECT_EQ(b.sys.own.installs.back().packagePath, kRollback);
      EXPECT_EQ(b.Original("VersionOriginal"), "1");
      EXPECT_EQ(b.Original("LastUpdate"), "version 2 was rolled back to version 1: the publisher recalled it");
      EXPECT_EQ(*b.sys.File(kKept), b.oldBytes);
      EXPECT_NE(std::find(b.host.events.begin(), b.host.events.end(), "notify 45,9"), b.host.events.end());
      EXPECT_EQ(b.launches, 2) << "the product the recall stopped runs again";
    } else {
      // Offered release 3 as usual, whose package is the server's.
      EXPECT_EQ(b.sys.own.installs.back().packagePath, kPackage);
      EXPECT_EQ(b.Original("VersionOriginal"), "3");
    }
  }
}
