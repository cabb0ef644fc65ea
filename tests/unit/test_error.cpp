#include <gtest/gtest.h>

#include "util/error.h"

TEST(ErrorValue, NoErrorIsFalseAndHasNoWords) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(ErrorText(none), "");
}

TEST(ErrorValue, WordsComeFromTheReasonOrTheSystemCode) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {SystemError(5, "C:\\x\\file"), "C:\\x\\file: system error 5"},
      {MakeError(Fault::Damaged, "setup.exe", "a record fails to inflate"), "setup.exe: a record fails to inflate"},
      {MakeError(Fault::Refused, "setup.exe", "setup.exe is not signed"), "setup.exe is not signed"},
      {MakeError(Fault::Network, "", "Server answered 500", 500), "Server answered 500"},
      {MakeError(Fault::Cancelled, "the download", ""), "the download"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error);
    EXPECT_EQ(ErrorText(c.error), c.text);
  }
}

TEST(ErrorValue, AnErrorLineNamesTheSubjectThenTheWords) {
  struct Case {
    Error error;
    std::string line;
  } cases[] = {
      // The system's message without the subject put into it.
      {SystemError(5, "C:\\x\\file.new"), "C:\\x\\file.new --- system error 5"},
      {MakeError(Fault::System, "C:\\x\\file.new", "not every byte was written"),
       "C:\\x\\file.new --- not every byte was written"},
      {MakeError(Fault::Refused, "", "the file was refused"), "the file was refused"},
      {MakeError(Fault::Cancelled, "the download", ""), "the download"},
      {Error(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorLine(c.error), c.line);
}

TEST(ErrorValue, CallersBranchOnTheKindAndTheCode) {
  const Error e = MakeError(Fault::Network, "http://h/f", "404 File Not Found", 404);
  EXPECT_TRUE(e.Is(Fault::Network));
  EXPECT_FALSE(e.Is(Fault::System));
  EXPECT_EQ(e.code, 404u);
}
