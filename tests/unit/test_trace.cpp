// The debug channel's device and the trace log's portable pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/debug.h"
#include "util/trace.h"

namespace {

// ---------------------------------------------------------------- trace log

TEST(TraceLogPath, PutsXInFrontOfTheNameAndLogInPlaceOfTheExtension) {
  struct Case {
    const char* exe;
    const char* log;
  };
  const Case cases[] = {
      {"C:\\Dl\\setup.exe", "C:\\Dl\\X_setup.log"},
      // The X_ agent writes the same file as the plain agent.
      {"C:\\Dl\\X_setup.exe", "C:\\Dl\\X_setup.log"},
      // X_ is matched with case: x_ is part of the name.
      {"C:\\Dl\\x_setup.exe", "C:\\Dl\\X_x_setup.log"},
      // Only the last extension is replaced.
      {"C:\\Dl\\my.setup.exe", "C:\\Dl\\X_my.setup.log"},
      // A dot in a folder is not an extension.
      {"C:\\Program Files\\My.App\\agent", "C:\\Program Files\\My.App\\X_agent.log"},
      {"C:\\My.App\\agent.exe", "C:\\My.App\\X_agent.log"},
      {"agent.exe", "X_agent.log"},
      {"/opt/tool/run.bin", "/opt/tool/X_run.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceLogPathFor(c.exe), c.log) << c.exe;
}

TEST(TraceLogLine, PadsTheThreadIdToFiveAndEndsWithCrLf) {
  struct Case {
    uint32_t thread;
    const char* prefix;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {123, "   ", "=== START === C:\\a.exe", "01/02/03 04:05:06   123   === START === C:\\a.exe\r\n"},
      {12345, " X ", "WinMain", "01/02/03 04:05:06 12345 X WinMain\r\n"},
      {1234567, "   ", "m", "01/02/03 04:05:06 1234567   m\r\n"},
      // A separator line: stamp, thread id and prefix only.
      {7, " X ", "", "01/02/03 04:05:06     7 X \r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatTraceLine("01/02/03 04:05:06", c.thread, c.prefix, c.message), c.line) << c.thread;
}

TEST(TraceLogStamp, WritesTwoDigitFieldsWithTheLocaleSeparators) {
  EXPECT_EQ(FormatTraceStamp(2024, 3, 9, 7, 5, 1, "/", ":"), "09/03/24 07:05:01");
  EXPECT_EQ(FormatTraceStamp(2005, 12, 31, 23, 59, 59, ".", "."), "31.12.05 23.59.59");
  EXPECT_EQ(FormatTraceStamp(2100, 1, 1, 0, 0, 0, "-", ":"), "01-01-00 00:00:00");
}

class TraceLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::TempDir() + "trace_test_XXXXXX";
    ASSERT_NE(mkdtemp(&name[0]), nullptr);
    dir_ = name;
    path_ = dir_ + "/X_agent.log";
    SetTraceLogPathForTests(path_);
  }
  void TearDown() override {
    SetTraceEnabled(false);
    SetTracePrefix("   ");
    SetTraceLogPathForTests("");
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  bool Exists() const { return access(path_.c_str(), F_OK) == 0; }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string path_;
};

TEST_F(TraceLogFile, WritesNothingWhileDisabled) {
  SetTraceEnabled(false);
  TraceLog("DoRunStubWin() --- Start");
  TraceLog("");
  EXPECT_FALSE(Exists());
}

TEST_F(TraceLogFile, AppendsOneLinePerCallAfterWhatIsThere) {
  {
    std::ofstream earlier(path_, std::ios::binary);
    earlier << "earlier run\r\n";
  }
  SetTraceEnabled(true);
  SetTracePrefix(" X ");
  TraceLog("");
  TraceLog("CommandLine=/TEST=1");
  const std::string text = Contents();
  ASSERT_EQ(text.compare(0, 13, "earlier run\r\n"), 0) << text;
  // Each line is rebuilt from its own stamp ("dd/mm/yy HH:NN:SS", 17
  // characters) and this thread's id.
  const std::string rest = text.substr(13);
  const size_t firstEnd = rest.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos) << rest;
  const std::string first = rest.substr(0, firstEnd + 2);
  const std::string second = rest.substr(firstEnd + 2);
  ASSERT_GE(second.size(), 17u);
  EXPECT_EQ(first, FormatTraceLine(first.substr(0, 17), TraceThreadId(), " X ", ""));
  EXPECT_EQ(second, FormatTraceLine(second.substr(0, 17), TraceThreadId(), " X ", "CommandLine=/TEST=1"));
  EXPECT_EQ(first.substr(2, 1) + first.substr(5, 1) + first.substr(11, 1) + first.substr(14, 1), "//::");
}

// ------------------------------------------------------------ debug channel

std::vector<std::string> g_pieces;
void CollectPiece(const std::string& piece) { g_pieces.push_back(piece); }

// A send that writes to the channel itself, as a window procedure may do
// while a send waits for the viewer.
bool g_inSink = false;
void ReenteringSink(const std::string& piece) {
  g_pieces.push_back(piece);
  if (g_inSink) return;
  g_inSink = true;
  DebugLine("inner");
  g_inSink = false;
}

class DebugDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pieces.clear();
    SetDebugSinkForTests(CollectPiece);
  }
  void TearDown() override { SetDebugSinkForTests(nullptr); }
  static std::vector<size_t> Sizes() {
    std::vector<size_t> sizes;
    for (const std::string& p : g_pieces) sizes.push_back(p.size());
    return sizes;
  }
  static std::string Joined() {
    std::string all;
    for (const std::string& p : g_pieces) all += p;
    return all;
  }
};

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

TEST_F(DebugDevice, SendsALongLineIn128BytePiecesTheLastEndingTheLine) {
  const std::string line = Pattern(300);
  DebugLine(line);
  EXPECT_EQ(Sizes(), (std::vector<size_t>{128, 128, 46}));
  EXPECT_EQ(Joined(), line + "\r\n");
  ASSERT_EQ(g_pieces.size(), 3u);
  EXPECT_EQ(g_pieces[2].substr(44), "\r\n");
}

TEST_F(DebugDevice, FlushesAtEveryLineEndAndWhenFull) {
  struct Case {
    size_t textLength;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {0, {2}},
      {126, {128}},
      // The CR fills the buffer; the LF goes alone.
      {127, {128, 1}},
      {128, {128, 2}},
      {256, {128, 128, 2}},
  };
  for (const Case& c : cases) {
    g_pieces.clear();
    const std::string line = Pattern(c.textLength);
    DebugLine(line);
    EXPECT_EQ(Sizes(), c.pieces) << c.textLength;
    EXPECT_EQ(Joined(), line + "\r\n") << c.textLength;
  }
}

TEST_F(DebugDevice, HoldsTextUntilTheLineEnds) {
  DebugWrite("ab", 2);
  DebugWrite("c", 1);
  EXPECT_TRUE(g_pieces.empty());
  DebugWrite("d\nef\n", 5);
  EXPECT_EQ(g_pieces, (std::vector<std::string>{"abcd\n", "ef\n"}));
}

TEST_F(DebugDevice, PidLinesStartWithTheProcessIdInDecimal) {
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(ProcessIdText(), pid);
  DebugPidLine(" ==== STUB START ====> /S<");
  // Longer than the formatting buffer kept on the stack.
  const std::string big = Pattern(700);
  DebugPidPrintf(" size=%zu big=%lld %s|", static_cast<size_t>(5), -7LL, big.c_str());
  EXPECT_EQ(Joined(), pid + " ==== STUB START ====> /S<\r\n" + pid + " size=5 big=-7 " + big + "|\r\n");
}

TEST_F(DebugDevice, FixedFormLines) {
  TraceFields("QueryValue", "C:\\a.exe", "FileVersion", "1.2.3.4");
  TraceException("Access denied", "Utils.GetExeVersion()", "");
  TraceException("boom", "YieldX", "detail");
  EXPECT_EQ(Joined(),
            "[QueryValue]  [C:\\a.exe]  [FileVersion]  [1.2.3.4]\r\n"
            " --- Utils.GetExeVersion() () --- Access denied\r\n"
            " --- YieldX (detail) --- boom\r\n");
}

TEST_F(DebugDevice, TextWrittenWhileAPieceIsBeingSentIsNotSentTwice) {
  SetDebugSinkForTests(ReenteringSink);
  DebugLine("outer");
  EXPECT_EQ(g_pieces, (std::vector<std::string>{"outer\r\n", "inner\r\n"}));
}

// --------------------------------------------------------------- debug file

TEST(DebugFileText, EveryLineBreakBecomesCrLf) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"\n\r\r\n\n", "\r\n\r\n\r\n\r\n"},
      {"no break", "no break"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DebugFileText(c.in, nullptr), c.out) << c.in;
}

