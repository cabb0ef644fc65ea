// The Windows side of rights.h: which kind of installation an agent
// folder is, and the log-on task in the Task Scheduler's root folder.
#pragma once

#include <windows.h>

#include <string>

struct ITaskService;
struct ITaskFolder;

namespace rights {

// Whether the agent in `folder` is installed for all users: the folder lies
// inside one of the machine's program folders, read from HKEY_LOCAL_MACHINE
// (never from the environment, which the user sets).
bool AgentFolderIsForAllUsers(const std::string& folder);

// The log-on task `name` of the plain agent `agentPath` in the Task
// Scheduler's root folder, connected for the life of the object (COM is set
// up for this thread meanwhile). Every call fails when the connection did.
// `agentPath` must outlive the object.
class LogonTask {
 public:
  LogonTask(const std::string& name, const std::string& agentPath);
  ~LogonTask();
  LogonTask(const LogonTask&) = delete;
  LogonTask& operator=(const LogonTask&) = delete;

  // Whether a task of this name exists (its action is not compared: the
  // Task Scheduler of some systems cannot tell it).
  bool Registered();
  // Registers (or replaces) the task from LogonTaskXml(agentPath).
  HRESULT Register();
  // Asks the Task Scheduler to run the task now. Both fail with the
  // connection's own error when there is none.
  HRESULT Run();

 private:
  const std::string& path_;  // the caller's, which outlives the object
  wchar_t* name_ = nullptr;  // a BSTR
  bool com_ = false;
  long connected_ = 0;  // the HRESULT of the connection
  ITaskService* service_ = nullptr;
  ITaskFolder* folder_ = nullptr;
};

}  // namespace rights
