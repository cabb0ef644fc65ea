// The INI text editor the agent writes its .original file with, the test
// that tells a .original file it may write into from one it must leave
// alone, and the one-step replacement of a file's contents, cut short at
// every kind of moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "update/rules.h"
#include "util/ini_text.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace {

std::string Get(const std::string& text, const std::string& section, const std::string& key) {
  std::string v;
  return IniText(text).Get(section, key, &v) ? v : "<missing>";
}

TEST(IniText, ReadsKeysAsTheSystemDoes) {
  const std::string text =
      "\xEF\xBB\xBF; a comment\r\n"
      "[OriginalSetup]\r\n"
      "  VersionOriginal  =  3  \r\n"
      "Empty=\r\n"
      "Quoted=\"two words\"\r\n"
      "Single='x'\r\n"
      "Lone=\"\r\n"
      "NameOnly\r\n"
      "a=b=c\r\n"
      "\r\n"
      "[ Spaced ]\r\n"
      "k=spaced\r\n"
      "[Broken\r\n"
      "[MsgBox]\n"
      "FontName=Tahoma\r"
      "FontSize=8\r\n"
      "[originalsetup]\r\n"
      "VersionOriginal=9\r\n"
      "Later=1\r\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"OriginalSetup", "VersionOriginal", "3"},  // blanks around name and value go
      {" originalsetup ", "VERSIONORIGINAL", "3"},  // names ignore case and blanks asked with
      {"OriginalSetup", "Empty", ""},
      {"OriginalSetup", "Quoted", "two words"},  // a matching pair of quotes goes
      {"OriginalSetup", "Single", "x"},
      {"OriginalSetup", "Lone", "\""},
      {"OriginalSetup", "NameOnly", ""},
      {"OriginalSetup", "a", "b=c"},
      {"OriginalSetup", "Later", "<missing>"},  // only the first section of a name is read
      {"Spaced", "k", "spaced"},  // the name between the brackets, blanks removed
      {" Spaced ", "k", "spaced"},
      {"Broken", "x", "<missing>"},
      {"MsgBox", "FontName", "Tahoma"},  // LF and CR alone end lines too
      {"MsgBox", "FontSize", "8"},
      {"MsgBox", "[Broken", "<missing>"},
      {"NoSuch", "k", "<missing>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(text, c.section, c.key), c.value) << c.section << "/" << c.key;
  // A "[" line without "]" is a line of the section it stands in.
  EXPECT_EQ(Get("[A]\r\n[B\r\nk=1\r\n", "A", "k"), "1");
  EXPECT_EQ(Get("[A]\r\n[B\r\nk=1\r\n", "A", "[B"), "");
}

TEST(IniText, SetChangesOnlyTheValueItWrites) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"a value in place, spacing and comments kept", "; top\r\n[S]\r\n  Key =  old  \r\n; note\r\nOther=1\r\n", "s",
       "KEY", "new", "; top\r\n[S]\r\n  Key =  new\r\n; note\r\nOther=1\r\n"},
      {"a new key after the section's last line, before the blank one", "[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n", "S", "C",
       "3", "[S]\r\nA=1\r\nC=3\r\n\r\n[T]\r\nB=2\r\n"},
      {"a new section at the end, with the file's line ends", "[S]\nA=1", "T", "B", "2", "[S]\nA=1\n[T]\nB=2\n"},
      {"into an empty file", "", "S", "K", "v", "[S]\r\nK=v\r\n"},
      {"a key in an empty section at the end without a line end", "[S]", "S", "K", "v", "[S]\r\nK=v\r\n"},
      {"only the first section of a name", "[S]\r\nA=1\r\n[S]\r\nK=9\r\n", "S", "K", "2",
       "[S]\r\nA=1\r\nK=2\r\n[S]\r\nK=9\r\n"},
      {"only the first key of a name", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "3", "[S]\r\nK=3\r\nK=2\r\n"},
      {"a name alone gets its value", "[S]\r\nK\r\n", "S", "K", "5", "[S]\r\nK=5\r\n"},
      {"quotes are kept by a second pair", "[S]\r\nK=1\r\n", "S", "K", "\"q\"", "[S]\r\nK=\"\"q\"\"\r\n"},
      {"the byte-order mark stays first", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "2", "\xEF\xBB\xBF[S]\r\nK=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniText ini(c.before);
    ASSERT_TRUE(ini.Set(c.section, c.key, c.value));
    EXPECT_EQ(ini.Text(), c.after);
    EXPECT_EQ(Get(ini.Text(), c.section, c.key), c.value) << "reads back as written";
  }
}

