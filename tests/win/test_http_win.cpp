// HTTP transfers into memory and the size query, against the nginx that the
// end-to-end session starts for these tests (its address in the variable
// STUB_TEST_HTTP, serving hello.txt and big.bin; see test_windows_units.py).
// Without the variable they fail: run them through that test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/abort.h"
#include "net/http_win.h"

namespace {

std::string Server() {
  const char* url = std::getenv("STUB_TEST_HTTP");
  return url ? url : "";
}

#define NEED_SERVER() \
  ASSERT_FALSE(Server().empty()) << "STUB_TEST_HTTP names no server: run through tests/e2e/test_windows_units.py"

const char kHello[] = "Hello from nginx.\r\n";

TEST(HttpMemory, ABodyArrivesWholeAndAnErrorAnswerIsNoBody) {
  NEED_SERVER();
  SetDownloadAbort(false);
  std::string data, error;
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/hello.txt", "", &data, nullptr, &error), net::DownloadStatus::Ok);
  EXPECT_EQ(error, "");
  EXPECT_EQ(data, kHello);

  // nginx's 404 is a page, but never the body of a transfer.
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/missing.info", "", &data, nullptr, &error),
            net::DownloadStatus::ErrorPage);
  EXPECT_EQ(error.find("<B>404 File Not Found...</B><P><P>URL:  " + Server() + "/missing.info."), 0u) << error;
  EXPECT_EQ(data, "");
}

TEST(HttpMemory, AnAbortFlagSetBeforehandEndsTheTransferAfterItsFirstRead) {
  NEED_SERVER();
  SetDownloadAbort(true);
  std::string data, error;
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/big.bin", "", &data, nullptr, &error),
            net::DownloadStatus::Aborted);
  EXPECT_EQ(error, "Download Aborted");
  EXPECT_LE(data.size(), 8192u);
  SetDownloadAbort(false);
}

TEST(HttpSize, TheAnnouncedLengthOrMinusOne) {
  NEED_SERVER();
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/hello.txt"), int32_t(sizeof kHello - 1));
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/big.bin"), 300000);
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/missing.bin"), -1) << "nginx's 404 page has a length of its own";
  // Nothing listens on port 9.
  EXPECT_EQ(HTTP_GetFileSize("http://127.0.0.1:9/hello.txt"), -1);
}

}  // namespace
