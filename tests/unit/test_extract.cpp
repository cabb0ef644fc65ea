// Extraction over hand-made package files, with a host that records what
// the user would see and keeps the written files in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "package/extract.h"
#include "package/layout.h"
#include "package/reader.h"
#include "../fakes/fake_boxes.h"
#include "../fakes/fake_clock.h"
#include "../fakes/fake_files.h"
#include "package_fixture.h"

namespace {

namespace fs = std::filesystem;

// The shared fake file system, with the package files on the real disk:
// they are read through the core's own held source, as the stub reads them,
// and what extraction writes stays in memory. Every open is counted.
struct ExtractFiles : FakeFiles {
  int opens = 0;
  std::vector<std::string> opened;  // every path Open was asked for, in order
  static constexpr uint32_t kDiskStamp = 0x5A8C4C21;  // the time of a package file

  bool Exists(const std::string& path) override { return Has(path) || fs::exists(path); }
  uint32_t FileStamp(const std::string& path) override {
    return Has(path) ? FakeFiles::FileStamp(path) : fs::exists(path) ? kDiskStamp : 0;
  }
  std::unique_ptr<pkg::ByteSource> OpenRead(const std::string& path, bool held) override {
    if (Has(path)) return FakeFiles::OpenRead(path, held);
    return held ? pkg::OpenHeldFileSource(path) : pkg::OpenFileSource(path);
  }
  std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) override {
    ++opens;
    opened.push_back(path);
    return FakeFiles::Open(path, how, error);
  }
};

// The shared fake clock; each time the window is served it notes how many
// bytes extraction has written so far.
struct ExtractClock : FakeClock {
  explicit ExtractClock(FakeFiles& f) : files(f) {}
  FakeFiles& files;
  std::vector<size_t> servedAfter;
  void ServeMessagesIfDue() override {
    FakeClock::ServeMessagesIfDue();
    size_t written = 0;
    for (const auto& [name, file] : files.files) written += file.bytes.size();
    servedAfter.push_back(written);
  }
};

// The shared fake boxes; asking for a disk can make its part file appear.
struct ExtractBoxes : FakeBoxes {
  std::map<std::string, std::string> appearOnPrompt;  // part file created when asked for a disk
  bool Show(sys::BoxKind kind, const std::string& text, const std::string& caption, const sys::BoxLook& look,
            bool quietGoOn) override {
    if (kind == sys::BoxKind::OkCancel)
      for (auto& [path, bytes] : appearOnPrompt) std::ofstream(path, std::ios::binary) << bytes;
    return FakeBoxes::Show(kind, text, caption, look, quietGoOn);
  }
};

// Extraction's host over the shared fakes, recording what the user would
// see of the window and the debug channel.
class FakeHost final : public pkg::ExtractHost {
 public:
  FakeHost() : ExtractHost(disk, ticks, dialogs) { disk.freeBytes = 12345; }

  ExtractFiles disk;
  ExtractClock ticks{disk};
  ExtractBoxes dialogs;
  std::vector<std::string> progress, debug;
  int stopAfterOpens = -1;  // Gone() once this many files were opened
  bool autoPlaySuppressed = false;

  // The texts of the error boxes and of the insert-disk questions.
  std::vector<std::string> Boxes(sys::BoxKind kind) const {
    std::vector<std::string> texts;
    for (const FakeBoxes::Box& b : dialogs.boxes)
      if (b.kind == kind) texts.push_back(b.text);
    return texts;
  }
  std::vector<std::string> Errors() const { return Boxes(sys::BoxKind::Error); }
  std::vector<std::string> Prompts() const { return Boxes(sys::BoxKind::OkCancel); }

