// Stage 1 of a spanned start: the setup executable on the medium copies
// itself into the setup folder and starts the copy, so that the medium can
// be taken out while setup goes on.
#include <windows.h>

#include <string>

#include "env/files.h"
#include "setup/setup_win.h"
#include "util/launch_win.h"
#include "util/debug.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace setup {

void CreateAndRun_Y_Exe(const std::string& exePath) {
  const std::string copy = GetSetupFolder(exePath) + "\\Y_" + ExtractFileName(exePath);
  if (!CopyFileA(exePath.c_str(), copy.c_str(), FALSE)) {
    DebugPidLine(" ==== the temporary copy " + copy + " could not be made: " + LastErrorText(copy));
    return;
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
  if (!StartProcess(command, start, &error)) DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
}

}  // namespace setup
