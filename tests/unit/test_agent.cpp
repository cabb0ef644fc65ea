// The agent's sequencing on the host: the check cycle, the update and the
// fetching of its files run against a recording host and a fake system (an
// in-memory agent folder and server), so that the order of the steps, the
// notifications, deletions, boxes and results are pinned without Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/layout.h"
#include "ui/inform.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/text.h"
#include "../fakes/recording_host.h"
#include "package_fixture.h"

namespace {

using update::BoxKind;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A minimal INI model with the system's reading rules that matter here:
// sections and keys ignore case, values are trimmed, an empty value reads
// as the default.
using Ini = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

Ini ParseIni(const std::string& text) {
  Ini ini;
  std::string section;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.size() > 1 && line[0] == '[' && line.back() == ']') {
      section = Lower(line.substr(1, line.size() - 2));
    } else if (const size_t eq = line.find('='); eq != std::string::npos && line[0] != ';') {
      const std::string key = Trim(line.substr(0, eq));
      ini[section][Lower(key)] = {key, Trim(line.substr(eq + 1))};
    }
  }
  return ini;
}

std::string WriteIniText(const Ini& ini) {
  std::string text;
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\r\n";
    for (const auto& [k, kv] : keys) text += kv.first + "=" + kv.second + "\r\n";
  }
  return text;
}

// Everything the agent asks of the system, in memory. Every step that
// changes something goes into the host's event list, so one timeline shows
// the order of notifications, transfers, boxes and installations.
struct FakeSystem : update::AgentSystem {
  explicit FakeSystem(RecordingHost& h) : host(h) {}
  RecordingHost& host;

  std::map<std::string, std::string> files;   // by lower-case path
  std::map<std::string, std::string> server;  // url -> body (200)
  std::set<std::string> running;              // product paths running
  std::vector<bool> answers;                  // Yes/No answers, in order (missing: Yes)
  struct ShownBox {
    BoxKind kind;
    std::string caption, text;
    bool quiet;  // answered without being shown
  };
  bool quietSwitch = false;  // the process was started with /quiet
  bool quiet = false;        // what the agent last set
  std::string handedOn;      // what HandedOnSwitches answers
  std::vector<ShownBox> boxes;
  std::vector<std::string> started;
  std::vector<setup::SetupRequest> installs;
  std::vector<update::Transfer> transfers;
  setup::EngineRun engine{0, true, true};  // what an installation answers
  bool packageThereAtInstall = false;
  bool connected = true;
  bool testMode = false;
  std::string testSource;
  int64_t now = 3'900'000'000;
  std::string installFolder;

  void Event(const std::string& e) { host.events.push_back(e); }
  std::string* File(const std::string& path) {
    auto it = files.find(Lower(path));
    return it == files.end() ? nullptr : &it->second;
  }
  void Put(const std::string& path, const std::string& bytes) { files[Lower(path)] = bytes; }

