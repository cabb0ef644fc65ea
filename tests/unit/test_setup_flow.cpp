// The setup run as a flow over fakes: the order of its steps, the boxes it
// shows (text, caption, answer) and the exit code of every way it can end,
// without Windows. The package is a real one (package_fixture.h) in the
// fake file system; extraction is the stub's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../fakes/debug_capture.h"
#include "../fakes/fake_setup_system.h"
#include "../fakes/recording_host.h"
#include "package/layout.h"
#include "package_fixture.h"
#include "setup/flow.h"
#include "util/debug.h"

namespace {

std::string& g_trace = CapturedDebug();

const char kPackage[] = "D:\\Media\\setup.exe";
const char kFolder[] = "C:\\Temp\\SETUP_1";

// One run: the fakes, the window, the package and the request, each as a
// plain run of the stub has them until a test changes them.
struct Scene {
  FakeSetupSystem fake;
  RecordingHost host;
  fixture::Package package;
  setup::SetupRequest rq;

  Scene() {
    fake.files.folders.insert(FakeFiles::Key(kFolder));
    package.records = {fixture::Record("Engine.exe* /e", 0x5A8C4C21, "MZengine"),
                       fixture::Record("data.bin", 0x5A8C4C22, "payload")};
    rq.folder = kFolder;
    rq.packagePath = kPackage;
    rq.arguments = "/lang=de";
    rq.originExe = kPackage;
  }
  // The temp drive holds less than the package needs.
  void ShortOfRoom() {
    fake.files.freeBytes = 10;
    for (uint32_t& entry : package.trailer.space) entry = 100000;
  }
  setup::EngineRun Run() {
    fake.files.Put(kPackage, package.Bytes());
    return setup::RunSetup(rq, fake.system, host);
  }
};

class SetupFlowTest : public ::testing::Test {
 protected:
  DebugChannelCapture debug_;
  // Where `line` stands in the trace; npos when it is not there.
  static size_t At(const std::string& line) { return g_trace.find(line); }
};

TEST_F(SetupFlowTest, ExtractsStartsTheEngineWaitsAndHandsBackItsExitCode) {
  Scene s;
  FakeSetupSystem& fake = s.fake;
  RecordingHost& host = s.host;
  fake.processes.exitCode = 3010;
  // The package checked is the package extracted: it is held until the
  // engine has started.
  int heldAtStart = -1;
  fake.processes.onStart = [&](const std::string&) { heldAtStart = fake.files.heldNow; };
  const setup::EngineRun run = s.Run();

  EXPECT_EQ(run.exitCode, 3010u);
  EXPECT_TRUE(run.engineStarted);
  EXPECT_TRUE(run.engineDone);
  EXPECT_EQ(heldAtStart, 1);
  EXPECT_EQ(fake.files.heldNow, 0);
  EXPECT_EQ(fake.files.Bytes("C:\\Temp\\SETUP_1\\Engine.exe"), "MZengine");
  EXPECT_EQ(fake.files.Bytes("C:\\Temp\\SETUP_1\\data.bin"), "payload");
  ASSERT_EQ(fake.processes.starts.size(), 1u);
  EXPECT_EQ(fake.processes.starts[0].command,
            "\"C:\\Temp\\SETUP_1\\Engine.exe\" /lang=de /e /TH_ID=_4242 /OriginExe=\"D:\\Media\\setup.exe\"");
  EXPECT_FALSE(fake.processes.starts[0].hidden);
  EXPECT_EQ(fake.processes.atomsAdded, (std::vector<std::string>{"AutoUpdateAtomTokenByOndrix_4242"}));
  EXPECT_TRUE(fake.processes.atoms.empty());
  EXPECT_EQ(fake.processes.windowClassesWaited, (std::vector<std::string>{".SDialog_Class_Name._4242"}));
  EXPECT_TRUE(fake.boxes.boxes.empty());
  EXPECT_EQ(host.status, (std::vector<std::string>{"Extracting Files..."}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"show", "hide"}));
  // The steps in their order, as the trace shows them.
  const size_t foreground = At("========= ForegroundOp=TRUE ==========");
  const size_t extracted = At("FileInfo.FilesCount=2");
  const size_t started = At(" ==== WinExec(Engine.exe) >>\"C:\\Temp\\SETUP_1\\Engine.exe\"");
  const size_t ended = At(" ==== the engine ended, exit code 3010");
  ASSERT_NE(ended, std::string::npos) << g_trace;
  EXPECT_LT(foreground, extracted);
  EXPECT_LT(extracted, started);
  EXPECT_LT(started, ended);
  EXPECT_EQ(fake.places.calls, (std::vector<std::string>{"remove alt folder"}));
}