TEST(IniText, RefusesWhatWouldNotReadBackAndRemovesKeys) {
  const std::string before = "[S]\r\nK=1\r\nL=2\r\n";
  for (const auto& [section, key, value] : {std::tuple<const char*, const char*, std::string>{"S", "K", "a\r\nX=1"},
                                            {"S", "K", std::string("a\0b", 3)},
                                            {"S", "K", " padded"},
                                            {"S", "K=", "v"},
                                            {"S", ";K", "v"},
                                            {"S", "[K", "v"},
                                            {"S]", "K", "v"},
                                            {"", "K", "v"},
                                            {"S", " ", "v"}}) {
    IniText ini(before);
    EXPECT_FALSE(ini.Set(section, key, value)) << section << "/" << key << "/" << value;
    EXPECT_EQ(ini.Text(), before);
  }
  IniText ini(before);
  EXPECT_TRUE(ini.Remove("s", "k"));
  EXPECT_EQ(ini.Text(), "[S]\r\nL=2\r\n");
  EXPECT_TRUE(ini.Remove("S", "K")) << "gone already";
  EXPECT_EQ(ini.Text(), "[S]\r\nL=2\r\n");
  EXPECT_EQ(IniValue("  failed:\r\nsee <P> log\t"), "failed:  see <P> log");
}

// The layout stubpack writes .info files in: every key it sets is a whole
// key=value line, and a section it adds stands after an empty line.
TEST(IniText, WholeLayoutWritesWholeLinesAndSetsNewSectionsApart) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* after;
  } cases[] = {
      {"the key's line written whole", "[S]\r\n  key =  old  \r\n; note\r\n", "s", "Key",
       "[S]\r\nKey=v\r\n; note\r\n"},
      {"a name alone", "[S]\r\nK\r\n", "S", "K", "[S]\r\nK=v\r\n"},
      {"a new key before the section's blank lines", "[S]\r\nA=1\r\n\r\n[T]\r\n", "S", "K",
       "[S]\r\nA=1\r\nK=v\r\n\r\n[T]\r\n"},
      {"a new section after an empty line", "[S]\r\nA=1\r\n", "T", "K", "[S]\r\nA=1\r\n\r\n[T]\r\nK=v\r\n"},
      {"no second empty line", "[S]\r\nA=1\r\n\r\n", "T", "K", "[S]\r\nA=1\r\n\r\n[T]\r\nK=v\r\n"},
      {"a blank last line is empty", "[S]\r\n \t\r\n", "T", "K", "[S]\r\n \t\r\n[T]\r\nK=v\r\n"},
      {"a last line without its end", "[S]\nA=1", "T", "K", "[S]\nA=1\n\n[T]\nK=v\n"},
      {"nothing before the first section", "", "T", "K", "[T]\r\nK=v\r\n"},
      {"nor after a byte-order mark alone", "\xEF\xBB\xBF", "T", "K", "\xEF\xBB\xBF[T]\r\nK=v\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniText ini(c.before, IniText::Layout::kWhole);
    ASSERT_TRUE(ini.Set(c.section, c.key, "v"));
    EXPECT_EQ(ini.Text(), c.after);
    EXPECT_EQ(Get(ini.Text(), c.section, c.key), "v") << "reads back as written";
  }
}

TEST(IniText, RemoveLeavesNoLineOfTheKeyToBeRead) {
  IniText ini("[S]\r\nK=1\r\nL=2\r\n k = 3\r\n[T]\r\nK=4\r\n[S]\r\nK=5\r\n");
  EXPECT_TRUE(ini.Remove("S", "K"));
  EXPECT_EQ(ini.Text(), "[S]\r\nL=2\r\n[T]\r\nK=4\r\n[S]\r\nK=5\r\n")
      << "other sections, and a later section of the name (never read), keep theirs";
  EXPECT_EQ(Get(ini.Text(), "S", "K"), "<missing>");
}