  std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& def) override {
    const std::string* text = File(file);
    if (!text) return def;
    const Ini ini = ParseIni(*text);
    auto s = ini.find(Lower(section));
    if (s == ini.end()) return def;
    auto k = s->second.find(Lower(key));
    return k == s->second.end() || k->second.second.empty() ? def : k->second.second;
  }
  bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) override {
    Ini ini = ParseIni(File(file) ? *File(file) : std::string());
    ini[Lower(section)][Lower(key)] = {key, value};
    Put(file, WriteIniText(ini));
    return true;
  }
  bool Exists(const std::string& path) override { return File(path) != nullptr; }
  uint64_t FileSize(const std::string& path) override { return File(path) ? File(path)->size() : 0; }
  std::string ReadFile(const std::string& path, uint64_t count) override {
    if (!File(path)) return std::string();
    return count ? File(path)->substr(0, size_t(count)) : *File(path);
  }
  bool WriteFile(const std::string& path, const std::string& bytes, std::string*) override {
    Put(path, bytes);
    return true;
  }
  bool CopyIn(const std::string& from, const std::string& to, std::string* error) override {
    if (SameFile(from, to)) return true;
    if (!File(from)) {
      *error = "missing";
      return false;
    }
    Event("copy " + from);
    Put(to, *File(from));
    return true;
  }
  bool Delete(const std::string& path) override {
    if (!File(path)) return false;
    Event("delete " + path);
    files.erase(Lower(path));
    return true;
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    auto norm = [](std::string p) { return Lower(ReplaceText(p, "\\\\", "\\")); };
    return norm(a) == norm(b);
  }
  int64_t NowSeconds() override { return now; }
  bool DeveloperMode() override { return false; }
  bool CheckTestMode(bool) override { return testMode; }
  bool TestMode() override { return testMode; }
  std::string TestSource() override { return testSource; }
  bool Connected(std::string*) override { return connected; }
  int64_t RemoteSize(const std::string& url) override {
    auto it = server.find(url);
    return it == server.end() ? -1 : int64_t(it->second.size());
  }
  net::DownloadStatus Download(const update::Transfer& t, std::string* data, std::string* error) override {
    Event("download " + t.url);
    transfers.push_back(t);
    auto it = server.find(t.url);
    if (it == server.end()) {
      *error = net::ErrorPageText(t.url);
      return net::DownloadStatus::ErrorPage;
    }
    if (t.maxBytes != 0 && it->second.size() > t.maxBytes) {
      *error = net::TooLargeText(net::DownloadDisplayName(t.url), t.maxBytes);
      return net::DownloadStatus::Failed;
    }
    if (t.destination.empty()) *data = it->second;
    else Put(t.destination, it->second);
    return net::DownloadStatus::Ok;
  }
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) override {
    if (!fromNetwork) return File(source) && File(source)->size() <= limit ? *File(source) : std::string();
    auto it = server.find(source);
    return it != server.end() && it->second.size() <= limit ? it->second : std::string();
  }
  void SetAbort(bool) override {}
  bool Aborted() override { return false; }
  sig::Check CheckSignatureOfData(const std::string&, const std::string&, const std::string&) override {
    return sig::Check::Good;
  }
  sig::Check CheckSignatureOfFile(const std::string&, const std::string&, const std::string&) override {
    return sig::Check::Good;
  }
  // This product's files begin with "GOOD".
  bool TokenMatches(const std::string& path, bool) override { return File(path) && File(path)->rfind("GOOD", 0) == 0; }
  bool Box(BoxKind kind, int, const std::string& text, const std::string& caption, const update::BoxLook&,
           bool quietGoOn) override {
    boxes.push_back({kind, caption, text, quiet});
    // A quiet run answers at once, as the box layer does: nothing waits.
    if (quiet) {
      Event(std::string(kind == BoxKind::YesNo ? "quiet ask " : "quiet box ") + caption);
      return kind != BoxKind::YesNo || quietGoOn;
    }
    Event(std::string(kind == BoxKind::YesNo ? "ask " : "box ") + caption);
    if (kind != BoxKind::YesNo) return true;
    const bool yes = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return yes;
  }
  void SetBoxFont(const std::string&, int, int) override {}
  bool QuietSwitch() override { return quietSwitch; }
  void SetQuiet(bool on) override { quiet = on; }
  std::string HandedOnSwitches() override { return handedOn; }
  bool ShowInform(const InformDialog& dialog) override {
    Event("inform " + dialog.text);
    return true;
  }
  void SetInstallFolders(const std::string& target, const std::string&, const std::string&) override {
    installFolder = target;
  }
  std::string ExpandPath(const std::string& path) override { return ReplaceText(path, "<InstallDir>", installFolder); }
  bool IsRunning(const std::string& exe) override { return running.count(exe) > 0; }
  void CloseProduct(const std::string& exe) override {
    Event("close " + exe);
    running.erase(exe);
  }
  void QuitProduct(const std::string& exe) override { Event("quit " + exe); }
  void KillProduct(const std::string& exe) override { Event("kill " + exe); }
  void WaitProductEnd(const std::string& exe, bool asked) override {
    Event(std::string(asked ? "wait for " : "wait briefly for ") + exe);
  }
  bool Start(const std::string& commandLine, bool hidden, std::string*) override {
    started.push_back(commandLine);
    Event(std::string(hidden ? "start hidden " : "start ") + commandLine);
    return true;
  }
  setup::EngineRun Install(setup::SetupRequest request) override {
    Event("install " + request.packagePath);
    packageThereAtInstall = Exists(request.packagePath);
    installs.push_back(request);
    return engine;
  }
};

