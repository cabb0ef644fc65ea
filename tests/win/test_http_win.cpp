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
#include "util/handle_win.h"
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

// huge.bin: 5 GiB, zeros but for its last MiB, which huge.tail holds too
// (a sparse file on the server's side). A work file of all but that MiB is
// continued with one Range request past 4 GiB and becomes the file.
TEST(HttpFile, AFiveGibibyteTransferIsContinuedPastFourGibibytes) {
  NEED_SERVER();
  constexpr uint64_t k5GiB = 5ull << 30, kTail = 1u << 20;
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/huge.bin"), int64_t(k5GiB));
  std::string tail, data, error;
  ASSERT_EQ(HTTP_DownloadFile(nullptr, Server() + "/huge.tail", "", &tail, nullptr, &error), net::DownloadStatus::Ok)
      << error;
  ASSERT_EQ(tail.size(), kTail);

  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string folder = std::string(temp) + "stub-http-huge\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& name : FilesIn(folder)) DeleteFileA((folder + name).c_str());
  const std::string destination = folder + "huge.bin";
  // The first read, then aborted: the work file is named from the whole
  // length, whose sum with the date does not wrap at 2^32.
  SetDownloadAbort(true);
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/huge.bin", destination, &data, nullptr, &error),
            net::DownloadStatus::Aborted);
  SetDownloadAbort(false);
  const std::vector<std::string> left = FilesIn(folder);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].rfind("huge.bin.", 0), 0u) << left[0];
  EXPECT_GT(std::stoull(left[0].substr(9)), k5GiB) << left[0];
  // All but the last MiB is there (zeros, as on the server).
  {
    UniqueFile work(CreateFileA((folder + left[0]).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(work);
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(k5GiB - kTail);
    ASSERT_TRUE(SetFilePointerEx(work.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(work.get()));
  }

  RecordingHost host;
  TProgBar bar(host);
  EXPECT_EQ(HTTP_DownloadFile(nullptr, Server() + "/huge.bin", destination, &data, &bar, &error),
            net::DownloadStatus::Ok);
  EXPECT_EQ(error, "");
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"huge.bin"}) << "the work file became the destination";
  EXPECT_EQ(FileSizeByName(destination), k5GiB);
  EXPECT_EQ(ReadFilePart(destination, kTail, k5GiB - kTail), tail);
  // The bar: 655,360 reads in a range the control's 16 bits hold, started
  // near its end; its text counts in MB past 4 GiB.
  ASSERT_GE(host.progress.size(), 2u);
  EXPECT_EQ(host.progress[0].kind, host::kProgressStart);
  EXPECT_LE(host.progress[0].high, 0xFFFF);
  EXPECT_GT(host.progress[0].position, host.progress[0].high * 99 / 100);
  EXPECT_LE(host.progress[0].position, host.progress[0].high);
  EXPECT_EQ(host.progress.back().detail.rfind("5,120.0/5,120.0 MB", 0), 0u) << host.progress.back().detail;

  DeleteFileA(destination.c_str());
  RemoveDirectoryA(folder.c_str());
}

TEST(HttpSize, TheAnnouncedLengthOrMinusOne) {
  NEED_SERVER();
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/hello.txt"), int64_t(sizeof kHello - 1));
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/big.bin"), 300000);
  EXPECT_EQ(HTTP_GetFileSize(Server() + "/missing.bin"), -1) << "nginx's 404 page has a length of its own";
  // Nothing listens on port 9.
  EXPECT_EQ(HTTP_GetFileSize("http://127.0.0.1:9/hello.txt"), -1);
}

}  // namespace
