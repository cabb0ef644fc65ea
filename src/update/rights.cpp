#include "update/rights.h"

#include "util/text.h"

namespace rights {

namespace {

std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool FolderIsInside(const std::string& folder, const std::string& programFolder) {
  size_t n = programFolder.size();
  while (n > 0 && programFolder[n - 1] == '\\') --n;
  if (n == 0 || folder.size() < n || (folder.size() > n && folder[n] != '\\')) return false;
  return SameText(folder.substr(0, n), programFolder.substr(0, n));
}

Start DecideStart(const StartFacts& f) {
  if (!f.allUsers) return Start::kRunHere;
  if (f.elevated) return f.taskRegistered ? Start::kRunHere : Start::kRegisterAndRun;
  return f.startedByTask || !f.taskRegistered || f.xAgentWindowExists ? Start::kRunHere : Start::kAskTask;
}

std::string LogonTaskName(const std::string& agentFileName) {
  const std::string name = ExtractFileName(agentFileName);
  const size_t dot = name.rfind('.');
  return "AutoUpdate." + (dot == std::string::npos ? name : name.substr(0, dot));
}

std::string LogonTaskXml(const std::string& agentPath) {
  return "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
         "<RegistrationInfo><SecurityDescriptor>D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;AU)</SecurityDescriptor>"
         "</RegistrationInfo><Triggers><LogonTrigger/></Triggers>"
         "<Principals><Principal id=\"Users\"><GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel>"
         "</Principal></Principals><Settings><MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>"
         "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false"
         "</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit></Settings>"
         "<Actions Context=\"Users\"><Exec><Command>" +
         XmlEscaped(agentPath) + "</Command><Arguments>" + kTaskSwitch + "</Arguments></Exec></Actions></Task>";
}

}  // namespace rights
