// Where an installed agent gets its rights from, and the log-on task that
// gives them to an agent of a product installed for all users.
//
// Every agent copy asks for no rights of its own (its manifest says
// asInvoker). An agent beside a product in a folder only administrators can
// write (Program Files) is started at log-on by a scheduled task that runs
// it with the highest rights of the user who logs on: no prompt, and no Run
// key, which Windows does not start for a program that asks for elevation.
// An agent of a product installed for one user needs no rights at all.
#pragma once

#include <string>

namespace rights {

// Whether the folder `folder` is `programFolder` (a Program Files folder,
// read from the machine's registry) or lies below it: compared without
// regard to ASCII case, on a "\\" boundary ("C:\\Program Files Extra" is
// not inside "C:\\Program Files"); an empty program folder (a value the
// registry lacks) holds nothing. An agent inside a program folder belongs
// to a product installed for all users; any other to one user.
bool FolderIsInside(const std::string& folder, const std::string& programFolder);

// What the plain agent knows when it starts.
struct StartFacts {
  bool allUsers = false;            // its folder is inside a program folder
  bool elevated = false;            // its token is elevated
  bool startedByTask = false;       // kTaskSwitch is on its command line
  bool taskRegistered = false;      // the log-on task exists
  bool xAgentWindowExists = false;  // an X_ agent runs already
};

// What the plain agent does.
enum class Start {
  kRunHere,          // make and start the X_ copy (or forward to it) as it is
  kRegisterAndRun,   // register the log-on task first, then as kRunHere
  kAskTask,          // ask the task to run (elevated) instead of making the copy
};

// A product for one user never has a task. An elevated agent of a product
// for all users registers the task it misses. An unelevated one asks the
// task to start the agent with the user's highest rights, unless the task
// started it already (a standard user, for whom the highest rights are
// its own), there is no task to ask, or an X_ agent runs (its switches go
// to that one).
Start DecideStart(const StartFacts& f);

// The task that starts the plain agent `agentFileName` at log-on:
// "AutoUpdate." and the name without its extension ("AutoUpdate.LumenUpdate"
// for LumenUpdate.exe), like the X_ agent's window class.
std::string LogonTaskName(const std::string& agentFileName);

// The switch the task gives the plain agent, so that an agent the task
// started never asks the task again.
constexpr const char* kTaskSwitch = "/task";

// The task's definition in the Task Scheduler's XML, without its XML
// declaration: a log-on trigger for every user, the Users group with the
// highest rights each user has, the plain agent `agentPath` with /task, and
// an access list that lets every signed-in user start it on demand (so an
// unelevated agent can ask it to run) but only administrators and the
// system change it. `agentPath` is escaped for XML.
std::string LogonTaskXml(const std::string& agentPath);

}  // namespace rights
