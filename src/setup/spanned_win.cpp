// Stage 1 of a spanned start: the setup executable on the medium copies
// itself into the setup folder and starts the copy, so that the medium can
// be taken out while setup goes on.
#include <windows.h>

#include <string>

#include "env/files.h"
#include "setup/setup_win.h"
#include "ui/markup.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/launch_win.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace setup {

unsigned CreateAndRun_Y_Exe(const std::string& exePath) {
  const std::string copy = GetSetupFolder(exePath) + "\\Y_" + ExtractFileName(exePath);
  if (!CopyFileA(exePath.c_str(), copy.c_str(), FALSE)) {
    DebugPidLine(" ==== the temporary copy " + copy + " could not be made: " + LastErrorText(copy));
    return box::Quiet() ? kExitFailed : 0;
  }
  const std::string args = Trim(GetParamsLine() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + exePath + ".001\"" +
                                " /OriginExe=\"" + exePath + "\"");
  // Quoted, so a folder with spaces cannot start another program.
  const std::string command = "\"" + copy + "\" " + args;
  DebugPidLine(" ==== WinExec(Y_) >>" + command + "<<");
  // The copy takes the folder over; this run only ends.
  ReleaseSetupFolderLock();
  StartOptions start;
  start.show = SW_HIDE;
  std::string error;
  const UniqueHandle process = StartProcess(command, start, &error);
  if (!process) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
  // Nobody changes media in a quiet run: the start from the medium waits
  // for its copy, so that a deployment tool learns how the setup ended.
  if (!box::Quiet()) return 0;
  if (!process) return kExitFailed;
  while (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) WaitPumping(200);
  DWORD code = kExitFailed;
  GetExitCodeProcess(process.get(), &code);
  DebugPidLine(" ==== the temporary copy ended, exit code " + std::to_string(code));
  return code;
}

}  // namespace setup