// Every way the run ends before or at the engine: the exit code, the one
// box the user sees (or none), and whether the engine was started.
TEST_F(SetupFlowTest, EveryEndHasItsExitCodeAndBox) {
  struct Case {
    const char* what;
    void (*arrange)(Scene&);
    unsigned exitCode;
    const char* caption;  // of the one box shown; nullptr: none; "": not looked at
    const char* text;     // the box's text holds this
    bool started;         // the engine was started
  };
  const Case cases[] = {
      {"the temp-space question declined",
       [](Scene& s) {
         s.package.trailer.options |= pkg::kOptConfirmExtraction;
         s.fake.boxes.answers = {false};
       },
       1602, "Confirm", "Ondrix will extract files to your Temp Drive (C:)<P>", false},
      {"no setup folder to be had",
       [](Scene& s) { s.rq.folder.clear(); },
       1603, "Error", "C:\\Temp\\<P><P>Unable to create Directory!", false},
      {"a damaged package",
       [](Scene& s) { s.package.records[1] = std::string("\x10\x00\x00\x00", 4) + "garbage-garbage!"; },
       1620, "Error", "Bad CRC!<P>This indicates that your setup file might be corrupted...<P><P>", false},
      {"a package without a launch record",
       [](Scene& s) { s.package.records = {fixture::Record("data.bin", 0, "x")}; },
       1620, "Error",
       "Bad CRC!<P>This indicates that your setup file might be corrupted...<P><P>"
       "The package names no program to start.",
       false},
      {"the window gone before extraction",
       [](Scene& s) { s.host.onWait = [](RecordingHost& h) { h.gone = true; }; },
       1602, nullptr, "", false},
      {"a file that cannot be written",
       [](Scene& s) { s.fake.files.unwritable.insert(FakeFiles::Key("C:\\Temp\\SETUP_1\\data.bin")); },
       // Extraction's own box, shown for the first failure of the process only.
       1603, "", "", false},
      {"an engine that cannot start",
       [](Scene& s) { s.fake.processes.startError = "The system cannot find the file specified."; },
       1603, "Error",
       "C:\\Temp\\SETUP_1\\Engine.exe<P><P>Unable to start the setup program!<P><P>"
       "The system cannot find the file specified.",
       false},
      {"an engine that ends with 1602 itself", [](Scene& s) { s.fake.processes.exitCode = 1602; }, 1602, nullptr, "",
       true},
      {"an engine that ends with 259 (still active)", [](Scene& s) { s.fake.processes.exitCode = 259; }, 259,
       nullptr, "", true},
  };
  for (const Case& c : cases) {
    Scene s;
    c.arrange(s);
    const setup::EngineRun run = s.Run();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(run.engineStarted, c.started) << c.what;
    if (!c.caption) {
      EXPECT_TRUE(s.fake.boxes.boxes.empty()) << c.what;
      continue;
    }
    if (!*c.caption) continue;
    ASSERT_EQ(s.fake.boxes.boxes.size(), 1u) << c.what;
    EXPECT_EQ(s.fake.boxes.boxes[0].caption, c.caption) << c.what;
    EXPECT_NE(s.fake.boxes.boxes[0].text.find(c.text), std::string::npos) << c.what << ": " << s.fake.boxes.boxes[0].text;
  }
}

