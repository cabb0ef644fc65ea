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
  EXPECT_NE(xml.find("<LogonTrigger><Enabled>true</Enabled></LogonTrigger>"), std::string::npos);
  EXPECT_NE(xml.find("<GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel>"), std::string::npos);
  // Administrators and the system change it; signed-in users only read and
  // start it.
  EXPECT_NE(xml.find("D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;AU)"), std::string::npos);
  EXPECT_EQ(xml.rfind("<Task ", 0), 0u);
  EXPECT_EQ(xml.substr(xml.size() - 7), "</Task>");
}

}  // namespace
