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
