// What an HTTP transfer decides without the network: the error-page test,
// the work file and which files count as earlier work files, whether a
// broken transfer may be continued, the read size, the URL forms, the error
// texts (a refused certificate's among them), and the progress text with
// its rate over a fake clock.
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
  EXPECT_EQ(net::WorkFileName("a", net::kUnknownLength, 2), "a.1");
  EXPECT_EQ(net::WorkFileName("a", net::kUnknownLength, 0), "a.4294967295");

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

const char kDate[] = "Tue, 15 Nov 1994 08:12:31 GMT";

TEST(Resume, OnlyAPartOfAKnownLengthWithADateIsWorthARangedRequest) {
  struct Case {
    uint64_t have;
    uint64_t length;
    const char* lastModified;
    bool worth;
  };
  const Case cases[] = {
      {500, 1000, kDate, true},          {1, 1000, kDate, true},
      {999, 1000, kDate, true},          {0, 1000, kDate, false},  // nothing there: a plain GET
      {1000, 1000, kDate, false},        // all there yet never renamed: not to be trusted
      {1001, 1000, kDate, false},        {500, 1000, "", false},   // no date: a new file could match
      {500, net::kUnknownLength, kDate, false},  // no length announced
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::ResumeWorthTrying(c.have, c.length, c.lastModified), c.worth) << c.have << " of " << c.length;
  EXPECT_EQ(net::RangeHeader(150000), "Range: bytes=150000-\r\n");
  EXPECT_EQ(net::RangeHeader(5000000000ull), "Range: bytes=5000000000-\r\n");
}

TEST(Resume, ContentRangeIsReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 500-999/1000", true, 500, 999, 1000},
      {"BYTES 0-0/1", true, 0, 0, 1},
      {" bytes 1-2/3\t", true, 1, 2, 3},  // white space around the value
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, 9223372036854775806ull,
       9223372036854775806ull, 9223372036854775807ull},
      {"bytes 0-9223372036854775808/9223372036854775809", false, 0, 0, 0},  // past 2^63 - 1
      {"bytes 0-99999999999999999999999/99999999999999999999999", false, 0, 0, 0},  // wraps 64 bits
      {"bytes 500-999/*", false, 0, 0, 0},
      {"bytes */1000", false, 0, 0, 0},
      {"bytes 500-/1000", false, 0, 0, 0},
      {"bytes -500/1000", false, 0, 0, 0},
      {"bytes 600-500/1000", false, 0, 0, 0},   // first past last
      {"bytes 500-1000/1000", false, 0, 0, 0},  // last past the end
      {"bytes=500-999/1000", false, 0, 0, 0},
      {"bytes  500-999/1000", false, 0, 0, 0},
      {"bytes +500-999/1000", false, 0, 0, 0},
      {"bytes 500-999/1000, 0-1/1000", false, 0, 0, 0},
      {"items 500-999/1000", false, 0, 0, 0},
      {"bytes 500-999/1000x", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t first = 7, last = 7, total = 7;
    EXPECT_EQ(net::ParseContentRange(c.text, &first, &last, &total), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
      EXPECT_EQ(total, c.total) << c.text;
    }
  }
}