constexpr char kAgentFolder[] = "C:\\Product\\";
constexpr char kOriginal[] = "C:\\Product\\Lumen.original";
constexpr char kInfoUrl[] = "http://srv/u/Lumen.info";
constexpr char kPackageUrl[] = "http://srv/rel/Update2.exe";
constexpr char kPackage[] = "C:\\Product\\Update2.exe";
const std::string kPackageBytes = "GOOD package of release 2";

std::string g_debug;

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
  void PublishRelease(const std::string& extra = "") {
    sys.server[kInfoUrl] = "[NewSetup]\r\nVersionNew=2\r\nStamp=5\r\nDownloadURL_UPDATE=http://srv/rel\r\n"
                           "NameOfUpdateFile=Update2.exe\r\nSizeOfUpdateFile=" +
                           std::to_string(kPackageBytes.size()) +
                           "\r\nShutDownMethod=Using WM_CLOSE\r\nRunningProcess=<InstallDir>\\Lumen.exe\r\n"
                           "RestartProcess=1\r\nBackgroundUpdate=1\r\n" + extra;
    sys.server[kPackageUrl] = kPackageBytes;
  }
  // One tick that checks now (as control code 31 asks).
  void CheckNow(intptr_t mode = 0) {
    agent.HandleControl(agent::kPerformUpdateCycle, mode);
    agent.TimerTick();
  }
  std::string Original(const std::string& key) { return sys.ReadIni(kOriginal, "OriginalSetup", key, ""); }

  RecordingHost host = MakeHost();
  FakeSystem sys{host};
  update::Agent agent{host, sys};
};

class AgentTest : public ::testing::Test, public AgentBench {
 protected:
  AgentTest() {
    g_debug.clear();
    SetDebugSinkForTests([](const std::string& piece) { g_debug += piece; });
  }
  ~AgentTest() override { SetDebugSinkForTests(nullptr); }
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
      "delete C:\\Product\\Update2.exe",
      "start \"C:\\Product\\Lumen.exe\"",
      "start hidden \"C:\\Product\\agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|",
      "end window",
  };
  EXPECT_EQ(host.events, expected);
  ASSERT_EQ(sys.installs.size(), 1u);
  const setup::SetupRequest& rq = sys.installs[0];
  EXPECT_TRUE(sys.packageThereAtInstall);
  EXPECT_EQ(rq.agentName, "agent.exe");
  EXPECT_EQ(rq.arguments, "/OriginalInfoFile=\"C:\\Product\\Lumen.info\"");
  EXPECT_EQ(rq.originExe, host.exePath);
  EXPECT_TRUE(rq.autoUpdateProg);
  EXPECT_FALSE(rq.foreground) << "BackgroundUpdate=1";
  EXPECT_EQ(rq.originalFile, kOriginal);
  EXPECT_EQ(Original("VersionOriginal"), "2");
  EXPECT_EQ(Original("Stamp"), "5");
  EXPECT_EQ(Original("ProbeSecondsLast"), std::to_string(sys.now));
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
  sys.engine = setup::EngineRun{1, true, false};
  CheckNow();

  EXPECT_EQ(sys.installs.size(), 1u);
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_FALSE(sys.Exists(kPackage)) << "the package is deleted after a failed installation too";
  // The product the update stopped runs again; the agent is not restarted.
  EXPECT_EQ(sys.started, std::vector<std::string>{"\"C:\\Product\\Lumen.exe\""});
  EXPECT_FALSE(host.windowEnded);
  EXPECT_TRUE(DebugSaid("the setup engine did not confirm the installation (exit code 1)"));
}