  void Wait(int) override {}
  bool Gone() override { return stopAfterOpens >= 0 && disk.opens >= stopAfterOpens; }
  void Debug(const std::string& line) override { debug.push_back(line); }
  void DebugPid(const std::string& line) override { debug.push_back("<pid>" + line); }
  void Progress(host::ProgressKind kind, int high, int step, int position) override {
    progress.push_back(kind == host::kProgressStep ? "step"
                                                   : "reset 0.." + std::to_string(high) + " step " +
                                                         std::to_string(step) + " at " + std::to_string(position));
  }
  void EjectMedium(const std::string&) override {}
  void SuppressAutoPlay() override { autoPlaySuppressed = true; }
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("extract_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  pkg::ExtractResult Run(const std::string& packagePath, const std::string& agent = "", bool force = false) {
    pkg::ExtractRequest rq;
    rq.packagePath = packagePath;
    rq.targetFolder = "T:";
    rq.agentName = agent;
    rq.forcePrompt = force;
    rq.promptText = "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue";
    return pkg::ExtractPackage(rq, *host_);
  }

  fs::path dir_;
  std::unique_ptr<FakeHost> host_ = std::make_unique<FakeHost>();
};

// The window is served while a large record inflates, not only between
// records.
TEST_F(ExtractTest, MessagesAreServedBetweenThePiecesOfALargeRecord) {
  const size_t size = 3 << 20;
  fixture::Package p;
  p.records = {fixture::Record("Engine.exe", 0, "MZengine"), fixture::Record("data.bin", 0, std::string(size, 'z'))};
  ASSERT_EQ(Run(Put("setup.exe", p.Bytes())).outcome, pkg::ExtractOutcome::Done);
  const std::vector<size_t>& at = host_->ticks.servedAfter;
  EXPECT_TRUE(std::any_of(at.begin(), at.end(), [&](size_t n) { return n > 8 && n < 8 + size; }))
      << "served " << at.size() << " times, none inside data.bin";
}

TEST_F(ExtractTest, WritesEveryRecordWithItsStampAndReportsTheLaunchRecord) {
  fixture::Package p;
  p.records = {fixture::Record("Engine.exe* /X=1", 0x5A8C4C21, "MZengine"),
               fixture::Record("readme.txt", 0x5A8C4C22, "hello", true),
               fixture::Record("data.bin", 0, std::string(200000, 'z'))};
  const pkg::ExtractResult r = Run(Put("setup.exe", p.Bytes()));
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(r.launchName, "Engine.exe* /X=1");
  EXPECT_EQ(host_->disk.created.size(), 3u);
  EXPECT_EQ(host_->disk.Bytes("T:\\Engine.exe"), "MZengine");
  EXPECT_EQ(host_->disk.FileStamp("T:\\Engine.exe"), 0x5A8C4C21u);
  EXPECT_EQ(host_->disk.Bytes("T:\\readme.txt"), "hello");
  EXPECT_EQ(host_->disk.Bytes("T:\\data.bin"), std::string(200000, 'z'));
  EXPECT_EQ(host_->progress, (std::vector<std::string>{"reset 0..0 step 1 at 0", "reset 0..3 step 1 at 0", "step",
                                                      "step", "step"}));
  EXPECT_EQ(host_->debug.front(), "FileInfo.FilesCount=3");
  EXPECT_EQ(host_->debug[1], "FileLen=" + std::to_string(p.Bytes().size()));
  EXPECT_EQ(host_->debug[host_->debug.size() - 2].rfind("UnCompressTime: ", 0), 0u);
  EXPECT_TRUE(host_->Errors().empty());
  EXPECT_FALSE(host_->autoPlaySuppressed);
}

TEST_F(ExtractTest, RecordsOfOneNameJoinInOrderAndHeaderBlocksAreSkipped) {
  fixture::Package p;
  p.download = "|http://127.0.0.1/web|big.exe|";  // a third header block
  p.records = {fixture::Record("big.dat", 0, "first-"), fixture::Record("big.dat", 0, "second", true),
               fixture::Record("Engine.exe*", 0, "e")};
  const pkg::ExtractResult r = Run(Put("setup.exe", p.Bytes()));
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(host_->disk.Bytes("T:\\big.dat"), "first-second");
  EXPECT_EQ(std::count(host_->progress.begin(), host_->progress.end(), "step"), 2);  // big.dat once
  EXPECT_EQ(r.launchName, "Engine.exe*");
}

