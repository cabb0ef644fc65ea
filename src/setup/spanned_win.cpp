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
#include "util/own_image_win.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace setup {

unsigned CreateAndRun_Y_Exe(const std::string& exePath) {
  const std::string folder = GetSetupFolder(exePath);
  if (folder.empty()) {
    DebugPidLine(" ==== no setup folder for the temporary copy");
    return kExitFailed;
  }
  const std::string copy = folder + "\\Y_" + ExtractFileName(exePath);
  // A new file: whatever is already there under that name is never started.
  // Its bytes come from the file held since this process began, which is
  // the program that runs, not from whatever now stands under its name.
  std::string why;
  if (!CopyOwnImage(copy, true, &why)) {
    DebugPidLine(" ==== the temporary copy " + copy + " could not be made: " + why);
    RemoveSetupFolder();
    return kExitFailed;
  }
  const std::string args = Trim(GetParamsLine() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + exePath + ".001\"" +
                                " /OriginExe=\"" + exePath + "\"");
  // Quoted, so a folder with spaces cannot start another program.
  const std::string command = "\"" + copy + "\" " + args;
  DebugPidLine(" ==== WinExec(Y_) >>" + command + "<<");
  StartOptions start;
  start.show = SW_HIDE;
  std::string error;
  const UniqueHandle process = StartProcess(command, start, &error);
  if (!process) {
    DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    RemoveSetupFolder();
    return kExitFailed;
  }
  // The folder was held until the copy had started, so that nothing could
  // be put in its place; now the copy owns it and removes it at its end.
  ReleaseSetupFolderLock();
  // Nobody changes media in a quiet run: the start from the medium waits
  // for its copy, so that a deployment tool learns how the setup ended.
  if (!box::Quiet()) return 0;
  while (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) WaitPumping(200);
  DWORD code = kExitFailed;
  GetExitCodeProcess(process.get(), &code);
  DebugPidLine(" ==== the temporary copy ended, exit code " + IntToStr(code));
  return code;
}

}  // namespace setup