TEST_F(AgentTest, AFileLeftFromBeforeNeverPassesForADownloadThatBroughtNothing) {
  // Test mode takes the release from a folder where the package is an
  // empty file; a package of this product with the same name lies in the
  // agent folder from before.
  sys.testMode = true;
  sys.testSource = "D:\\Releases";
  PublishRelease();
  sys.Put("D:\\Releases\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put("D:\\Releases\\Update2.exe", "");
  sys.server.clear();
  sys.Put(kPackage, kPackageBytes);
  // The announced size is the empty file's.
  sys.Put("D:\\Releases\\Lumen.info",
          ReplaceText(sys.ReadFile("D:\\Releases\\Lumen.info", 0),
                      "SizeOfUpdateFile=" + std::to_string(kPackageBytes.size()), "SizeOfUpdateFile=0"));
  CheckNow();

  EXPECT_TRUE(sys.installs.empty());
  EXPECT_FALSE(sys.Exists(kPackage));
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_EQ(sys.boxes[0].text, "Bad Secret Token!");
  EXPECT_EQ(Original("VersionOriginal"), "1");
}

TEST_F(AgentTest, ATestFolderThatIsTheAgentFolderKeepsThePackageItHolds) {
  sys.testMode = true;
  sys.testSource = "C:\\Product";
  PublishRelease();
  sys.Put("C:\\Product\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put(kPackage, kPackageBytes);
  sys.server.clear();
  CheckNow();

  ASSERT_EQ(sys.installs.size(), 1u);
  EXPECT_TRUE(sys.packageThereAtInstall);
  EXPECT_EQ(Original("VersionOriginal"), "2");
}

TEST_F(AgentTest, AFolderSourceIsReadAndWrittenAnewNotCopied) {
  sys.testMode = true;
  sys.testSource = "D:\\Releases";
  PublishRelease();
  sys.Put("D:\\Releases\\Lumen.info", sys.server[kInfoUrl]);
  sys.Put("D:\\Releases\\Update2.exe", kPackageBytes);
  sys.server.clear();
  CheckNow();

  EXPECT_NE(std::find(host.events.begin(), host.events.end(), "copy D:\\Releases\\Update2.exe"), host.events.end());
  ASSERT_EQ(sys.installs.size(), 1u);
  EXPECT_TRUE(sys.Exists("D:\\Releases\\Update2.exe")) << "the source stays";
}

// What an on-demand check that installs nothing tells the user.
TEST_F(AgentTest, AnOnDemandCheckSaysUpToDateOnlyWhenTheReleaseWasJudged) {
  struct Case {
    const char* name;
    void (*arrange)(AgentBench&);
    BoxKind kind;
    const char* textStart;
  };
  const Case cases[] = {
      {"not newer", [](AgentBench& t) { t.sys.server[kInfoUrl] = "[NewSetup]\r\nVersionNew=1\r\nStamp=5\r\n"; },
       BoxKind::Warning, "Lumen Notes is up to date."},
      {"no installed version",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.WriteIni(kOriginal, "OriginalSetup", "VersionOriginal", "0");
       },
       BoxKind::Error, "<B>The update settings of this installation cannot be read.</B><P><P>C:\\Product\\Lumen.original holds no"},
      {"size mismatch",
       [](AgentBench& t) {
         t.PublishRelease();
         t.sys.server[kPackageUrl] += std::string(500, 'x');
       },
       BoxKind::Error, "<B>The update on the server does not have the announced size.</B><P><P>Announced: 25 bytes<P>On the server: 525 bytes"},
      {"captive portal",
       [](AgentBench& t) {
         t.sys.server[kInfoUrl] = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>Wi-Fi</body></html>";
       },
       BoxKind::Error, "The server answered with a web page instead of Lumen.info. A network sign-in may be needed."},
      {"missing description", [](AgentBench&) {}, BoxKind::Error, "<B>404 File Not Found...</B>"},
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
    EXPECT_TRUE(t.sys.installs.empty());
  }
}

TEST_F(AgentTest, AFailedDescriptionLeavesNoEmptyFileWhereThereWasNone) {
  CheckNow();  // nothing on the server
  EXPECT_FALSE(sys.Exists("C:\\Product\\Lumen.info"));
  // One that was there is emptied, so no earlier release is judged again.
  sys.Put("C:\\Product\\Lumen.info", "[NewSetup]\r\nVersionNew=9\r\n");
  CheckNow();
  ASSERT_TRUE(sys.Exists("C:\\Product\\Lumen.info"));
  EXPECT_EQ(sys.ReadFile("C:\\Product\\Lumen.info", 0), "");
}

TEST_F(AgentTest, ADeclinedBackgroundCheckCountsAsMadeAndFetchesNothing) {
  PublishRelease();
  agent.HandleControl(agent::kSetOverrideFirst, 1);  // ask before each check
  sys.answers = {false};
  CheckNow();
  EXPECT_EQ(host.events, std::vector<std::string>{"ask Confirm"});
  EXPECT_EQ(Original("ProbeSecondsLast"), std::to_string(sys.now));
}

TEST_F(AgentTest, AQuitCountdownOfZeroEndsTheLoopBeforeAnyCheck) {
  PublishRelease();
  agent.SetQuitCountdown(0);
  CheckNow();
  EXPECT_TRUE(host.loopEnded);
  EXPECT_TRUE(sys.installs.empty());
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

}  // namespace

// ---- quiet agents: nothing is shown, nothing waits --------------------------

namespace {

std::vector<std::string> Shown(const FakeSystem& sys) {
  std::vector<std::string> out;
  for (const auto& b : sys.boxes)
    if (!b.quiet) out.push_back(b.caption + ": " + b.text);
  return out;
}

TEST_F(AgentTest, AQuietAgentTakesEveryQuestionAsItsForceVariantAndHandsItsSwitchesOn) {
  // Quiet from the command line, or from the .original file.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "Quiet=1 in the .original file" : "/quiet");
    AgentBench t;
    if (fromFile) t.sys.WriteIni(kOriginal, "OriginalSetup", "Quiet", "1");
    else t.sys.quietSwitch = true;
    t.sys.handedOn = " /quiet /log=\"C:\\Logs\\agent.log\"";
    t.PublishRelease("RequestConfirmationBeforeDownload=1\r\nRequestConfirmationBeforeInstall=1\r\nInformFinish=1\r\n");
    t.sys.running.insert("C:\\Product\\Lumen.exe");
    t.agent.HandleControl(agent::kSetOverrideFirst, 1);  // ask before each check
    t.sys.answers = {false, false, false, false};         // what a person would have said: never used
    t.CheckNow();

    EXPECT_TRUE(t.agent.Quiet());
    EXPECT_TRUE(t.sys.quiet) << "every box of the process is quiet";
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
        "delete C:\\Product\\Update2.exe",
        "quiet ask Confirm",  // the finish question: the product starts again
        "start \"C:\\Product\\Lumen.exe\"",
        "start hidden \"C:\\Product\\agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|1|255|255|255|255|255|255|255| /quiet "
        "/log=\"C:\\Logs\\agent.log\"",
        "end window",
    };
    EXPECT_EQ(t.host.events, expected);
    EXPECT_EQ(t.Original("VersionOriginal"), "2");
    ASSERT_EQ(t.sys.boxes.size(), 4u);
    // The Force variants' texts: told, not asked.
    EXPECT_NE(t.sys.boxes[1].text.find("It will be downloaded now; you will be asked"), std::string::npos)
        << t.sys.boxes[1].text;
  }
}