// Each damage stops extraction with a reason, writes nothing for the bad
// record and leaves no launch name.
TEST_F(ExtractTest, DamageStopsExtractionWithAReason) {
  struct Case {
    const char* what;
    std::function<void(fixture::Package&)> spoil;       // before the bytes are made
    std::function<void(std::string&)> spoilBytes;        // after
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"parent folder", [](fixture::Package& p) { p.records.push_back(fixture::Record("..\\evil.exe", 0, "x")); }, nullptr,
       "not a plain file name"},
      {"slash", [](fixture::Package& p) { p.records.push_back(fixture::Record("sub/evil.exe", 0, "x")); }, nullptr,
       "not a plain file name"},
      {"device", [](fixture::Package& p) { p.records.push_back(fixture::Record("CON.txt", 0, "x")); }, nullptr,
       "not a plain file name"},
      {"checksum",
       [](fixture::Package& p) {
         p.trailer.checksum = 99;
         p.image = fixture::StubImage(600);
       },
       nullptr, "fails its checksum"},
      {"inflate",
       nullptr,
       [](std::string& bytes) {
         // The last record's deflate stream: spoil a byte in its middle.
         const size_t at = bytes.size() - pkg::kTrailerSize - 6;
         bytes[at] = char(bytes[at] ^ 0x55);
       },
       ""},
      {"length past the end",
       [](fixture::Package& p) {
         std::string r;
         fixture::AppendI32(r, 1 << 30);
         p.records.push_back(r + "tiny");
       },
       nullptr, "remain before the trailer"},
      {"negative header block",
       nullptr,
       [](std::string& bytes) {
         // The configuration block's length, read as its absolute value
         // before: the block after the 1,024-byte image and the language.
         fixture::Package plain;
         const size_t at = 1024 + 4 + plain.language.size();
         const int32_t n = int32_t(pkg::GetU32(reinterpret_cast<const uint8_t*>(&bytes[at])));
         pkg::PutU32(reinterpret_cast<uint8_t*>(&bytes[at]), uint32_t(-n));
       },
       "header block 2 has a negative length"},
      {"end pointer past the file end",
       nullptr,
       [](std::string& bytes) {
         pkg::PutU32(reinterpret_cast<uint8_t*>(&bytes[252]), uint32_t(bytes.size() + 100));
       },
       "holds no package"},
      {"no magic, continues bit set",
       [](fixture::Package& p) {
         p.trailer.magic = 0;
         p.trailer.options = pkg::kOptContinues;
       },
       nullptr, "holds no package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_unique<FakeHost>();
    fixture::Package p;
    p.records = {fixture::Record("Engine.exe*", 0, "engine"), fixture::Record("last.txt", 0, std::string(3000, 'q'))};
    if (c.spoil) c.spoil(p);
    std::string bytes = p.Bytes();
    if (c.spoilBytes) c.spoilBytes(bytes);
    const pkg::ExtractResult r = Run(Put("setup.exe", bytes));
    EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Damaged);
    EXPECT_NE(r.damage.find(c.reason), std::string::npos) << r.damage;
    EXPECT_FALSE(r.damage.empty());
    EXPECT_TRUE(r.launchName.empty());
    EXPECT_TRUE(host_->Prompts().empty()) << "no disk of a damaged package is asked for";
    for (const std::string& path : host_->disk.created) EXPECT_EQ(path.find("evil"), std::string::npos) << path;
  }
}