TEST(DebugFileText, ACrLfSplitAcrossPiecesIsOneLineBreak) {
  bool pendingCR = false;
  std::string file;
  for (const char* piece : {"one\r", "\ntwo\r", "\r", "\nthree\n", "\nfour"}) file += DebugFileText(piece, &pendingCR);
  EXPECT_EQ(file, "one\r\ntwo\r\n\r\nthree\r\n\r\nfour");
}

// ---------------------------------------------------------------- run log

TEST(RunLog, EveryCompleteLineGoesOutWithItsTimeStamp) {
  EXPECT_EQ(LogStamp(2026, 3, 4, 5, 6, 7, 8), "2026-03-04 05:06:07.008");
  std::string pending;
  std::string log;
  // Pieces as the device sends them: cut anywhere, CR LF split too.
  for (const char* piece : {"1234 ==== STUB ST", "ART\r", "\n1234 box [Error] Bad\r\n", "12", "34 end\r\n"})
    log += TakeLogLines(&pending, piece, "T");
  EXPECT_EQ(log, "T  1234 ==== STUB START\r\nT  1234 box [Error] Bad\r\nT  1234 end\r\n");
  EXPECT_EQ(pending, "");
  // A line without its end waits; an empty line (the viewer's separator)
  // would be a bare time stamp, and is left out.
  EXPECT_EQ(TakeLogLines(&pending, "half", "T"), "");
  EXPECT_EQ(TakeLogLines(&pending, " done\n\n", "U"), "U  half done\r\n");
  EXPECT_EQ(TakeLogLines(&pending, "\r\n", "W"), "");
  // A line that never ends goes out in pieces of the limit.
  const std::string endless(kLogLineLimit + 10, 'x');
  EXPECT_EQ(TakeLogLines(&pending, endless, "V"), "V  " + std::string(kLogLineLimit, 'x') + "\r\n");
  EXPECT_EQ(pending, std::string(10, 'x'));
}