TEST(Resume, OnlyTheExactTailOfTheSameFileContinuesTheWorkFile) {
  // A work file of 500 bytes of a 1,000-byte file dated kDate.
  const net::RangedAnswer fits{206, "bytes 500-999/1000", kDate, 500};
  struct Case {
    const char* what;
    net::RangedAnswer answer;
    uint64_t have;
    bool continues;
  };
  const Case cases[] = {
      {"the matching 206", fits, 500, true},
      {"the last byte missing", {206, "bytes 999-999/1000", kDate, 1}, 999, true},
      {"200 instead of 206: the whole file", {200, "", kDate, 1000}, 500, false},
      {"200 that names a range", {200, "bytes 500-999/1000", kDate, 500}, 500, false},
      {"a tail from another start", {206, "bytes 400-999/1000", kDate, 600}, 500, false},
      {"a part that stops short", {206, "bytes 500-998/1000", kDate, 499}, 500, false},
      {"another total", {206, "bytes 500-1199/1200", kDate, 700}, 500, false},
      {"no Content-Range", {206, "", kDate, 500}, 500, false},
      {"garbage for a Content-Range", {206, "\x01\xff garbage", kDate, 500}, 500, false},
      {"numbers past 64 bits", {206, "bytes 18446744073709552116-999/1000", kDate, 500}, 500, false},
      {"another date", {206, "bytes 500-999/1000", "Wed, 16 Nov 1994 08:12:31 GMT", 500}, 500, false},
      {"no date", {206, "bytes 500-999/1000", "", 500}, 500, false},
      {"a body of another length", {206, "bytes 500-999/1000", kDate, 400}, 500, false},
      {"a body of no length", {206, "bytes 500-999/1000", kDate, -1}, 500, false},
      {"a work file of 0 bytes", {206, "bytes 0-999/1000", kDate, 1000}, 0, false},
      {"a work file of the whole length", {206, "bytes 1000-999/1000", kDate, 0}, 1000, false},
      {"416: the range is past the end", {416, "bytes */1000", kDate, 0}, 500, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::RangedAnswerContinues(c.answer, c.have, 1000, kDate), c.continues) << c.what;
  // The date of the plain answer must be there too.
  net::RangedAnswer undated = fits;
  undated.lastModified = "";
  EXPECT_FALSE(net::RangedAnswerContinues(undated, 500, 1000, ""));
  // A file past 2 GiB: the numbers are 64-bit.
  EXPECT_TRUE(net::RangedAnswerContinues({206, "bytes 3000000000-4000000000/4000000001", kDate, 1000000001},
                                         3000000000ull, 4000000001u, kDate));
}

TEST(Certificate, RefusedCertificatesAreNamedInPlainWordsAndNothingElseIs) {
  struct Case {
    unsigned long code;
    const char* reason;
  };
  const Case cases[] = {
      {12045, "it was issued by an authority this computer does not trust"},
      {12038, "it was issued for another server name"},
      {12037, "it has expired or is not valid yet"},
      {12170, "it has been revoked"},
      {12057, "it could not be checked against the authority that issued it"},
      {12056, "it could not be checked against the authority that issued it"},
      {12169, "it is not a valid certificate"},
      {12055, "the system found errors in it"},
      // Not about the certificate: the caller keeps its own text.
      {12029, ""},  // cannot connect
      {12157, ""},  // the secure channel failed
      {12002, ""},  // timed out
      {0, ""},
      {5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(net::CertificateProblem(c.code), c.reason) << c.code;
  EXPECT_EQ(net::UntrustedCertificateText("https://localhost:8443/dl/a.exe", net::CertificateProblem(12045)),
            "https://localhost:8443/dl/a.exe --- The server's certificate is not trusted: it was issued by an "
            "authority this computer does not trust. The download was refused.");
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

// A 5 GiB package: every number of its transfer is past 32 bits, and none
// may wrap.
TEST(Transfer, DescriptionsSignaturesAndMapsAreAskedFreshOfEveryProxy) {
  const struct {
    const char* url;
    bool fresh;
  } cases[] = {
      {"http://h/updates/Demo.info", true},       {"https://h/u/Demo.beta.INFO", true},
      {"http://h/u/Update.exe.sig", true},        {"http://h/u/Update.exe.map?v=3", true},
      {"http://h/u/Update.exe", false},           {"http://h/u/Demo.info.exe", false},
      {"http://h/info/Update.exe?x=.info", false}, {"http://h/u/inform.rtf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::AsksFreshCopy(c.url), c.fresh) << c.url;
}

TEST(Transfer, AFiveGibibyteTransferKeepsItsNumbersWhole) {
  constexpr uint64_t k5GiB = 5ull << 30;  // 5,368,709,120
  const char kStamp[] = "Tue, 15 Nov 1994 08:12:31 GMT";

  // Content-Length, read as text.
  struct Case {
    const char* text;
    bool ok;
    uint64_t length;
  };
  const Case lengths[] = {
      {"5368709120", true, k5GiB},
      {" 4294967296\t", true, 4294967296ull},
      {"4294967295", true, 4294967295ull},
      {"9223372036854775807", true, 9223372036854775807ull},
      {"9223372036854775808", false, 0},  // past 2^63 - 1
      {"184467440737095516160", false, 0},  // wraps 64 bits
      {"", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"5 GB", false, 0},
      {"12,000", false, 0},
  };
  for (const Case& c : lengths) {
    uint64_t length = 7;
    EXPECT_EQ(net::ParseContentLength(c.text, &length), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(length, c.length) << c.text;
    }
  }

  // Its work file: the sum of length and stamp, never wrapped, so it is not
  // the work file of the 1 GiB file of the same stamp.
  EXPECT_EQ(net::WorkFileName("C:\\T\\big.exe", k5GiB, 0x5A8C4C21), "C:\\T\\big.exe.6887853089");
  EXPECT_NE(net::WorkFileName("a", k5GiB, 7), net::WorkFileName("a", 1ull << 30, 7));
  // Below 4 GiB the name is the one users' temp folders already hold.
  EXPECT_EQ(net::WorkFileName("a", 0xFFFFFFFFu, 5), "a.4");

  // Continued: the ranged answer is exactly the tail, which is itself
  // longer than 4 GiB.
  const uint64_t have = 500000000;
  EXPECT_TRUE(net::ResumeWorthTrying(have, k5GiB, kStamp));
  EXPECT_FALSE(net::ResumeWorthTrying(k5GiB, k5GiB, kStamp));
  const net::RangedAnswer tail{206, "bytes 500000000-5368709119/5368709120", kStamp, int64_t(k5GiB - have)};
  EXPECT_TRUE(net::RangedAnswerContinues(tail, have, k5GiB, kStamp));
  // The same numbers cut to 32 bits are another file.
  net::RangedAnswer cut = tail;
  cut.contentRange = "bytes 500000000-1073741823/1073741824";
  EXPECT_FALSE(net::RangedAnswerContinues(cut, have, k5GiB, kStamp));
  cut = tail;
  cut.bodyLength = int64_t(uint32_t(k5GiB - have));
  EXPECT_FALSE(net::RangedAnswerContinues(cut, have, k5GiB, kStamp));
  // From past 4 GiB on.
  EXPECT_EQ(net::RangeHeader(4500000000ull), "Range: bytes=4500000000-\r\n");
  EXPECT_TRUE(net::RangedAnswerContinues({206, "bytes 4500000000-5368709119/5368709120", kStamp, 868709120},
                                         4500000000ull, k5GiB, kStamp));

  // Reads of 8 KiB; the amount in MB.
  EXPECT_EQ(net::ReadChunkSize(k5GiB), 8192u);
  EXPECT_EQ(net::ReadChunkSize(net::kUnknownLength), 8192u);
  TBytesRate rate = TBytesRate::ForLength(k5GiB);
  EXPECT_EQ(rate.ProgressText(int64_t(k5GiB), 4500000000ll, 8192, 1000), "4,291.5/5,120.0 MB");
}

TEST(Transfer, TheBarStaysWithinItsSixteenBitsAndEndsWithTheTransfer) {
  struct Case {
    uint64_t length, have;
  };
  const Case cases[] = {
      {1000, 0},                // ten reads of 100
      {200000000, 0},           // 24,415 reads: one step each, as ever
      {536854528, 0},           // 65,534 reads: the longest with one step each
      {536854529, 0},           // one read more
      {5ull << 30, 0},          // 655,360 reads
      {5ull << 30, 4500000000ull},
      {net::kUnknownLength, 0},  // counts as 4294967295 bytes
      {1ull << 42, (1ull << 42) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " from " + std::to_string(c.have));
    const uint32_t chunk = net::ReadChunkSize(c.length);
    const net::BarPlan plan = net::PlanBar(c.length, c.have, chunk);
    EXPECT_LE(plan.high, 0xFFFF);
    EXPECT_GE(plan.position, 1);
    // Reading the rest, stepping as the plan says: the bar ends exactly at
    // its end, never past it (the control would start over).
    const uint64_t length = c.length == net::kUnknownLength ? 0xFFFFFFFFu : c.length;
    const uint64_t reads = (length + chunk - 1) / chunk;
    uint64_t steps = 0;
    for (uint64_t r = c.have / chunk + 1; r <= reads; ++r) steps += plan.Steps(r, r == reads);
    EXPECT_EQ(plan.position + steps, uint64_t(plan.high));
    if (reads + 1 <= 0xFFFF) {
      // Short enough: exactly the bar of old, one step per read.
      EXPECT_EQ(plan.stepMask, 0u);
      EXPECT_EQ(uint64_t(plan.high), reads + 1);
      EXPECT_EQ(uint64_t(plan.position), 1 + c.have / chunk);
    }
  }
}

TEST(BytesRate, UnitIsChosenOnceFromTheLength) {
  struct Case {
    uint64_t length;
    int64_t received;
    const char* text;
  };
  const Case cases[] = {
      {102400, 1000, "1000/102400 BytesArr"},
      {102401, 1536, "1.5/100.0 KB"},
      {10485760, 1264128, "1,234.5/10,240.0 KB"},
      {20971520, 1572864, "1.5/20.0 MB"},
      {net::kUnknownLength, 1048576, "1.0/-0.0 MB"},  // no length announced: a signed -1
      {3221225472ull, 2684354560ll, "2,560.0/3,072.0 MB"},  // past 2^31: no sign flips
  };
  for (const Case& c : cases) {
    TBytesRate rate = TBytesRate::ForLength(c.length);
    const int64_t total = c.length == net::kUnknownLength ? -1 : int64_t(c.length);
    EXPECT_EQ(rate.ProgressText(total, c.received, 512, 1000), c.text) << c.length;
  }
  // A transfer that grows past 10 MB keeps the unit it started with.
  TBytesRate kb = TBytesRate::ForLength(200000);
  EXPECT_EQ(kb.ProgressText(200000, 20001000, 1, 1000), "19,532.2/195.3 KB");
}

TEST(BytesRate, RateShowsAfterASecondOfReadsAndAtMostTwiceASecond) {
  TBytesRate rate(true, false);
  // Reads of 8 KiB, 100 ms apart: no rate before the reads span a second.
  uint32_t now = 10000;
  EXPECT_EQ(rate.ProgressText(500000, 8192, 8192, now), "8.0/488.3 KB");
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(rate.RateText(8192, now += 100), "") << i;
  // At 1,000 ms: the 80 KiB that came after the first read, over that second.
  EXPECT_EQ(rate.ProgressText(500000, 90112, 8192, now += 100), "88.0/488.3 KB   -   80.00 KB/Sec");
  // Within 500 ms of that the text stands, however fast the reads come.
  EXPECT_EQ(rate.RateText(65536, now += 10), "80.00");
  EXPECT_EQ(rate.RateText(65536, now += 10), "80.00");
  // Later it is recomputed over the whole span since the first read.
  // (80 + 128) KiB since the first read, over the 1,620 ms since.
  EXPECT_EQ(rate.RateText(0, now += 600), "128.40");
}

TEST(BytesRate, AServerThatSendsInBurstsShowsItsRealRate) {
  // 256 KiB a second, sent as eight reads of 32 KiB within 8 ms at the
  // start of every second: the rate shown is the server's, not its bursts'
  // nor its pauses'. (Averaged over the last five reads, it read 128: four
  // reads over the pause since the burst before.)
  TBytesRate rate(true, false);
  for (uint32_t second = 0; second < 10; ++second) {
    for (uint32_t read = 0; read < 8; ++read) {
      const std::string text = rate.RateText(32768, 20000 + second * 1000 + read);
      if (second < 2) continue;
      ASSERT_FALSE(text.empty()) << second;
      EXPECT_NEAR(std::stod(text), 256.0, 12.0) << second << " " << text;
    }
  }
}

TEST(BytesRate, ReadsWithinOneTickNeverMakeARate) {
  TBytesRate rate(false, false);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rate.RateText(100, 5000), "") << i;
  rate.Reset();
  EXPECT_EQ(rate.RateText(100, 9000), "");
}

TEST(HttpProxy, TheServerOfARequestComesFromTheSystemsProxyList) {
  struct Case {
    const char* list;
    bool secure;
    const char* server;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", false, "127.0.0.1:3128"},
      {"127.0.0.1:3128", true, "127.0.0.1:3128"},
      {"http://proxy.corp:8080", true, "proxy.corp:8080"},
      {"http=web:80;https=tls:443", false, "web:80"},
      {"http=web:80;https=tls:443", true, "tls:443"},
      {"HTTPS=tls:443 all:3128", false, "all:3128"},
      {"ftp=f:21;http=web:80", true, ""},
      {"", false, ""},
      {";;", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(net::ProxyServerFor(c.list, c.secure), c.server) << c.list;
  EXPECT_EQ(net::ProxyAuthText("proxy.corp:8080"), "The proxy server proxy.corp:8080 asks for a user name and password.");
  EXPECT_EQ(net::ProxyAuthText(""), "The proxy server asks for a user name and password.");
}

}  // namespace
