#include "net/http_win.h"

#include <windows.h>

#include <memory>

#include "env/files.h"
#include "net/abort.h"
#include "net/rate.h"
#include "net/wininet_win.h"
#include "package/layout.h"
#include "package/reader.h"
#include "ui/progress.h"
#include "util/byte_sink.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace {

constexpr char kAgentTouch[] = "HTTP_Connect_2";
constexpr char kAgentDownload[] = "HTTP_Connect_3";
constexpr DWORD kTimeoutMs = 180000;
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;
constexpr size_t kBufferSize = 8192;
// What a transfer into memory may hold: the agent's description files are
// small INI texts; a server that sends more is not sending one.
constexpr size_t kMemoryLimit = 16u << 20;

// The announced length (HTTP_QUERY_CONTENT_LENGTH as a number); unknown
// when absent.
uint32_t ContentLength(HINTERNET request) {
  DWORD length = kUnknownLength, size = sizeof length;
  if (!wininet::QueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size))
    return kUnknownLength;
  return length;
}

// The HTTP status (0 when it cannot be read).
DWORD StatusCode(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!wininet::QueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size)) return 0;
  return status;
}

// Last-Modified as an MS-DOS stamp of the server's (UTC) time; 0 when
// missing or not a date.
uint32_t LastModifiedStamp(HINTERNET request) {
  SYSTEMTIME t = {};
  DWORD size = sizeof t;
  if (!wininet::QueryInfo(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &t, &size)) return 0;
  int y, mo, d, h, mi, s;
  const uint32_t stamp = pkg::EncodeDosStamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return pkg::DecodeDosStamp(stamp, &y, &mo, &d, &h, &mi, &s) ? stamp : 0;
}

// A header's text as the server sent it; empty when absent or longer than
// any value the transfer reads has a right to be.
std::string HeaderText(HINTERNET request, DWORD what) {
  char buffer[256];
  DWORD size = sizeof buffer;
  if (!wininet::QueryInfo(request, what, buffer, &size) || size >= sizeof buffer) return std::string();
  return std::string(buffer, size);
}

// Removes the destination's earlier work files (destination + "." +
// digits), and nothing else that happens to share its name; the work file
// named keep (a full path, may be empty) stays.
void DeleteWorkFiles(const std::string& destination, const std::string& keep) {
  const std::string name = ExtractFileName(destination);
  const std::string folder = destination.substr(0, destination.size() - name.size());
  WIN32_FIND_DATAA f;
  UniqueFind find(FindFirstFileA((destination + ".*").c_str(), &f));
  if (!find) return;
  do {
    if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && net::IsWorkFileOf(name, f.cFileName) &&
        !SameText(folder + f.cFileName, keep))
      DeleteFileA((folder + f.cFileName).c_str());
  } while (FindNextFileA(find.get(), &f));
}

// The reason of the last failure: the system's (or WinINet's) text, else
// what the server last said.
std::string FailureReason() {
  const DWORD code = GetLastError();
  std::string text = code != 0 ? wininet::ErrorText(code) : std::string();
  if (text.empty()) text = wininet::LastResponseText();
  return text.empty() ? std::string() : " (" + text + ")";
}

// Reload from the server, and keep no second copy of what may be a large
// package in the user's Internet cache. Nothing here relaxes the system's
// checks of a TLS server's certificate.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

// Opens the request (by URL, with the extra headers; or with a user name,
// without them); null when it cannot be opened, with *code the system's
// error code and *why its words.
UniqueInternet OpenRequest(HINTERNET root, const std::string& url, const std::string& user,
                           const std::string& password, const std::string& headers, UniqueInternet* connection,
                           DWORD* code, std::string* why) {
  const DWORD flags = kRequestFlags;
  UniqueInternet request;
  if (user.empty()) {
    request.reset(wininet::OpenUrl(root, net::WithScheme(url), flags, headers));
  } else {
    std::string host, path;
    net::SplitHostPath(url, &host, &path);
    connection->reset(wininet::Connect(root, host, INTERNET_DEFAULT_HTTP_PORT, user, password));
    if (*connection) request.reset(wininet::OpenRequest(connection->get(), "GET", "/" + path, flags));
    if (request && !wininet::SendRequest(request.get())) request.reset();
  }
  if (!request) {
    *code = GetLastError();
    *why = FailureReason();
  }
  return request;
}

// The error text of a request that could not be opened: a certificate the
// system refused is said so, in words a user can act on.
std::string OpenFailureText(const std::string& url, DWORD code, const std::string& why) {
  const std::string problem = net::CertificateProblem(code);
  return problem.empty() ? "Unable to open Internet Connection: " + url + why
                         : net::UntrustedCertificateText(url, problem);
}