TEST_F(ExtractTest, AFileThatCannotBeSavedIsReportedOncePerProcess) {
  fixture::Package p;
  p.records = {fixture::Record("a.dat", 0, std::string(5000, 'a')), fixture::Record("b.dat", 0, "bb"),
               fixture::Record("Engine.exe*", 0, "e")};
  host_->disk.unwritable = {FakeFiles::Key("T:\\a.dat"), FakeFiles::Key("T:\\b.dat")};
  const int before = pkg::ProcessSaveFailures();
  const pkg::ExtractResult r = Run(Put("setup.exe", p.Bytes()));
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);  // extraction goes on
  EXPECT_EQ(r.saveFailures, 2);
  EXPECT_EQ(host_->disk.Has("T:\\Engine.exe"), 1u);
  EXPECT_EQ(pkg::ProcessSaveFailures(), before + 2);
  if (before == 0) {
    ASSERT_EQ(host_->Errors().size(), 1u);
    EXPECT_EQ(host_->dialogs.boxes[0].caption, "Error");
    EXPECT_EQ(host_->Errors()[0],
              "T:\\a.dat<P><P>Unable to save Extracted File!<P><P>T:\\a.dat: access denied<P>  Data Size: <T>5000 Bytes<P>"
              "  File Size:  <T>0 Bytes<P>  Bytes Free: <T>12345 Bytes");
  }
  host_ = std::make_unique<FakeHost>();
  host_->disk.unwritable = {FakeFiles::Key("T:\\a.dat")};
  Run(Put("again.exe", p.Bytes()));
  EXPECT_TRUE(host_->Errors().empty()) << "a second box in the same process";
}

TEST_F(ExtractTest, ADiskThatFillsUpMidFileFailsThatFileWithTheReasonOfTheFailingWrite) {
  fixture::Package p;
  p.records = {fixture::Record("a.dat", 0, std::string(300000, 'a')), fixture::Record("Engine.exe*", 0, "e")};
  host_->disk.room[FakeFiles::Key("T:\\a.dat")] = 1000;
  const int before = pkg::ProcessSaveFailures();
  const pkg::ExtractResult r = Run(Put("setup.exe", p.Bytes()));
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(r.saveFailures, 1);
  EXPECT_EQ(host_->disk.Bytes("T:\\a.dat").size(), 1000u) << "nothing is written past the failing write";
  EXPECT_EQ(host_->disk.Bytes("T:\\Engine.exe"), "e");
  if (before == 0) {
    ASSERT_EQ(host_->Errors().size(), 1u);
    EXPECT_NE(host_->Errors()[0].find("<P><P>There is not enough space on the disk.<P>  Data Size: <T>300000 Bytes"),
              std::string::npos)
        << host_->Errors()[0];
  }
}

TEST(ByteSink, AMemorySinkKeepsItsBytesAndRefusesWhatWouldPassItsLimit) {
  MemorySink sink(10);
  EXPECT_TRUE(sink.Write("hello", 5));
  EXPECT_TRUE(sink.Write("", 0));
  EXPECT_FALSE(sink.Write("world!", 6)) << "11 bytes would pass the limit";
  EXPECT_TRUE(sink.Failed());
  EXPECT_EQ(sink.Error(), "more than 10 bytes");
  EXPECT_FALSE(sink.Write("!", 1)) << "a failed sink takes nothing more";
  EXPECT_EQ(sink.Bytes(), "hello");
  EXPECT_EQ(sink.BytesWritten(), 5u);
}

// The configuration block of a product whose update token is `token`
// (stored form); every part of a spanned package repeats it.
std::string ConfigWithToken(const std::string& token) { return "|http://127.0.0.1/u|demo.info|agent.exe|" + token + "|0|"; }