TEST(IniText, EntriesListEveryKeyLineWhereItStands) {
  const IniText ini(
      "\xEF\xBB\xBFTop=1\r\n"
      "; note=x\r\n"
      "\r\n"
      "[ A ] trailing\r\n"
      "  Key  =  \"v\" \n"
      "NameOnly\r"
      "[Broken=2\r\n"
      "[A]\r\n"
      "Key=again");
  std::string listed;
  for (const IniText::Entry& e : ini.Entries())
    listed += std::to_string(e.line) + ":" + e.section + "/" + e.key + (e.assigned ? "=" : "") + e.value + "|";
  EXPECT_EQ(listed, "1:/Top=1|2:/; note=x|5:A/Key=\"v\"|6:A/NameOnly|7:A/[Broken=2|9:A/Key=again|");
}

// A Unicode engine's .original file: UTF-16 with its byte-order mark is
// read as UTF-8 and written back in UTF-16.
TEST(OriginalFile, Utf16WithItsMarkIsReadAndWrittenInItsOwnForm) {
  const std::string text = "[OriginalSetup]\r\nVersionOriginal=3\r\nTargetDir=C:\\\xD0\x94\xD0\xBC\r\n";
  std::string bytes = "\xFF\xFE" + Utf8ToUtf16Le(text), why;
  bool utf16 = false;
  EXPECT_EQ(update::JudgeOriginalFile(&bytes, &utf16, &why), agent::kOriginalGood) << why;
  EXPECT_TRUE(utf16);
  EXPECT_EQ(bytes, text);
  EXPECT_EQ(update::OriginalFileBytes(bytes, utf16), "\xFF\xFE" + Utf8ToUtf16Le(text));
  // Any other file is taken and written as it is.
  bytes = text;
  EXPECT_EQ(update::JudgeOriginalFile(&bytes, &utf16, &why), agent::kOriginalGood);
  EXPECT_FALSE(utf16);
  EXPECT_EQ(update::OriginalFileBytes(bytes, utf16), text);
  // Half a surrogate pair has no UTF-8 form; without its mark UTF-16 is
  // not told from a file padded with zeros.
  bytes = "\xFF\xFE" + Utf8ToUtf16Le(text) + std::string("\x00\xD8", 2);
  EXPECT_EQ(update::JudgeOriginalFile(&bytes, &utf16, &why), agent::kOriginalUnreadable);
  EXPECT_EQ(why, "is UTF-16 with a broken character (half of a surrogate pair)");
  bytes = Utf8ToUtf16Le(text);
  EXPECT_EQ(update::JudgeOriginalFile(&bytes, &utf16, &why), agent::kOriginalUnreadable);
  EXPECT_EQ(why, "holds NUL bytes: it was cut short, or is not a text file");
}

