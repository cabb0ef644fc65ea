// The setup folder of a run and the access list an elevated run gives it,
// on the real file system and the system's own access check (under Wine in
// CI).
//
// Wine keeps no access lists on files: it makes one up from the Linux
// permission bits when asked, so a folder's list cannot be read back there.
// What is checked instead is the descriptor the folder is made with, by the
// system's AccessCheck against this process's token (elevated, as every
// process under Wine) and against the same token with the Administrators
// group for deny only and no privileges: what an unelevated process of the
// same user holds.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/files.h"
#include "env/protected_win.h"
#include "setup/setup_folder_win.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"

namespace {

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// This process's token and the one an unelevated process of its user has,
// both ready for AccessCheck.
struct Tokens {
  UniqueHandle elevated, limited;
};

Tokens MakeTokens() {
  Tokens t;
  UniqueHandle own;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, own.put()))
    return t;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return t;
  SID_AND_ATTRIBUTES denyOnly = {admins, 0};
  UniqueHandle restricted;
  if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 1, &denyOnly, 0, nullptr, 0, nullptr,
                             restricted.put()))
    return t;
  DuplicateToken(own.get(), SecurityIdentification, t.elevated.put());
  DuplicateToken(restricted.get(), SecurityIdentification, t.limited.put());
  return t;
}

bool Allowed(SECURITY_DESCRIPTOR* sd, HANDLE token, DWORD access) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges;
  DWORD privilegesSize = sizeof privileges, granted = 0;
  BOOL status = FALSE;
  return AccessCheck(sd, token, access, &mapping, &privileges, &privilegesSize, &granted, &status) && status;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string s(text);
  LocalFree(text);
  return s;
}

// A fresh folder under the temp folder for each test, removed afterwards.
class SetupFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = GetTempDir(true) + "stub_setupfolder_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(GetTickCount()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
  }
  void TearDown() override { DeleteFolderTree(dir_, true); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  std::string dir_;
};

}  // namespace

// What an elevated run's setup folder lets each token do: everything for
// the administrators, reading and running for the user's other processes,
// nothing that writes, removes, renames or changes the rights.
TEST(ProtectedFolderSecurity, OnlyAdministratorsMayWriteAndTheUsersOtherProcessesMayRead) {
  ProtectedFolderSecurity security;
  ASSERT_TRUE(security.ok());
  Tokens tokens = MakeTokens();
  ASSERT_TRUE(tokens.elevated && tokens.limited);
  // AccessCheck wants a group in the descriptor, which the folder does not
  // need (the system fills it in when it makes the folder).
  BYTE group[SECURITY_MAX_SID_SIZE];
  DWORD groupSize = sizeof group;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, group, &groupSize));
  ASSERT_TRUE(SetSecurityDescriptorGroup(security.descriptor(), group, FALSE));
  struct Right {
    const char* name;
    DWORD access;
    bool limited;  // what the unelevated token may do; the elevated one may do all
  };
  const Right rights[] = {
      {"add a file", FILE_ADD_FILE, false},
      {"add a folder", FILE_ADD_SUBDIRECTORY, false},
      {"delete or rename what is in it", FILE_DELETE_CHILD, false},
      {"delete or rename it", DELETE, false},
      {"change its rights", WRITE_DAC, false},
      {"take it over", WRITE_OWNER, false},
      {"change its attributes", FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA, false},
      {"list it", FILE_LIST_DIRECTORY, true},
      {"pass through it", FILE_TRAVERSE, true},
      {"read its attributes and rights", FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL, true},
  };
  for (const Right& r : rights) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(Allowed(security.descriptor(), tokens.elevated.get(), r.access));
    EXPECT_EQ(Allowed(security.descriptor(), tokens.limited.get(), r.access), r.limited);
  }

  // Its own list, nothing inherited from the folder above, and every entry
  // handed on to what is made inside.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(security.descriptor(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(security.descriptor(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  std::vector<std::string> writers;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    if (ace->Mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER))
      writers.push_back(SidText(&ace->SidStart));
  }
  EXPECT_EQ(writers, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));  // SYSTEM, Administrators
  const std::string text = SecurityText(security.descriptor());
  EXPECT_EQ(text.rfind("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-", 0), 0u) << text;
  EXPECT_NE(text.find("(A;OICI;0x1200a9;;;OW)"), std::string::npos) << text;
}

