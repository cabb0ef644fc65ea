// Stage 1 of a spanned start: the setup executable on the medium copies
// itself into the setup folder and starts the copy, so that the medium can
// be taken out while setup goes on.
#include <windows.h>

#include <string>

#include "env/files.h"
#include "setup/setup_win.h"
#include "stub/entry_points.h"
#include "stub/stub.h"
#include "util/debug.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace stub {

void CreateAndRun_Y_Exe() {
  const std::string copy = setup::GetSetupFolder() + "\\Y_" + ExeFileName();
  if (!CopyFileA(ExePath().c_str(), copy.c_str(), FALSE)) {
    DebugPidLine(" ==== the temporary copy " + copy + " could not be made: " + LastErrorText());
    return;
  }
  const std::string args = Trim(GetParamsLine() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + ExePath() + ".001\"" +
                                " /OriginExe=\"" + ExePath() + "\"");
  // Quoted, so a folder with spaces cannot start another program.
  const std::string command = "\"" + copy + "\" " + args;
  DebugPidLine(" ==== WinExec(Y_) >>" + command + "<<");
  // The copy takes the folder over; this run only ends.
  setup::ReleaseSetupFolderLock();
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi = {};
  std::string line = command;
  if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    DebugPidLine(" ==== the temporary copy could not be started: " + LastErrorText());
  }
}

}  // namespace stub