class SpannedTest : public ExtractTest {
 protected:
  // Part 1 (the stub image) and part 2 (a plain part file), the launch
  // record in part 2; both carry the product token "demo".
  std::string part1_, part2_;
  void SetUp() override {
    ExtractTest::SetUp();
    part1_ = Part(1, pkg::EncodeToken("demo", 1), {fixture::Record("a.txt", 0, "A")});
    part2_ = Part(2, pkg::EncodeToken("demo", 2), {fixture::Record("Engine.exe*", 0, "E")});
  }
  static std::string Part(int number, const std::string& token, const std::vector<std::string>& records,
                          bool continues = true) {
    fixture::Package p;
    p.config = ConfigWithToken(token);
    if (number > 1) {
      p.image.clear();
      p.setEndPointer = false;
    }
    if (number == 1 && continues) p.trailer.options = pkg::kOptContinues;
    p.records = records;
    return p.Bytes();
  }
};

TEST_F(SpannedTest, PartsBesideTheFirstAreReadWithoutAPrompt) {
  const std::string first = Put("setup.exe", part1_);
  Put("setup.exe.002", part2_);
  const pkg::ExtractResult r = Run(first);
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(r.launchName, "Engine.exe*");
  EXPECT_TRUE(host_->Prompts().empty());
  EXPECT_TRUE(host_->autoPlaySuppressed);
  EXPECT_EQ(host_->disk.Bytes("T:\\Engine.exe"), "E");
}

TEST_F(SpannedTest, AFirstPartNamedDot001LooksForDot002AndForcePromptAsks) {
  const std::string first = Put("setup.exe.001", part1_);
  Put("setup.exe.002", part2_);
  const pkg::ExtractResult r = Run(first, "", true);
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(host_->Prompts(), std::vector<std::string>{"Please insert <B>DISK #2</B> and press OK to continue"});
  // The request's captions: the question is an Attention box, and the error
  // boxes are Error boxes (the setup run gives both in the package's language).
  EXPECT_EQ(host_->dialogs.boxes[0].caption, "Attention");
}

TEST_F(SpannedTest, AMissingPartIsAskedForUntilItComesOrTheUserCancels) {
  const std::string first = Put("setup.exe", part1_);
  host_->dialogs.appearOnPrompt[(dir_ / "setup.exe.002").string()] = part2_;
  host_->dialogs.answers = {true};
  EXPECT_EQ(Run(first).launchName, "Engine.exe*");
  EXPECT_EQ(host_->Prompts().size(), 1u);

  fs::remove(dir_ / "setup.exe.002");
  host_ = std::make_unique<FakeHost>();
  host_->dialogs.answers = {true, false};  // OK without the disk, then Cancel
  const pkg::ExtractResult r = Run(first);
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Cancelled);
  EXPECT_TRUE(r.launchName.empty());
  EXPECT_EQ(host_->Prompts().size(), 2u);
}

