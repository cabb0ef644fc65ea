// The portable decisions of the setup run.
#include <gtest/gtest.h>

#include "setup/setup.h"

namespace {

TEST(Setup, MegabyteTexts) {
  const std::pair<double, const char*> cases[] = {
      {227002368, "216.5"}, {5505024, "5.25"}, {0, "0.000"}, {-5, "0.000"},
      {1048576, "1.00"},    {10485760, "10.00"}, {524288, "0.500"}, {11534336, "11.0"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(setup::MBText(bytes), text) << bytes;
}

TEST(Setup, SetupFolderIsNamedByTheExecutablesTimeOfDay) {
  EXPECT_EQ(setup::SetupFolderPath("C:\\Temp\\", 0x5A8C94ED), "C:\\Temp\\SETUP_38125");
  EXPECT_EQ(setup::SetupFolderPath("C:\\Temp", 0x0000FFFF), "C:\\Temp\\SETUP_65535");
}

TEST(Setup, TempSpaceQuestion) {
  const setup::SpaceTexts t{"s2 <DRIVE>;", "s3 <DRIVE>;", " need <SPACE_REQ>;", " have <SPACE_AVAIL>;", " go?"};
  EXPECT_EQ(setup::TempSpaceQuestion(t, false, "C:", 1000, 5e9), "");  // room and no confirmation: no question
  EXPECT_EQ(setup::TempSpaceQuestion(t, true, "C:", 5505024, 227002368),
            "s2 C:; need 5.25; have 216.5; go?");
  // Short space replaces the confirmation text; equal counts as short.
  EXPECT_EQ(setup::TempSpaceQuestion(t, true, "E:", 5505024, 5505024), "s3 E:; need 5.25; have 5.25; go?");
  EXPECT_EQ(setup::TempSpaceQuestion(t, false, "E:", 227002368, 5505024), "s3 E:; need 216.5; have 5.25; go?");
}

TEST(Setup, EngineCommandLine) {
  const std::string folder = "C:\\Users\\u\\AppData\\Local\\Temp\\SETUP_38125";
  EXPECT_EQ(setup::EngineCommand(folder, "Engine.exe*", "/S /X=1", "_1234", "C:\\Dl\\setup.exe", false),
            "\"" + folder + "\\Engine.exe\" /S /X=1 /TH_ID=_1234 /OriginExe=\"C:\\Dl\\setup.exe\"");
  // Text after the "*" follows the stub's own arguments; an agent adds its switch.
  EXPECT_EQ(setup::EngineCommand("C:\\T\\", "Engine.exe* /Y=2", "/S", "_7", "C:\\a b\\s.exe", true),
            "\"C:\\T\\Engine.exe\" /S /Y=2 /TH_ID=_7 /OriginExe=\"C:\\a b\\s.exe\" /AutoUpdateProg");
  // After a spanned relaunch: the medium's /OriginExe= stays, the span switches go.
  const std::string cmd = setup::EngineCommand(
      "C:\\T", "Engine.exe*", "/SpanCdLvl=2 /SpanDiskFName1=\"D:\\setup.exe.001\" /OriginExe=\"D:\\setup.exe\"", "_9",
      "C:\\T\\Y_setup.exe", false);
  EXPECT_EQ(cmd.find("/Span"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("/OriginExe=\"D:\\setup.exe\""), std::string::npos) << cmd;
  EXPECT_EQ(cmd.find("Y_setup"), std::string::npos) << cmd;
}

TEST(Setup, TheEngineGetsHideInAQuietRun) {
  struct Case {
    const char* arguments;
    bool quiet;
    const char* engine;
  };
  const Case cases[] = {
      {"/S /X=1", false, "/S /X=1"},
      {"/quiet", true, "/quiet /hide"},
      {"/quiet /HIDE", true, "/quiet /HIDE"},
      {"/hidden", true, "/hidden /hide"},
      {"/x=a/hide /S", true, "/x=a/hide /S /hide"},
      {"/log=\"C:\\Logs\\setup.log\" /S", false, "/log=\"C:\\Logs\\setup.log\" /S"},
      {"", true, "/hide"},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::EngineArguments(c.arguments, c.quiet), c.engine) << c.arguments;
}

TEST(Setup, AlternativeDriveIsTheRoomiestOfCToE) {
  const double a[3] = {5e9, 0, 7e9};
  EXPECT_EQ(setup::ChooseAltDrive('c', a), 'E');
  const double b[3] = {5e9, 5e9, 0};
  EXPECT_EQ(setup::ChooseAltDrive('E', b), 'C');  // a tie keeps the earlier letter
  EXPECT_EQ(setup::ChooseAltDrive('C', b), 0);    // the temp drive itself
  const double none[3] = {0, 0, 0};
  EXPECT_EQ(setup::ChooseAltDrive('E', none), 0);
}

}  // namespace
