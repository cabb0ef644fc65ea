// finisher: starts the self-delete of its own executable and exits, as the
// stub does at the end of its run. The tests copy it somewhere, run the copy
// and watch the copy (and its folder) go.
//
//   finisher.exe [/folder] [/tries=N /wait=S]
//
//   /folder    remove the executable's folder as well
//   /tries=N   give up after N tries, S seconds apart (default: the
//   /wait=S    self-delete's own one-minute bound)
//
// Exit code: without /tries= always 0 (DeleteMySelf gives no result); with
// it, the process id of the cmd that runs the delete loop, 0 when none was
// started.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "env/files.h"

namespace {

long Switch(const std::string& line, const char* name, long def) {
  const size_t at = line.find(name);
  return at == std::string::npos ? def : std::strtol(line.c_str() + at + std::string(name).size(), nullptr, 10);
}

}  // namespace

int main() {
  const std::string line = GetCommandLineA();
  const bool folder = line.find("/folder") != std::string::npos;
  if (line.find("/tries=") == std::string::npos) {
    // What the stub itself calls.
    DeleteMySelf(folder);
    return 0;
  }
  const long tries = Switch(line, "/tries=", kSelfDeleteTries);
  const long wait = Switch(line, "/wait=", kSelfDeleteWaitSeconds);
  uint32_t cmd = 0;
  StartSelfDelete(folder, int(tries), int(wait), &cmd);
  return int(cmd);
}