// A part of another product (a first part named on the command line, or a
// later part put beside the first) is refused before anything of it is
// written: the package is damaged and no launch record comes out of it.
TEST_F(SpannedTest, EveryPartMustCarryTheProductTokenOfTheFirst) {
  const std::string other = pkg::EncodeToken("other", 3);
  struct Case {
    const char* what;
    std::string part1, part2;
    bool bind;
    std::string productToken;
    bool accepted;
    std::vector<std::string> written;  // files extraction wrote
  };
  const std::vector<Case> cases = {
      {"same product, any stored form", part1_, part2_, true, pkg::EncodeToken("demo", 9), true,
       {"T:\\a.txt", "T:\\Engine.exe"}},
      {"not bound: the first part may be any product's", part1_, part2_, false, other, true,
       {"T:\\a.txt", "T:\\Engine.exe"}},
      {"first part of another product", part1_, part2_, true, other, false, {}},
      {"bound to a token that does not decode", part1_, part2_, true, "", false, {}},
      {"second part of another product", part1_, Part(2, other, {fixture::Record("Engine.exe*", 0, "evil")}), false,
       "", false, {"T:\\a.txt"}},
      {"no token at all", Part(1, "", {fixture::Record("a.txt", 0, "A")}),
       Part(2, "", {fixture::Record("Engine.exe*", 0, "E")}), false, "", false, {"T:\\a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_unique<FakeHost>();
    pkg::ExtractRequest rq;
    rq.packagePath = Put("setup.exe", c.part1);
    Put("setup.exe.002", c.part2);
    rq.targetFolder = "T:";
    rq.bindToToken = c.bind;
    rq.productToken = c.productToken;
    const pkg::ExtractResult r = pkg::ExtractPackage(rq, *host_);
    EXPECT_EQ(host_->disk.created, c.written);
    if (c.accepted) {
      EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
      EXPECT_EQ(r.launchName, "Engine.exe*");
    } else {
      EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Damaged);
      EXPECT_NE(r.damage.find("belongs to another product"), std::string::npos) << r.damage;
      EXPECT_TRUE(r.launchName.empty());
    }
  }
}

// Each file is created new by its first record. A file that is already
// there (someone put it under a record's name) is never written to, by that
// record or by a later one of the same name, and fails as a file that cannot
// be saved; records of one name (in any case) join only in the file this
// extraction made. The agent copy replaces only a record's file of this
// extraction, never a file that was there.
TEST_F(ExtractTest, FilesAreMadeNewAndOnlyFilesThisExtractionMadeAreJoinedOrReplaced) {
  fixture::Package p;
  p.trailer.installsAgent = 1;
  p.records = {fixture::Record("Engine.exe*", 0, "genuine"), fixture::Record("Data.bin", 0, "one-"),
               fixture::Record("planted.dll", 0, "ours"), fixture::Record("DATA.BIN", 0, "two"),
               fixture::Record("planted.dll", 0, "-more"), fixture::Record("agent.exe", 0, "a record")};
  const std::string bytes = p.Bytes();
  host_->disk.Put("T:\\PLANTED.DLL", "theirs");
  const pkg::ExtractResult r = Run(Put("setup.exe", bytes), "agent.exe");
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(r.saveFailures, 2) << "both records of the planted name fail";
  EXPECT_EQ(host_->disk.Bytes("T:\\PLANTED.DLL"), "theirs");
  EXPECT_EQ(std::count(host_->disk.created.begin(), host_->disk.created.end(), "T:\\planted.dll"), 0)
      << "no file of the planted name is made";
  EXPECT_EQ(host_->disk.Bytes("T:\\Data.bin"), "one-two");
  EXPECT_EQ(host_->disk.Bytes("T:\\Engine.exe"), "genuine");
  EXPECT_NE(host_->disk.Bytes("T:\\agent.exe"), "a record") << "the agent copy replaces the record's own file";
  EXPECT_EQ(host_->disk.Bytes("T:\\agent.exe").size(), 1024 + 8 + p.language.size() + p.config.size() + 74);
  // Only one attempt was made on the planted file: the later record was
  // refused without touching it.
  EXPECT_EQ(std::count(host_->disk.opened.begin(), host_->disk.opened.end(), "T:\\planted.dll"), 1);

  // An agent name that was there before extraction is left as it is.
  host_ = std::make_unique<FakeHost>();
  host_->disk.Put("T:\\agent.exe", "theirs");
  fixture::Package q;
  q.trailer.installsAgent = 1;
  q.records = {fixture::Record("Engine.exe*", 0, "e")};
  EXPECT_EQ(Run(Put("setup.exe", q.Bytes()), "agent.exe").outcome, pkg::ExtractOutcome::Done);
  EXPECT_EQ(host_->disk.Bytes("T:\\agent.exe"), "theirs");
}

// A package marked as carrying the signed agent keeps the record of the
// agent's name as extracted; without the mark, or without such a record
// (or with the record under another name), the copy is written as always.
TEST_F(ExtractTest, ASignedAgentRecordIsKeptOnlyWhenThePackageIsMarked) {
  struct Case {
    const char* what;
    bool marked;
    const char* recordName;  // nullptr: no such record
    bool keepsRecord;
  };
  const Case cases[] = {
      {"marked, with the record", true, "agent.exe", true},
      {"marked, record in another case", true, "AGENT.EXE", true},
      {"not marked", false, "agent.exe", false},
      {"marked, no record", true, nullptr, false},
      {"marked, record of another name", true, "other.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_unique<FakeHost>();
    fixture::Package p;
    p.trailer.installsAgent = 1;
    if (c.marked) p.trailer.options = pkg::kOptSignedAgent | pkg::kOptAgentTrace;
    p.records = {fixture::Record("Engine.exe*", 0, "e")};
    if (c.recordName) p.records.push_back(fixture::Record(c.recordName, 0, "signed agent bytes"));
    const std::string bytes = p.Bytes();
    const size_t firstRecord = p.image.size() + fixture::Block(p.language).size() + fixture::Block(p.config).size();
    pkg::MemorySource src(bytes.data(), bytes.size());
    pkg::Trailer t;
    ASSERT_TRUE(pkg::ReadTrailer(src, &t));
    EXPECT_EQ(Run(Put("setup.exe", bytes), "agent.exe").outcome, pkg::ExtractOutcome::Done);
    EXPECT_EQ(host_->disk.Bytes("T:\\agent.exe"),
              c.keepsRecord ? "signed agent bytes" : pkg::BuildAgentCopy(bytes.substr(0, firstRecord), t));
  }
}

TEST_F(ExtractTest, TheAgentCopyIsWrittenForExePathsOnly) {
  fixture::Package p;
  p.trailer.installsAgent = 1;
  p.records = {fixture::Record("Engine.exe*", 0, "e")};
  const std::string bytes = p.Bytes();
  const size_t firstRecord = p.image.size() + fixture::Block(p.language).size() + fixture::Block(p.config).size();
  pkg::MemorySource src(bytes.data(), bytes.size());
  pkg::Trailer t;
  ASSERT_TRUE(pkg::ReadTrailer(src, &t));
  const std::string expected = pkg::BuildAgentCopy(bytes.substr(0, firstRecord), t);

  for (const char* name : {"setup.exe", "SETUP.EXE", "setup.exe.001", "setup.bin"}) {
    SCOPED_TRACE(name);
    host_ = std::make_unique<FakeHost>();
    Run(Put(name, bytes), "Tools\\agent.exe");
    const bool wanted = std::string(name) != "setup.bin";
    ASSERT_EQ(host_->disk.Has("T:\\agent.exe"), wanted ? 1u : 0u);
    if (!wanted) continue;
    EXPECT_EQ(host_->disk.Bytes("T:\\agent.exe"), expected);
    EXPECT_EQ(host_->disk.FileStamp("T:\\agent.exe"), 0x5A8C4C21u);  // the package file's time
  }
}

TEST_F(ExtractTest, NothingNewStartsOnceTheWindowHasGone) {
  fixture::Package p;
  p.records = {fixture::Record("a.txt", 0, "A"), fixture::Record("b.txt", 0, "B"), fixture::Record("Engine.exe*", 0, "e")};
  host_->stopAfterOpens = 1;
  const pkg::ExtractResult r = Run(Put("setup.exe", p.Bytes()));
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Stopped);
  EXPECT_EQ(host_->disk.created.size(), 1u);
  EXPECT_TRUE(r.launchName.empty());
}

TEST_F(ExtractTest, AMissingPackageFileIsNotAGoodChecksum) {
  const pkg::ExtractResult r = Run((dir_ / "absent.exe").string());
  EXPECT_EQ(r.outcome, pkg::ExtractOutcome::Damaged);
  EXPECT_FALSE(r.checksumOk);
  EXPECT_TRUE(host_->disk.created.empty());
}

}  // namespace
