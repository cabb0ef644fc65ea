#include "setup/setup.h"

#include "util/switches.h"
#include "util/text.h"

namespace setup {

std::string MBText(double bytes) {
  if (bytes < 0) bytes = 0;
  const double mb = bytes / 1048576.0;
  const int decimals = mb > 10 ? 1 : mb < 1 ? 3 : 2;
  return FloatText(mb, decimals);
}

std::string SetupFolderPath(const std::string& tempPath, uint32_t exeDosStamp) {
  std::string base = tempPath;
  if (base.empty() || base.back() != '\\') base += '\\';
  return base + "SETUP_" + IntToStr(exeDosStamp & 0xFFFF);
}

std::string LaunchToken(uint32_t threadId) { return "_" + IntToStr(threadId); }
std::string AtomName(const std::string& token) { return "AutoUpdateAtomTokenByOndrix" + token; }
std::string EngineDialogClass(const std::string& token) { return ".SDialog_Class_Name." + token; }

std::string TempSpaceQuestion(const SpaceTexts& t, bool confirmExtraction, const std::string& drive,
                              double required, double free) {
  std::string text;
  if (confirmExtraction) text = t.s2;
  if (required >= free) text = t.s3;
  if (text.empty()) return "";
  text += t.s4 + t.s5 + t.s6;
  text = ReplaceText(text, "<DRIVE>", drive);
  text = ReplaceText(text, "<SPACE_REQ>", MBText(required));
  return ReplaceText(text, "<SPACE_AVAIL>", MBText(free));
}

namespace {

// The launch name split at its first "*": the program, and the text after.
// Answers whether there was a "*" (without one the name is the program).
bool SplitLaunchName(const std::string& launchName, std::string* program, std::string* extra) {
  const size_t star = launchName.find('*');
  if (star == std::string::npos) {
    *program = launchName;
    extra->clear();
    return false;
  }
  *program = Trim(launchName.substr(0, star));
  *extra = Trim(launchName.substr(star + 1));
  return true;
}

std::string WithBackslash(const std::string& folder) {
  return folder.empty() || folder.back() != '\\' ? folder + '\\' : folder;
}

}  // namespace

std::string EngineProgram(const std::string& folder, const std::string& launchName) {
  std::string program, extra;
  SplitLaunchName(launchName, &program, &extra);
  return WithBackslash(folder) + program;
}

std::string EngineCommand(const std::string& folder, const std::string& launchName, const std::string& arguments,
                          const std::string& token, const std::string& exePath, bool agent) {
  std::string program, extra;
  const std::string args = SplitLaunchName(launchName, &program, &extra) ? Trim(arguments + " " + extra) : arguments;
  // Quoted, so a folder with spaces cannot start another program.
  std::string command = "\"" + WithBackslash(folder) + program + "\"";
  if (!args.empty()) command += " " + args;
  command += " /TH_ID=" + token;
  if (command.find("/OriginExe=") == std::string::npos) command += " /OriginExe=\"" + exePath + "\"";
  if (agent) command += " /AutoUpdateProg";
  command = RemoveParam(command, "/SpanCdLvl=");
  return RemoveParam(command, "/SpanDiskFName1=");
}

namespace {

// 0-based position of the word (a switch's start: after a space or at the
// beginning) in text, ignoring case; npos when absent.
size_t SwitchAt(const std::string& text, const std::string& word) {
  const std::string padded = " " + text;
  const size_t p = PosCI(" " + word, padded);
  return p == 0 ? std::string::npos : p - 1;
}

}  // namespace

std::string EngineArguments(const std::string& arguments, bool quiet) {
  if (!quiet || SwitchAt(arguments + " ", "/hide ") != std::string::npos) return arguments;
  return Trim(arguments + " /hide");
}

char ChooseAltDrive(char tempDrive, const double freeCtoE[3]) {
  char best = char(UpperCase(std::string(1, tempDrive))[0]);
  const char own = best;
  double bestFree = 0;
  for (int i = 0; i < 3; ++i) {
    if (freeCtoE[i] > bestFree) {
      best = char('C' + i);
      bestFree = freeCtoE[i];
    }
  }
  return best == own ? 0 : best;
}

}  // namespace setup