TEST_F(SetupFolderTest, AHeldFolderIsMadeByTheCallAndCannotBeRenamedOrRemovedWhileHeld) {
  const std::string folder = Path("SETUP_1");
  bool existed = true;
  std::string error, madeWith;
  UniqueFile hold = CreateHeldFolder(folder, true, &existed, &error, &madeWith);
  ASSERT_TRUE(hold) << error;
  EXPECT_FALSE(existed);
  EXPECT_EQ(madeWith.rfind("O:BAD:P(", 0), 0u) << madeWith;
  // Made, not found: a second call for the name fails and says the name
  // is taken; so does a file of that name.
  UniqueFile again = CreateHeldFolder(folder, true, &existed, &error);
  EXPECT_FALSE(again);
  EXPECT_TRUE(existed);
  ASSERT_TRUE(SaveFile(Path("plain.txt"), "x", 0, false));
  EXPECT_FALSE(CreateHeldFolder(Path("plain.txt"), true, &existed, &error));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(CreateHeldFolder("relative\\SETUP_2", false, &existed, &error));
  EXPECT_FALSE(existed);

  // While held, others work in it, but it stays where it is.
  ASSERT_TRUE(SaveFile(folder + "\\inside.txt", "x", 0, false));
  EXPECT_FALSE(MoveFileA(folder.c_str(), Path("moved").c_str()));
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_TRUE(Exists(folder + "\\inside.txt"));
  hold.reset();
  EXPECT_TRUE(MoveFileA(folder.c_str(), Path("moved").c_str()));
}

TEST_F(SetupFolderTest, SaveNewFileNeverWritesIntoAFileThatIsThere) {
  std::string error;
  ASSERT_TRUE(SaveNewFile(Path("agent.exe"), "genuine", 0, &error)) << error;
  EXPECT_FALSE(SaveNewFile(Path("agent.exe"), "second", 0, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFilePart(Path("agent.exe"), 0, 0), "genuine");
}

// How a run picks its folder among SETUP_n, SETUP_n_1, ...: what others left
// or hold there decides, and an elevated run never takes a folder it did
// not make.
TEST_F(SetupFolderTest, ARunTakesTheFirstNameThatIsFreeForItAndLeavesTheOthersAlone) {
  struct Case {
    const char* what;
    bool protect;
    bool plantFolder;      // SETUP_n exists with a file in it
    bool holdPlanted;      // another process holds that file open (no delete sharing)
    bool staleLock;        // SETUP_n.lock exists, open by no one
    bool liveLock;         // SETUP_n.lock is held by another run
    const char* expected;  // the name taken
    bool plantedKept;      // the planted file is still there, unchanged
  };
  const Case cases[] = {
      {"elevated, nothing there", true, false, false, false, false, "SETUP_9", false},
      {"elevated, a folder is there", true, true, false, false, false, "SETUP_9_1", true},
      {"elevated, a folder is there and held", true, true, true, false, false, "SETUP_9_1", true},
      {"elevated, a lock file left over", true, false, false, true, false, "SETUP_9_1", false},
      {"elevated, another run holds it", true, false, false, false, true, "SETUP_9_1", false},
      {"unelevated, an earlier run's leftovers are wiped", false, true, false, false, false, "SETUP_9", false},
      {"unelevated, a folder that cannot be wiped", false, true, true, false, false, "SETUP_9_1", true},
      {"unelevated, a lock file left over is taken", false, false, false, true, false, "SETUP_9", false},
      {"unelevated, another run holds it", false, false, false, false, true, "SETUP_9_1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = Path("SETUP_9");
    const std::string planted = base + "\\Engine.exe";
    UniqueFile held, lock;
    if (c.plantFolder) {
      ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
      ASSERT_TRUE(SaveFile(planted, "planted", 0, false));
    }
    if (c.holdPlanted) {
      held.reset(CreateFileA(planted.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    if (c.staleLock) {
      ASSERT_TRUE(SaveFile(base + ".lock", "", 0, false));
    }
    if (c.liveLock) {
      lock.reset(CreateFileA((base + ".lock").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      ASSERT_TRUE(lock);
    }
    {
      setup::HeldSetupFolder folder = setup::TakeSetupFolder(base, c.protect);
      EXPECT_EQ(folder.path, Path(c.expected));
      EXPECT_TRUE(folder.lock && folder.hold);
      EXPECT_EQ(!folder.madeWith.empty(), c.protect);
      EXPECT_EQ(ReadFilePart(planted, 0, 0), c.plantedKept ? "planted" : "");
      EXPECT_FALSE(Exists(folder.path + "\\Engine.exe")) << "a run's folder starts empty";
      EXPECT_FALSE(MoveFileA(folder.path.c_str(), Path("moved").c_str())) << "held";
    }
    held.reset();
    lock.reset();
    for (const char* name : {"SETUP_9", "SETUP_9_1", "SETUP_9.lock", "SETUP_9_1.lock", "moved"}) {
      DeleteFolderTree(Path(name), true);
      DeleteFileA(Path(name).c_str());
    }
  }
}