// A run in the background (/hide) asks nothing and shows no failure of the
// engine's start; a quiet run (/quiet) shows no box either, but answers its
// questions by the quiet policy and logs every box.
TEST_F(SetupFlowTest, BackgroundAndQuietRunsAnswerWithoutShowing) {
  struct Case {
    const char* what;
    bool foreground, quiet;
    double freeBytes;  // on the temp drive
    unsigned exitCode;
    size_t boxesLogged;
    bool answer;  // of the temp-space question, when one was asked
  };
  const Case cases[] = {
      {"background: no question", false, false, 1e12, 0, 0, false},
      {"quiet, room enough: the confirmation is answered Yes", true, true, 1e12, 0, 1, true},
      {"quiet, short of room: the question is answered No", true, true, 10, 1602, 1, false},
  };
  for (const Case& c : cases) {
    g_trace.clear();
    Scene s;
    s.fake.files.freeBytes = c.freeBytes;
    for (uint32_t& entry : s.package.trailer.space) entry = 100000;
    s.fake.boxes.quiet = c.quiet;
    s.fake.boxes.answers = {false, false};  // what a person would have said, never asked
    s.package.trailer.options = pkg::kOptConfirmExtraction;
    s.rq.foreground = c.foreground;
    const setup::EngineRun run = s.Run();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    ASSERT_EQ(s.fake.boxes.boxes.size(), c.boxesLogged) << c.what;
    for (const auto& b : s.fake.boxes.boxes) {
      EXPECT_FALSE(b.shown) << c.what;
      EXPECT_EQ(b.answer, c.answer) << c.what;
    }
    // No window is shown in either; a quiet engine gets /hide.
    EXPECT_EQ(std::count(s.host.shows.begin(), s.host.shows.end(), true), 0) << c.what;
    EXPECT_NE(At("========= ForegroundOp=FALSE =========="), std::string::npos) << c.what;
    if (c.exitCode == 0) {
      ASSERT_EQ(s.fake.processes.starts.size(), 1u) << c.what;
      EXPECT_TRUE(s.fake.processes.starts[0].hidden) << c.what;
      EXPECT_EQ(s.fake.processes.starts[0].command.find("/hide") != std::string::npos, c.quiet) << c.what;
    }
  }
}

// A temp drive short of room sends the run to the folder on another drive,
// which the run removes at its end.
TEST_F(SetupFlowTest, AShortTempDriveMovesTheRunToAnotherDrive) {
  Scene s;
  FakeSetupSystem& fake = s.fake;
  s.ShortOfRoom();
  fake.places.altFolder = "E:\\TEMP_12345";
  fake.files.folders.insert(FakeFiles::Key("E:\\TEMP_12345"));
  fake.boxes.answers = {true};
  const setup::EngineRun run = s.Run();
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(fake.places.calls, (std::vector<std::string>{"find alt drive", "alt folder", "remove alt folder"}));
  EXPECT_TRUE(fake.files.Has("E:\\TEMP_12345\\Engine.exe"));
  ASSERT_EQ(fake.processes.starts.size(), 1u);
  EXPECT_EQ(fake.processes.starts[0].command.rfind("\"E:\\TEMP_12345\\Engine.exe\"", 0), 0u);
  // Short of room, the question says so (s3), and names the other drive.
  ASSERT_EQ(fake.boxes.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes.boxes[0].text.rfind("Limited Free Space on your Temp Drive! (E:)<P>", 0), 0u);
}

// The agent's own update: the product shortcuts its .info file asks to
// remove go once the engine has reported its work done (deleted the atom),
// and stay when it has not.
TEST_F(SetupFlowTest, ShortcutsGoOnlyWhenTheEngineReportsItsWorkDone) {
  for (const bool done : {true, false}) {
    Scene s;
    FakeSetupSystem& fake = s.fake;
    setup::SetupRequest& rq = s.rq;
    fake.processes.deletesAtom = done;
    rq.originalFile = "C:\\Product\\Product.original";
    rq.infoFile = "C:\\Product\\Product.setup.info";
    fake.files.Put(rq.originalFile, "[UnInstall]\r\nStartUpLink = C:\\Start\\Product.lnk\r\n"
                                      "CheckforNewUpdateLink=\"C:\\Menu\\Check.lnk\"\r\n");
    fake.files.Put(rq.infoFile, "[NewSetup]\r\nRemoveStartUpShortcut=1\r\nRemoveCheckForNewUpdateShortcut=0x1\r\n");
    fake.files.Put("C:\\Start\\Product.lnk", "lnk");
    fake.files.Put("C:\\Menu\\Check.lnk", "lnk");
    const setup::EngineRun run = s.Run();
    EXPECT_EQ(run.engineDone, done);
    EXPECT_EQ(fake.files.Has("C:\\Start\\Product.lnk"), !done);
    EXPECT_EQ(fake.files.Has("C:\\Menu\\Check.lnk"), !done);
  }
}

TEST(SetupExitCodes, OneTableMapsEveryOutcome) {
  EXPECT_EQ(setup::ExitCodeOf(setup::Outcome::EngineRan, 42), 42u);
  EXPECT_EQ(setup::ExitCodeOf(setup::Outcome::EngineRan, 0), 0u);
  EXPECT_EQ(setup::ExitCodeOf(setup::Outcome::Declined, 42), 1602u);
  EXPECT_EQ(setup::ExitCodeOf(setup::Outcome::Damaged, 42), 1620u);
  EXPECT_EQ(setup::ExitCodeOf(setup::Outcome::Failed, 42), 1603u);
}

}  // namespace