// What a ranged request received, for net::RangedAnswerContinues.
net::RangedAnswer RangedAnswerOf(HINTERNET request) {
  net::RangedAnswer answer;
  if (!request) return answer;
  answer.status = StatusCode(request);
  answer.contentRange = HeaderText(request, HTTP_QUERY_CONTENT_RANGE);
  answer.lastModified = HeaderText(request, HTTP_QUERY_LAST_MODIFIED);
  const uint32_t length = ContentLength(request);
  answer.bodyLength = length == kUnknownLength ? -1 : int64_t(length);
  return answer;
}

}  // namespace

bool IsInternetConnected(std::string* error) {
  DWORD flags = 0;
  if (wininet::GetConnectedState(&flags)) return true;
  if (error) *error = LastErrorText();
  return false;
}

int32_t HTTP_GetFileSize(const std::string& url) {
  UniqueInternet root(wininet::Open(kAgentTouch));
  if (!root) return -1;
  UniqueInternet request(wininet::OpenUrl(root.get(), url, 0));
  if (!request) return -1;
  // The length of an error page is not the file's.
  const int32_t size = StatusCode(request.get()) >= 400 ? -1 : int32_t(ContentLength(request.get()));
  DebugLine("HTTP_GetFileSize=" + std::to_string(size) + "  " + url);
  return size;
}

