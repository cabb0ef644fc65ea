// The agent's Windows side removing the setup folders an ended run left:
// real folders under the temp folder, a live run's lock and a program that
// still runs from one.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "../fakes/recording_host.h"
#include "env/files.h"
#include "setup/setup.h"
#include "update/system_win.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(AgentLeftoversWin, TheFoldersOfAnEndedRunGoExceptOnesHeldOrInUse) {
  // An "agent" whose file time names its setup folders: 23:59:58, a time of
  // day no other test's executable has.
  const std::string dir = GetTempDir(true) + "stub_leftovers_" + IntToStr(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  RecordingHost host;
  host.exePath = dir + "\\X_agent.exe";
  ASSERT_TRUE(SaveFile(host.exePath, "MZ", (uint32_t(0x5B8D) << 16) | 0xBF7D, false));
  const std::string base = setup::SetupFolderPath(GetTempDir(true), FileDosStamp(host.exePath));
  const std::string left = base, held = base + "_1", busy = base + "_2";
  for (const std::string& f : {left, held, busy}) {
    ASSERT_TRUE(ForceFolders(f + "\\sub"));
    ASSERT_TRUE(SaveFile(f + "\\sub\\file.txt", "x", 0, false));
  }
  // A live run holds SETUP_n_1 as the setup service does.
  UniqueFile lock(CreateFileA((held + ".lock").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(lock);
  // The ended run's engine still runs from SETUP_n_2.
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string product = std::string(self).substr(0, std::string(self).find_last_of('\\')) + "\\testproduct.exe";
  const std::string engine = busy + "\\Engine.exe";
  ASSERT_TRUE(CopyFileA(product.c_str(), engine.c_str(), FALSE)) << product;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + engine + "\" /nowindow /lifetime=60000";
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, busy.c_str(), &si, &pi));
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  Sleep(500);

  const update::AgentSystem system = update::WindowsAgentSystem();
  EXPECT_FALSE(system.own.RemoveLeftSetupFolders(host.exePath)) << "a folder is still in use";
  EXPECT_FALSE(IsFolder(left)) << "no one holds it, nothing runs from it";
  EXPECT_TRUE(IsFolder(held + "\\sub")) << "a live run's folder stays whole";
  EXPECT_TRUE(IsFolder(busy + "\\sub")) << "nothing is removed under a running program";

  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 10000);
  Sleep(200);
  EXPECT_TRUE(system.own.RemoveLeftSetupFolders(host.exePath))
      << "only a held folder is left, which is not this agent's";
  EXPECT_FALSE(IsFolder(busy));
  EXPECT_TRUE(IsFolder(held + "\\sub"));

  lock.reset();
  DeleteFolderTree(held, true);
  DeleteFileA(host.exePath.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
