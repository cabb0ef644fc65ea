// What an HTTP transfer decides without the network: the error-page test,
// the work file and which files count as earlier work files, the read size,
// the URL forms, the error texts, and the progress text with its rate over
// a fake clock.
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "net/rate.h"

namespace {

// nginx's own 404 page, as it sends it.
const char kNginx404[] =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";

// A binary file whose head holds such a title (a NUL inside).
const char kBinary[] = "MZ\x90\0 binary <title>404</title>";

TEST(ErrorPage, TellsServerErrorPagesFromFiles) {
  struct Case {
    std::string text;
    bool page;
  };
  const Case cases[] = {
      {kNginx404, true},
      {"<HTML><HEAD><TITLE>The page cannot be found</TITLE></HEAD>", true},  // any page with that head
      {"<html><head><title>Forbidden</title></head></html>", true},
      {"<title>Welcome</title> 404", false},                // "404" after the title
      {"404 <title>Welcome</title>", false},                // and before it
      {"<HEAD><HTML><TITLE>x</TITLE>", false},              // the head's parts out of order
      {"Forbidden by the fault server", false},
      {std::string(kBinary, sizeof kBinary - 1), true},  // the rule reads bytes, whatever they are
      {std::string(1000, 'x') + "<title>404</title>", false},  // past the first 1,000 characters
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::IsHtmlErrorPage(c.text), c.page) << c.text;
  EXPECT_EQ(net::ErrorPageText("http://h/p/setup.exe"),
            "<B>404 File Not Found...</B><P><P>URL:  http://h/p/setup.exe.<P><P>Please make sure the file is "
            "available and access is allowed to this file.");
}

TEST(WorkFile, NameComesFromLengthAndStampAndOnlyDigitSuffixesAreWorkFiles) {
  EXPECT_EQ(net::WorkFileName("C:\\T\\setup.exe", 1000, 0x5A8C4C21), "C:\\T\\setup.exe.1519144969");
  // The sum wraps at 2^32; an unknown length counts as 4294967295.
  EXPECT_EQ(net::WorkFileName("a", 0xFFFFFFFFu, 2), "a.1");
  EXPECT_EQ(net::WorkFileName("a", 0xFFFFFFFFu, 0), "a.4294967295");

  struct Case {
    const char* file;
    bool work;
  };
  const Case cases[] = {
      {"setup.exe.1519143913", true}, {"SETUP.EXE.7", true},       {"setup.exe.001", true},
      {"setup.exe", false},           {"setup.exe.", false},       {"setup.exe.bak", false},
      {"setup.exe.12a", false},       {"setup.exe.1.2", false},    {"setup.exe2.12", false},
      {"setup", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::IsWorkFileOf("setup.exe", c.file), c.work) << c.file;
  // "MyApp" must not take MyApp.exe or MyApp.dll with it.
  EXPECT_FALSE(net::IsWorkFileOf("MyApp", "MyApp.exe"));
  EXPECT_FALSE(net::IsWorkFileOf("MyApp", "MyApp.dll"));
}

TEST(Transfer, ChunkSizeSchemeAndNames) {
  EXPECT_EQ(net::ReadChunkSize(1000), 100u);  // a 1,000-byte file: 10 reads of 100
  EXPECT_EQ(net::ReadChunkSize(5), 1u);
  EXPECT_EQ(net::ReadChunkSize(81920), 8192u);
  EXPECT_EQ(net::ReadChunkSize(0xFFFFFFFFu), 8192u);

  EXPECT_EQ(net::WithScheme("127.0.0.1/dl/a.exe"), "http://127.0.0.1/dl/a.exe");
  EXPECT_EQ(net::WithScheme("http://h/a"), "http://h/a");
  EXPECT_EQ(net::WithScheme("HTTPS://h/a"), "HTTPS://h/a") << "https must not become http://https://";
  EXPECT_EQ(net::WithScheme("ftp://h/a"), "ftp://h/a");
  EXPECT_EQ(net::WithScheme("h/a?u=http://x"), "http://h/a?u=http://x") << "a scheme comes first or not at all";

  EXPECT_EQ(net::DownloadDisplayName("http://h/dl/Setup.exe"), "Setup.exe");
  EXPECT_EQ(net::DownloadDisplayName("Z:\\pub\\Setup.exe"), "Setup.exe");

  std::string host, path;
  net::SplitHostPath("http://example.org:8080/dl/a.exe", &host, &path);
  EXPECT_EQ(host, "example.org:8080");
  EXPECT_EQ(path, "dl/a.exe");
  net::SplitHostPath("example.org", &host, &path);
  EXPECT_EQ(host, "");
  EXPECT_EQ(path, "");

  EXPECT_EQ(net::IncompleteText("a.exe", 500, 1000), "a.exe --- Download incomplete (500 of 1000 bytes)");
  EXPECT_EQ(net::ServerAnsweredText("a.exe", 403), "a.exe --- Server answered 403");
  EXPECT_EQ(net::FileNotFoundText("http://h/a.exe"), "http://h/a.exe --- File Not Found !");
}

TEST(BytesRate, UnitIsChosenOnceFromTheLength) {
  struct Case {
    uint32_t length;
    int32_t received;
    const char* text;
  };
  const Case cases[] = {
      {102400, 1000, "1000/102400 BytesArr"},
      {102401, 1536, "1.5/100.0 KB"},
      {10485760, 1264128, "1,234.5/10,240.0 KB"},
      {20971520, 1572864, "1.5/20.0 MB"},
      {0xFFFFFFFFu, 1048576, "1.0/-0.0 MB"},  // no length announced: a signed -1
  };
  for (const Case& c : cases) {
    TBytesRate rate = TBytesRate::ForLength(c.length);
    EXPECT_EQ(rate.ProgressText(int32_t(c.length), c.received, 512, 1000), c.text) << c.length;
  }
  // A transfer that grows past 10 MB keeps the unit it started with.
  TBytesRate kb = TBytesRate::ForLength(200000);
  EXPECT_EQ(kb.ProgressText(200000, 20001000, 1, 1000), "19,532.2/195.3 KB");
}

TEST(BytesRate, RateShowsAfterFiveReadsAndAtMostTwiceASecond) {
  TBytesRate rate(true, false);
  // Four reads of 8 KiB, 100 ms apart: no rate yet.
  const char* const first[] = {"8.0/488.3 KB", "16.0/488.3 KB", "24.0/488.3 KB", "32.0/488.3 KB"};
  uint32_t now = 10000;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rate.ProgressText(500000, 8192 * (i + 1), 8192, now += 100), first[i]);
  // The fifth: the four newest reads' 32 KiB over the 400 ms the five span.
  EXPECT_EQ(rate.ProgressText(500000, 40960, 8192, now += 100), "40.0/488.3 KB   -   80.00 KB/Sec");
  // Within 500 ms of that the text stands, however fast the reads come.
  EXPECT_EQ(rate.RateText(8192, now += 10), "80.00");
  EXPECT_EQ(rate.RateText(8192, now += 10), "80.00");
  // Later it is recomputed: 8+8+8+1 KiB over the 720 ms since 10,400.
  EXPECT_EQ(rate.RateText(1024, now += 600), "34.72");
}

TEST(BytesRate, ReadsWithinOneTickNeverMakeARate) {
  TBytesRate rate(false, false);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rate.RateText(100, 5000), "") << i;
  rate.Reset();
  EXPECT_EQ(rate.RateText(100, 9000), "");
}

}  // namespace