net::DownloadStatus HTTP_DownloadFile_Incremental(void* window, const std::string& url,
                                                  const std::string& destination, const std::string& userName,
                                                  const std::string& password, std::string* data, TProgBar* bar,
                                                  std::string* error) {
  data->clear();
  error->clear();
  const std::string display = net::DownloadDisplayName(url);
  const int64_t started = TickMs();
  net::DownloadStatus status = net::DownloadStatus::Failed;
  // The order matters on the way out: the request goes before its
  // connection, and both before the root handle.
  UniqueInternet root(wininet::Open(kAgentDownload));
  UniqueInternet connection, request;
  std::unique_ptr<FileSink> file;
  MemorySink memory(kMemoryLimit);
  ByteSink* sink = &memory;
  std::string workFile;
  uint32_t length = 0;
  uint64_t have = 0;      // bytes of the work file an earlier attempt left, continued
  uint64_t received = 0;  // bytes of the file in hand, those kept included
  bool clean = false;     // the body ended with a read of 0 bytes, no failure
  std::string why;
  DWORD openCode = 0;

  if (!root) {
    *error = "Unable to initialize \"WinINet.dll\"";
    goto done;
  }
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                       INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT})
    wininet::SetOption(root.get(), option, &kTimeoutMs, sizeof kTimeoutMs);
  // The plain answer names the work file. When an earlier attempt left a
  // part of it, a ranged request asks for the rest; when the server cannot
  // give exactly that, a fresh plain request starts over from byte 0.
  for (bool mayContinue = true;; mayContinue = false) {
    request = OpenRequest(root.get(), url, userName, password, "", &connection, &openCode, &why);
    if (!request) {
      *error = OpenFailureText(url, openCode, why);
      goto done;
    }
    // An error answer is never the file: WinINet opens a 404 as a success.
    if (const DWORD code = StatusCode(request.get()); code >= 400) {
      if (code == 404) {
        *error = net::ErrorPageText(url);
        status = net::DownloadStatus::ErrorPage;
      } else {
        *error = net::ServerAnsweredText(display, code);
      }
      goto done;
    }
    length = ContentLength(request.get());
    if (length == 0) {
      *error = net::FileNotFoundText(url);
      goto done;
    }
    if (destination.empty()) break;
    workFile = net::WorkFileName(destination, length, LastModifiedStamp(request.get()));
    const std::string lastModified = HeaderText(request.get(), HTTP_QUERY_LAST_MODIFIED);
    const uint64_t found = FileSizeByName(workFile);
    // Only a request by URL carries the Range header: one with a user name
    // starts over.
    if (!mayContinue || !userName.empty() || !net::ResumeWorthTrying(found, length, lastModified)) {
      DeleteWorkFiles(destination, "");
      break;
    }
    DeleteWorkFiles(destination, workFile);
    request.reset();
    UniqueInternet ranged(wininet::OpenUrl(root.get(), net::WithScheme(url), kRequestFlags, net::RangeHeader(found)));
    const net::RangedAnswer answer = RangedAnswerOf(ranged.get());
    if (net::RangedAnswerContinues(answer, found, length, lastModified)) {
      request = std::move(ranged);
      have = found;
      DebugPidLine(" HTTP_DownloadFile_Incremental: continuing " + workFile + " at byte " + std::to_string(found) +
                   " of " + std::to_string(length));
      break;
    }
    DebugPidLine(" HTTP_DownloadFile_Incremental: starting over, " + workFile + " was not continued (" +
                 std::to_string(answer.status) + " " + answer.contentRange + ")");
    ranged.reset();
    DeleteFileA(workFile.c_str());
  }
  {
    if (reinterpret_cast<uintptr_t>(window) > 10) ShowWindow(static_cast<HWND>(window), SW_SHOW);
    if (!destination.empty()) {
      std::string openError;
      file = OpenFileSink(workFile, have > 0, nullptr, &openError);
      if (!file) {
        *error = display + " --- Error downloading file (" + openError + ")";
        goto done;
      }
      sink = file.get();
    }
    received = have;
    const uint32_t chunk = net::ReadChunkSize(length);
    // The bar starts where the kept bytes end.
    if (bar) bar->Start(int(1 + have / chunk), int((uint64_t(length) + chunk - 1) / chunk + 1));
    TBytesRate rate = TBytesRate::ForLength(length);
    if (bar) bar->SetName(display);
    char buffer[kBufferSize];
    for (;;) {
      // The window's messages are served between reads (a hundred times a
      // second), so a close request ends the transfer within moments.
      ServeMessagesIfDue();
      DWORD got = 0;
      const bool ok = wininet::ReadFile(request.get(), buffer, chunk, &got) != FALSE;
      if (!ok) {
        *error = display + " --- Error downloading file" + FailureReason();
      } else if (got > 0) {
        received += got;
        if (!sink->Write(buffer, got)) {
          *error = display + " --- Error downloading file (" + sink->Error() + ")";
          break;
        }
      }
      const std::string text = rate.ProgressText(int32_t(length), int32_t(received), got, GetTickCount());
      if (ok && got > 0 && bar) bar->Step(text);
      if (!ok) break;
      if (got == 0) {
        clean = true;
        break;
      }
      if (IsDownloadAborted()) break;
    }
  }
  if (IsDownloadAborted()) {
    *error = "Download Aborted";
    status = net::DownloadStatus::Aborted;
  } else if (clean && length != kUnknownLength && received != length) {
    // The connection ended early: what arrived is not the file.
    *error = net::IncompleteText(display, received, length);
  }
  if (file) {
    if (!file->Finish(0) && error->empty()) *error = display + " --- Error downloading file (" + file->Error() + ")";
  } else {
    *data = memory.Take();
  }
  if (error->empty() && clean) {
    status = net::DownloadStatus::Ok;
    if (!destination.empty()) {
      // Complete: the work file becomes the destination.
      DeleteFileA(destination.c_str());
      if (!MoveFileA(workFile.c_str(), destination.c_str())) {
        *error = display + " --- " + LastErrorText(destination);
        status = net::DownloadStatus::Failed;
      }
    }
  }

done:
  file.reset();
  request.reset();
  connection.reset();
  root.reset();
  if (!error->empty()) DebugPidLine(" HTTP_DownloadFile_Incremental: " + *error);
  if (status == net::DownloadStatus::Ok)
    DebugLine("DownloadTime: " + std::to_string(TickMs() - started) + " MS, " + std::to_string(received) + " bytes, " +
              display);
  return status;
}

net::DownloadStatus HTTP_DownloadFile(void* window, const std::string& url, const std::string& destination,
                                      std::string* data, TProgBar* bar, std::string* error) {
  return HTTP_DownloadFile_Incremental(window, url, destination, "", "", data, bar, error);
}

void UnloadWinInet() { wininet::Unload(); }

void DeleteDownloadWorkFiles(const std::string& destination) { DeleteWorkFiles(destination, ""); }

bool IsHtmlErrorPage(const std::string& fileName, const std::string& text) {
  if (!fileName.empty() && pkg::FileExists(fileName)) {
    // The head of the file decides; a file shorter than that is read whole.
    const uint64_t size = FileSizeByName(fileName);
    return net::IsHtmlErrorPage(ReadFilePart(fileName, size < 1000 ? size : 1000, 0));
  }
  return net::IsHtmlErrorPage(text);
}

std::string ErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                             const std::string& defaultText) {
  return IsHtmlErrorPage(fileName, text) ? net::ErrorPageText(url) : defaultText;
}
