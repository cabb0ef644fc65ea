#include <gtest/gtest.h>

#include <string>

#include "update/rights.h"

namespace {

TEST(LogonTask, IsNamedAfterTheAgentWithoutItsExtension) {
  struct Case {
    const char* agent;
    const char* task;
  } cases[] = {
      {"LumenUpdate.exe", "AutoUpdate.LumenUpdate"},
      {"C:\\Program Files\\Lumen\\LumenUpdate.exe", "AutoUpdate.LumenUpdate"},
      {"Lumen.Update.exe", "AutoUpdate.Lumen.Update"},
      {"Agent", "AutoUpdate.Agent"},
  };
  for (const Case& c : cases) EXPECT_EQ(rights::LogonTaskName(c.agent), c.task) << c.agent;
}

// The command is the plain agent with /task, started for every user with
// the highest rights each has; a path's characters cannot end the element
// or add another.
TEST(LogonTask, RunsThePlainAgentForEveryUserWithTheHighestRights) {
  const std::string xml = rights::LogonTaskXml("C:\\Program Files\\A&B <\"x\">\\Дмитрий\\Up.exe");
  EXPECT_NE(xml.find("<Command>C:\\Program Files\\A&amp;B &lt;&quot;x&quot;&gt;\\Дмитрий\\Up.exe</Command>"
                     "<Arguments>/task</Arguments>"),
            std::string::npos)
      << xml;
  // A log-on trigger is enabled unless it says otherwise, for every user
  // without a UserId.
  EXPECT_NE(xml.find("<Triggers><LogonTrigger/></Triggers>"), std::string::npos);
  EXPECT_NE(xml.find("<GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel>"), std::string::npos);
  // Administrators and the system change it; signed-in users only read and
  // start it.
  EXPECT_NE(xml.find("D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;AU)"), std::string::npos);
  EXPECT_EQ(xml.rfind("<Task ", 0), 0u);
  EXPECT_EQ(xml.substr(xml.size() - 7), "</Task>");
}

// Inside a program folder means the folder itself or one below it, in any
// case, on a backslash boundary; an empty program folder (a value the
// registry lacks) holds nothing.
TEST(InstalledFor, AllUsersOnlyInsideAProgramFolder) {
  struct Case {
    const char* folder;
    const char* programFolder;
    bool inside;
  } cases[] = {
      {"C:\\Program Files (x86)\\Lumen", "C:\\Program Files (x86)", true},
      {"C:\\PROGRAM FILES\\Lumen\\bin", "c:\\program files", true},
      {"C:\\Program Files\\Lumen", "C:\\Program Files\\", true},
      {"C:\\Program Files", "C:\\Program Files", true},
      {"C:\\Program Files\\", "C:\\Program Files", true},
      {"C:\\Program Files Extra\\Lumen", "C:\\Program Files", false},
      {"C:\\Program Files (x86)2\\Lumen", "C:\\Program Files (x86)", false},
      {"C:\\Program Files (x86)\\Lumen", "C:\\Program Files", false},
      {"C:\\Users\\ann\\AppData\\Local\\Lumen", "C:\\Program Files", false},
      {"D:\\Program Files\\Lumen", "C:\\Program Files", false},
      {"C:\\Program", "C:\\Program Files", false},
      {"", "C:\\Program Files", false},
      // A value the registry lacks, or a root alone, holds nothing.
      {"C:\\Program Files\\Lumen", "", false},
      {"C:\\Lumen", "\\", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rights::FolderIsInside(c.folder, c.programFolder), c.inside) << c.folder << " in " << c.programFolder;
}

TEST(StartDecision, FollowsTheKindOfInstallationAndTheRights) {
  using rights::Start;
  struct Case {
    bool allUsers, elevated, byTask, registered, xWindow;
    Start start;
  } cases[] = {
      // One user: never a task, elevated or not, however started.
      {false, false, false, false, false, Start::kRunHere},
      {false, true, false, false, false, Start::kRunHere},
      {false, false, false, true, false, Start::kRunHere},
      {false, true, true, false, true, Start::kRunHere},
      // All users, elevated: the task is registered when it is missing.
      {true, true, false, false, false, Start::kRegisterAndRun},
      {true, true, true, false, false, Start::kRegisterAndRun},
      {true, true, false, false, true, Start::kRegisterAndRun},
      {true, true, false, true, false, Start::kRunHere},
      {true, true, true, true, true, Start::kRunHere},
      // All users, unelevated: the task starts the agent elevated.
      {true, false, false, true, false, Start::kAskTask},
      // ... but not when the task started this one (a standard user),
      {true, false, true, true, false, Start::kRunHere},
      // ... nor when there is no task to ask,
      {true, false, false, false, false, Start::kRunHere},
      // ... nor when an X_ agent runs: the switches go to it.
      {true, false, false, true, true, Start::kRunHere},
  };
  for (const Case& c : cases) {
    rights::StartFacts f;
    f.allUsers = c.allUsers;
    f.elevated = c.elevated;
    f.startedByTask = c.byTask;
    f.taskRegistered = c.registered;
    f.xAgentWindowExists = c.xWindow;
    EXPECT_EQ(rights::DecideStart(f), c.start)
        << c.allUsers << c.elevated << c.byTask << c.registered << c.xWindow;
  }
}

}  // namespace