// What makes a .original file one the agent must leave alone.
TEST(OriginalFile, CutOrForeignFilesCannotBeRead) {
  const std::string good =
      "[OriginalSetup]\r\nVersionOriginal=3\r\nProbeSecondsInterval=86400\r\n[AutoUpdate]\r\ns21=Up to date.\r\n";
  std::string why;
  EXPECT_EQ(update::JudgeOriginal(good, &why), agent::kOriginalGood);
  EXPECT_EQ(update::JudgeOriginal("[OriginalSetup]\nVersionOriginal=$1F", &why), agent::kOriginalGood)
      << "a last line without a line end that is whole";
  EXPECT_EQ(update::JudgeOriginal("[OriginalSetup]\r\nVersionOriginal=0\r\n", &why), agent::kOriginalGood)
      << "a version of 0 is read: it turns updates off, as written";
  EXPECT_EQ(update::JudgeOriginal(good + "; ends in a comment", &why), agent::kOriginalGood);

  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {good.substr(0, good.find("ProbeSeconds") + 5), "ends in the middle of a line: it was cut short"},
      {good.substr(0, good.find("[AutoUpdate]") + 4), "ends in the middle of a line: it was cut short"},
      {good.substr(0, 20), "ends in the middle of a line: it was cut short"},
      {good.substr(0, good.find("=3") + 1) + "\r\n", "holds no installed version ([OriginalSetup] VersionOriginal)"},
      {good.substr(0, 40) + std::string(60, '\0'), "holds NUL bytes: it was cut short, or is not a text file"},
      {std::string("\xFF\xFE[\0O\0", 6), "holds NUL bytes: it was cut short, or is not a text file"},
      {"", "holds no installed version ([OriginalSetup] VersionOriginal)"},
      {"<html><body>Sign in</body></html>\r\n", "holds no installed version ([OriginalSetup] VersionOriginal)"},
      {"[OriginalSetup]\r\nVersionOriginal=3a\r\n", "holds no number as its installed version (VersionOriginal=3a)"},
      {std::string(update::kMaxOriginalFile + 1, ';'), "is larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::JudgeOriginal(c.bytes, &why), agent::kOriginalUnreadable) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

// A file system in memory whose process "dies" once a given number of
// bytes has been written: every later step fails and changes nothing, as
// nothing runs after a kill. What the file then holds is what a reader
// finds after the crash.
struct DyingDisk : ReplaceSteps {
  std::map<std::string, std::string> files;
  std::string open;    // the work file being written
  size_t budget = 0;   // bytes that reach the disk before the end
  bool dead = false;
  bool renameRefused = false;

  bool Create(const std::string& path) override {
    if (dead) return false;
    open = path;
    files[path].clear();
    return true;
  }
  bool Write(const char* data, size_t size) override {
    if (dead) return false;
    const size_t n = size < budget ? size : budget;
    files[open].append(data, n);
    budget -= n;
    dead = n < size;
    return !dead;
  }
  bool Finish() override { return !dead; }
  bool Rename(const std::string& work, const std::string& path) override {
    if (dead || renameRefused) return false;
    files[path] = files[work];
    files.erase(work);
    return true;
  }
  void Discard(const std::string& work) override {
    if (!dead) files.erase(work);
  }
  // A refused rename says so with the system's code for a file in use.
  Error Why() override {
    return dead ? MakeError(Fault::System, "", "the process ended") : SystemError(kSharingViolation);
  }
  static constexpr uint32_t kSharingViolation = 32;
};

TEST(ReplaceFile, ACutAtAnyByteLeavesTheOldOrTheNewFileNeverAMix) {
  const std::string path = "C:\\Product\\Lumen.original";
  const std::string old = "[OriginalSetup]\r\nVersionOriginal=3\r\n";
  // Larger than one piece, so that cuts fall between and inside pieces.
  const std::string fresh = "[OriginalSetup]\r\nVersionOriginal=4\r\n" + std::string(kReplacePiece + 500, ';') + "\r\n";
  for (size_t cut : {size_t(0), size_t(1), size_t(17), kReplacePiece - 1, kReplacePiece, kReplacePiece + 1,
                     fresh.size() - 1, fresh.size()}) {
    SCOPED_TRACE(cut);
    DyingDisk disk;
    disk.files[path] = old;
    disk.budget = cut;
    const Error error = ReplaceFileWith(disk, path, fresh);
    const bool done = !error;
    EXPECT_EQ(done, cut == fresh.size());
    EXPECT_EQ(disk.files[path], done ? fresh : old);
    if (!done) {
      EXPECT_EQ(ErrorLine(error), ReplaceWorkFile(path) + " --- the process ended");
    }
    // The next run writes again over whatever work file was left.
    disk.dead = false;
    disk.budget = SIZE_MAX;
    ASSERT_FALSE(ReplaceFileWith(disk, path, old + "Stamp=5\r\n"));
    EXPECT_EQ(disk.files[path], old + "Stamp=5\r\n");
    EXPECT_EQ(disk.files.count(ReplaceWorkFile(path)), 0u);
  }
}

TEST(ReplaceFile, ARefusedRenameKeepsTheFileAndRemovesTheWorkFile) {
  DyingDisk disk;
  disk.files["a.ini"] = "old";
  disk.budget = SIZE_MAX;
  disk.renameRefused = true;
  const Error error = ReplaceFileWith(disk, "a.ini", "new");
  EXPECT_TRUE(error);
  EXPECT_EQ(disk.files["a.ini"], "old");
  EXPECT_EQ(disk.files.count("a.ini.new"), 0u);
  // The system's code reaches the caller, with the file it concerns; words
  // only where it is shown.
  EXPECT_TRUE(error.Is(Fault::System));
  EXPECT_EQ(error.code, DyingDisk::kSharingViolation);
  EXPECT_EQ(error.subject, "a.ini");
  EXPECT_EQ(ErrorLine(error), "a.ini --- system error 32");
}

}  // namespace
