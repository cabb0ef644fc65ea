// HTTP transfers into memory and into a file (an aborted one continued by
// the next attempt), and the size query, against the nginx that the
// end-to-end session starts for these tests (its address in the variable
// STUB_TEST_HTTP, serving hello.txt and big.bin, 300,000 random bytes; see
// test_windows_units.py, which also reads nginx's log of the ranged
// request). Without the variable they fail: run them through that test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env/files.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "ui/progress.h"
#include "../fakes/recording_host.h"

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

// What a transfer told its progress bar.

// The names in a folder (files only).
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA f;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &f);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(f.cFileName);
  } while (FindNextFileA(find, &f));
  FindClose(find);
  return names;
}

TEST(HttpFile, AnAbortedTransferLeavesItsWorkFileAndTheNextAttemptContinuesIt) {
  NEED_SERVER();
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string folder = std::string(temp) + "stub-http-resume\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& name : FilesIn(folder)) DeleteFileA((folder + name).c_str());
  const std::string destination = folder + "big.bin";
  std::string whole, data, error;
  ASSERT_EQ(HTTP_DownloadFile(nullptr, Server() + "/big.bin", "", &whole, nullptr, &error), net::DownloadStatus::Ok);
  ASSERT_EQ(whole.size(), 300000u);

  // Aborted after its first read: the work file keeps what arrived.
  SetDownloadAbort(true);
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/big.bin", destination, &data, nullptr, &error),
            net::DownloadStatus::Aborted);
  SetDownloadAbort(false);
  const std::vector<std::string> left = FilesIn(folder);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].rfind("big.bin.", 0), 0u) << left[0];
  const std::string work = folder + left[0];
  const uint64_t kept = FileSizeByName(work);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 300000u);

  // The next attempt asks only for the rest, and the bar and its text start
  // where the kept bytes end.
  RecordingHost host;
  TProgBar bar(host);
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/big.bin", destination, &data, &bar, &error),
            net::DownloadStatus::Ok);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadFilePart(destination, 0, 0), whole);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"big.bin"}) << "the work file became the destination";
  const auto& progress = host.progress;
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0].kind, host::kProgressStart);
  EXPECT_EQ(progress[0].high, 38) << "300,000 bytes in reads of 8,192, and one";
  EXPECT_EQ(progress[0].position, int(1 + kept / 8192));
  const std::string kb = std::to_string((kept + 8192) / 1024) + ".";
  EXPECT_EQ(progress[1].detail.rfind(kb, 0), 0u) << progress[1].detail;

  DeleteFileA(destination.c_str());
  RemoveDirectoryA(folder.c_str());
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
