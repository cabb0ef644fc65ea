// The INI text editor against the system's private-profile reader, and the
// one-step replacement of a file on the real file system.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "util/handle_win.h"
#include "util/ini.h"
#include "util/ini_text.h"
#include "util/replace_file_win.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

std::string FileText(const std::string& path) {
  UniqueFile h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return "<none>";
  std::string text(GetFileSize(h.get(), nullptr), '\0');
  DWORD got = 0;
  ReadFile(h.get(), &text[0], DWORD(text.size()), &got, nullptr);
  text.resize(got);
  return text;
}

bool Put(const std::string& path, const std::string& bytes) {
  UniqueFile h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return h && WriteFile(h.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

class IniTextWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = GetTempDir(true) + "stub_initext_" + IntToStr(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    file_ = dir_ + "\\Lumen.original";
  }
  void TearDown() override {
    SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(file_.c_str());
    DeleteFileA(ReplaceWorkFile(file_).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string dir_, file_;
};

// Whatever the system reads from a file, the editor reads too, and a value
// the editor writes is the one the system reads back.
TEST_F(IniTextWin, TheEditorReadsAndWritesTheKeysTheSystemReads) {
  const std::string text =
      "; comment\r\n[OriginalSetup]\r\n  VersionOriginal  =  3  \r\nQuoted=\"two words\"\r\nEmpty=\r\n"
      "NameOnly\r\n\r\n[ Spaced ]\r\nk=spaced\r\n[Broken\r\nb=1\r\n[MsgBox]\nFontName=Tahoma\rFontSize=8\r\n"
      "[originalsetup]\r\nVersionOriginal=9\r\nLater=1\r\n";
  const char* const probes[][2] = {
      {"OriginalSetup", "VersionOriginal"}, {"ORIGINALSETUP", "versionoriginal"}, {"OriginalSetup", "Quoted"},
      {"OriginalSetup", "Empty"},           {"OriginalSetup", "Later"},           {"OriginalSetup", "b"},
      {"Spaced", "k"},                      {"MsgBox", "FontName"},               {"MsgBox", "FontSize"},
      {"OriginalSetup", "Missing"},         {"NoSuch", "VersionOriginal"},
  };
  ASSERT_TRUE(Put(file_, text));
  for (const auto& p : probes) {
    std::string mine;
    const bool found = IniText(text).Get(p[0], p[1], &mine);
    // The system gives the default for a missing key and for an empty value.
    EXPECT_EQ(ReadIniString(file_, p[0], p[1], "<default>"), found && !mine.empty() ? mine : "<default>")
        << p[0] << "/" << p[1];
  }
  const char* const writes[][3] = {
      {"OriginalSetup", "VersionOriginal", "4"}, {"OriginalSetup", "Stamp", "20240305"},
      {"OriginalSetup", "NameOnly", "named"},    {"MsgBox", "FontSize", "9"},
      {"AutoUpdate", "s21", "\"quoted\""},       {"originalsetup", "Later", "x"},
  };
  IniText ini(text);
  for (const auto& w : writes) ASSERT_TRUE(ini.Set(w[0], w[1], w[2])) << w[1];
  ASSERT_TRUE(Put(file_, ini.Text()));
  for (const auto& w : writes) EXPECT_EQ(ReadIniString(file_, w[0], w[1], "<default>"), w[2]) << w[1];
  EXPECT_EQ(ReadIniString(file_, "Spaced", "k", "<default>"), "spaced");
}

TEST_F(IniTextWin, AReplacementPutsTheNewBytesInPlaceAndLeavesNoWorkFile) {
  ASSERT_TRUE(Put(file_, "old"));
  SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_HIDDEN);
  const Error error = ReplaceFileContents(file_, "new bytes");
  ASSERT_FALSE(error) << ErrorLine(error);
  EXPECT_EQ(FileText(file_), "new bytes");
  EXPECT_TRUE(GetFileAttributesA(file_.c_str()) & FILE_ATTRIBUTE_HIDDEN) << "the file stays hidden";
  EXPECT_EQ(GetFileAttributesA(ReplaceWorkFile(file_).c_str()), INVALID_FILE_ATTRIBUTES);

  // A work file left by a run that ended is written over.
  ASSERT_TRUE(Put(ReplaceWorkFile(file_), std::string(5000, 'x')));
  const Error newer = ReplaceFileContents(file_, "newer");
  ASSERT_FALSE(newer) << ErrorLine(newer);
  EXPECT_EQ(FileText(file_), "newer");
  EXPECT_EQ(GetFileAttributesA(ReplaceWorkFile(file_).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The access list of a file in the system's text form; "" when none is read.
std::string AccessListOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return "";
  char* text = nullptr;
  std::string result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

TEST_F(IniTextWin, AReplacementKeepsTheFilesOwnAccessList) {
  ASSERT_TRUE(Put(file_, "old"));
  // A protected list of the file's own: everyone may write it (not what a
  // new file in the folder gets), the administrators may do anything.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;BA)(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                   &wanted, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  ASSERT_EQ(SetNamedSecurityInfoA(&file_[0], SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            DWORD(ERROR_SUCCESS));
  LocalFree(wanted);
  const std::string before = AccessListOf(file_);
  // The list differs from the one a new file gets here (Wine keeps what a
  // file's Unix mode can hold: everyone's right to write shows).
  ASSERT_TRUE(Put(file_ + ".fresh", "x"));
  const std::string fresh = AccessListOf(file_ + ".fresh");
  DeleteFileA((file_ + ".fresh").c_str());
  ASSERT_NE(before, fresh);

  const Error error = ReplaceFileContents(file_, "new");
  ASSERT_FALSE(error) << ErrorLine(error);
  EXPECT_EQ(FileText(file_), "new");
  EXPECT_EQ(AccessListOf(file_), before);
}

TEST_F(IniTextWin, AFileThatCannotBeReplacedStaysAsItWas) {
  ASSERT_TRUE(Put(file_, "old"));
  SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_READONLY);
  const Error error = ReplaceFileContents(file_, "new");
  EXPECT_TRUE(error.Is(Fault::System));
  EXPECT_EQ(error.code, uint32_t(ERROR_ACCESS_DENIED)) << "the system's code reaches the caller";
  EXPECT_EQ(error.subject, file_);
  // In words as before: the file, then the system's message.
  EXPECT_EQ(ErrorLine(error).rfind(file_ + " --- ", 0), 0u) << ErrorLine(error);
  EXPECT_EQ(FileText(file_), "old");
  EXPECT_EQ(GetFileAttributesA(ReplaceWorkFile(file_).c_str()), INVALID_FILE_ATTRIBUTES) << "no work file left";
  SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_NORMAL);

  // Held open by a reader that does not share deletion, for longer than
  // the replacement waits.
  UniqueFile reader(CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
  ASSERT_TRUE(reader);
  const bool replaced = !ReplaceFileContents(file_, "new");
  reader.reset();
  // (Wine lets a rename pass over a file open without delete sharing;
  // Windows refuses it, and the file then keeps its old bytes.)
  EXPECT_EQ(FileText(file_), replaced ? "new" : "old");
  EXPECT_EQ(GetFileAttributesA(ReplaceWorkFile(file_).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
