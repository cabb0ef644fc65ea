// Portable pieces of the file and disk utilities: the piece plan of large
// writes, the free-space query paths, what folder removal does with an
// entry, and the self-delete's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/files.h"

namespace {

// The pieces a write of `length` bytes goes out in.
std::vector<size_t> Pieces(size_t length) {
  const size_t piece = SavePieceSize(length);
  if (piece == 0) return {length};
  std::vector<size_t> pieces;
  for (size_t left = length; left > 0; left -= pieces.back()) pieces.push_back(left < piece ? left : piece);
  return pieces;
}

TEST(SavePieces, UpToOneMebibyteGoesInOneCall) {
  for (size_t length : {size_t(0), size_t(1), size_t(1024), size_t(1048575), size_t(1048576)})
    EXPECT_EQ(SavePieceSize(length), 0u) << length;
}

TEST(SavePieces, AboveOneMebibyteTenthsCappedAtOneMebibyte) {
  // One byte more than 1 MiB: ten pieces of a tenth and the 7 bytes left.
  std::vector<size_t> expected(10, 104857);
  expected.push_back(7);
  EXPECT_EQ(Pieces(1048577), expected);

  // 5 MiB + 3: a tenth each, the rest in an eleventh piece.
  const std::vector<size_t> five = Pieces(5 * 1048576 + 3);
  ASSERT_EQ(five.size(), 11u);
  EXPECT_EQ(five[0], 524288u);
  EXPECT_EQ(five.back(), 3u);

  // From 10 MiB on the cap holds: 1 MiB pieces.
  EXPECT_EQ(SavePieceSize(10 * 1048576), 1048576u);
  const std::vector<size_t> big = Pieces(25 * 1048576 + 10);
  ASSERT_EQ(big.size(), 26u);
  EXPECT_EQ(big[0], 1048576u);
  EXPECT_EQ(big.back(), 10u);
}

TEST(FreeSpacePaths, QueryPathKeepsDriveFolderOrShareRootWithItsBackslash) {
  struct Case {
    const char* path;
    const char* query;
    const char* root;
  };
  const Case cases[] = {
      {"C:\\Temp\\SETUP_1", "C:\\Temp\\SETUP_1", "C:\\"},
      {"c:\\a\\b\\c\\d\\e", "c:\\a\\b\\c\\", "C:\\"},
      {"d:/data/x/y/z", "d:\\data\\x\\y\\", "D:\\"},
      {"E:", "E:", "E:\\"},
      // A share path keeps \\server\share\ (the system wants the backslash).
      {"\\\\srv\\share\\dir\\sub", "\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"//srv/share/dir", "\\\\srv\\share\\", "\\\\srv\\share\\"},
      // A relative path has no drive letter: the current drive is asked.
      {"data\\sub", "data\\sub", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FreeSpaceQueryPath(c.path), c.query) << c.path;
    EXPECT_EQ(FreeSpaceRoot(c.path), c.root) << c.path;
  }
}

// ------------------------------------------------------------ folder removal

TEST(TreeEntry, WhatTheOpenedHandleSaysDecidesAndALinkIsNeverEntered) {
  using A = TreeEntryAction;
  const uint32_t dir = kAttrDirectory, link = kAttrDirectory | kAttrReparsePoint, file = 0x20;
  const uint32_t hiddenDir = kAttrDirectory | kAttrHidden, systemDir = kAttrDirectory | kAttrSystem;
  struct Case {
    const char* what;
    uint32_t listed;
    uint64_t listedId;
    uint32_t opened;
    uint64_t openedId;
    bool enterHidden;
    A action;
  } cases[] = {
      {"a folder", dir, 7, dir, 7, false, A::Descend},
      {"a file", file, 8, file, 8, false, A::Delete},
      {"a hidden file", file | kAttrHidden, 8, file | kAttrHidden, 8, false, A::Delete},
      {"a junction, opened as itself", link, 9, link, 9, false, A::RemoveLink},
      {"a file link", file | kAttrReparsePoint, 9, file | kAttrReparsePoint, 9, false, A::RemoveLink},
      // The listing says link, the handle is the target's (a system that
      // followed the link while opening it): nothing may be done with it.
      {"a link the system followed", link, 9, dir, 10, false, A::Leave},
      {"a link the system followed, same id", link, 9, dir, 9, false, A::Leave},
      // Listed as a folder, now a link (replaced after the listing).
      {"a folder replaced by a link", dir, 7, link, 7, false, A::RemoveLink},
      {"a folder replaced by another", dir, 7, dir, 11, false, A::Leave},
      {"a file replaced by a folder", file, 8, dir, 8, false, A::Leave},
      {"a folder replaced by a file", dir, 7, file, 7, false, A::Leave},
      // Unknown ids (0) do not stand in the way.
      {"a folder without ids", dir, 0, dir, 0, false, A::Descend},
      {"a file with only one id", file, 0, file, 5, false, A::Delete},
      // Hidden and system folders only when asked, links among them too.
      {"a hidden folder", hiddenDir, 7, hiddenDir, 7, false, A::Leave},
      {"a system folder", systemDir, 7, systemDir, 7, false, A::Leave},
      {"a hidden link", link | kAttrHidden, 9, link | kAttrHidden, 9, false, A::Leave},
      {"a hidden folder, entered", hiddenDir, 7, hiddenDir, 7, true, A::Descend},
      {"a hidden link, entered", link | kAttrHidden, 9, link | kAttrHidden, 9, true, A::RemoveLink},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideTreeEntry(c.listed, c.listedId, c.opened, c.openedId, c.enterHidden), c.action) << c.what;
}

// ------------------------------------------------------------ self-delete

const char kCmd[] = "C:\\Windows\\system32\\cmd.exe";

TEST(SelfDeleteCommandLine, LoopsOnCmdsOwnLineWithThePathsTakenFromItsEnvironment) {
  const std::string line = SelfDeleteCommandLine(kCmd, true, 60, 1);
  EXPECT_EQ(line,
            "\"C:\\Windows\\system32\\cmd.exe\" /D /E:ON /V:ON /C \"for /L %i in (1,1,60) do ("
            "del /F /Q \"!STUB_SELF_DELETE_FILE!\" & "
            "(if exist \"!STUB_SELF_DELETE_FILE!\" \"!STUB_SELF_DELETE_PING!\" -n 2 127.0.0.1 >NUL) & "
            "(if not exist \"!STUB_SELF_DELETE_FILE!\" (rd \"!STUB_SELF_DELETE_FOLDER!\" & exit)))\"");
  // The loop's variable is the only "%": no part of the line can be
  // expanded before cmd parses it.
  EXPECT_EQ(line.find('%'), line.rfind('%'));
}

TEST(SelfDeleteCommandLine, CmdGetsThePathsAndSystemRootAndNothingElse) {
  const std::string block = SelfDeleteEnvironment("C:\\P\\100%PATH%\\X_a!g.exe", "C:\\P\\100%PATH%",
                                                  "C:\\Windows\\system32\\PING.EXE", "C:\\Windows");
  const std::string expected[] = {"STUB_SELF_DELETE_FILE=C:\\P\\100%PATH%\\X_a!g.exe",
                                  "STUB_SELF_DELETE_FOLDER=C:\\P\\100%PATH%",
                                  "STUB_SELF_DELETE_PING=C:\\Windows\\system32\\PING.EXE", "SystemRoot=C:\\Windows"};
  std::string joined;
  for (const std::string& e : expected) joined += e + '\0';
  EXPECT_EQ(block, joined + '\0');
}

TEST(SelfDeleteCommandLine, FolderOnlyWithTheFlagAndTheLimitsTheCallerChose) {
  struct Case {
    bool removeFolder;
    int tries, wait;
    const char* loop;
    const char* ping;
  } cases[] = {
      {false, 5, 3, "(1,1,5)", "-n 4 "},
      {true, 5, 3, "(1,1,5)", "-n 4 "},
      // Below 1 counts as 1.
      {false, 0, -5, "(1,1,1)", "-n 2 "},
  };
  for (const Case& c : cases) {
    const std::string line = SelfDeleteCommandLine(kCmd, c.removeFolder, c.tries, c.wait);
    EXPECT_NE(line.find(c.loop), std::string::npos) << line;
    EXPECT_NE(line.find(c.ping), std::string::npos) << line;
    EXPECT_EQ(line.find("rd ") != std::string::npos, c.removeFolder) << line;
    EXPECT_NE(line.find(c.removeFolder ? "& exit)))\"" : "_FILE!\" exit))\""), std::string::npos) << line;
  }
}

}  // namespace