TEST(RunLog, TextOfAnotherProcessIsPrintableAndRunsNothingInAScript) {
  const struct {
    const char* given;
    const char* written;
  } cases[] = {
      {"\"C:\\Downloads\\setup.exe\" /S /log=\"C:\\x.log\"", "\"C:\\Downloads\\setup.exe\" /S /log=\"C:\\x.log\""},
      {"/log=x.cmd &mkdir C:\\pwn | del ^x", "/log=x.cmd \\x26mkdir C:\\pwn \\x7C del \\x5Ex"},
      {"<script>%PATH%", "\\x3Cscript\\x3E\\x25PATH\\x25"},
      // A path in any language is written as it is, in UTF-8; a byte that
      // is not part of a well-formed character is not.
      {"line\r\nnext\t\x7F\xC3\xA9", "line\\x0D\\x0Anext\\x09\\x7F\xC3\xA9"},
      {"C:\\Users\\\xD0\x94\xD0\xBC\\\xE7\x8E\x8B\\\xF0\x9F\x98\x80.exe",
       "C:\\Users\\\xD0\x94\xD0\xBC\\\xE7\x8E\x8B\\\xF0\x9F\x98\x80.exe"},
      {"caf\xE9 \xC3", "caf\\xE9 \\xC3"},
      // C1 controls and the marks that turn a line's direction around.
      {"\xC2\x85 a\xE2\x80\xAE" "exe.txt", "\\xC2\\x85 a\\xE2\\x80\\xAEexe.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogSafeText(c.given), c.written) << c.given;
}

}  // namespace