TEST_F(AgentTest, AQuietAgentPutsAnUpdateOffWhileOnlyTheUserMayCloseTheProduct) {
  sys.quietSwitch = true;
  PublishRelease("ShutDownMethod=Issue a Message Box\r\n");
  sys.running.insert("C:\\Product\\Lumen.exe");
  CheckNow();

  EXPECT_TRUE(sys.installs.empty());
  EXPECT_FALSE(sys.Exists(kPackage)) << "the package is not kept for later";
  EXPECT_EQ(Original("VersionOriginal"), "1");
  EXPECT_TRUE(sys.started.empty()) << "the agent does not restart";
  // The request to close the product is logged once, and not waited for.
  ASSERT_EQ(sys.boxes.size(), 1u);
  EXPECT_TRUE(sys.boxes[0].quiet);
  EXPECT_TRUE(DebugSaid("the update is put off"));
  // Once the product has ended, the same release installs.
  sys.running.clear();
  sys.WriteIni(kOriginal, "OriginalSetup", "Stamp", "0");
  CheckNow();
  EXPECT_EQ(sys.installs.size(), 1u);
  EXPECT_EQ(Original("VersionOriginal"), "2");
}

TEST_F(AgentTest, AQuietAgentShowsNoInformAndLeavesTheReleaseUnseen) {
  sys.WriteIni(kOriginal, "OriginalSetup", "Quiet", "1");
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
  sys.WriteIni(kOriginal, "OriginalSetup", "Quiet", "0");
  CheckNow();
  EXPECT_FALSE(sys.quiet);
}

}  // namespace
