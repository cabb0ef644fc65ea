#include "net/http_win.h"

#include <windows.h>

#include <memory>

#include "env/files.h"
#include "net/abort.h"
#include "net/rate.h"
#include "net/wininet_win.h"
#include "package/layout.h"
#include "package/reader.h"
#include "package/signature.h"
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
using net::kUnknownLength;
constexpr size_t kBufferSize = 8192;
// What a transfer into memory may hold: the agent's description files are
// small INI texts; a server that sends more is not sending one.
constexpr size_t kMemoryLimit = 16u << 20;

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

// The announced length: Content-Length read as text, so that a length past
// 4 GiB comes whole (the system's number form has 32 bits); unknown when
// absent or not a number.
uint64_t ContentLength(HINTERNET request) {
  uint64_t length = 0;
  return net::ParseContentLength(HeaderText(request, HTTP_QUERY_CONTENT_LENGTH), &length) ? length : kUnknownLength;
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

// The flags and extra headers of a GET for url: a description, signature
// or map is asked fresh of every proxy on the way, in both the old form
// (Pragma, which the flag adds) and the new (Cache-Control).
DWORD GetFlags(const std::string& url) {
  return kRequestFlags | (net::AsksFreshCopy(url) ? INTERNET_FLAG_PRAGMA_NOCACHE : 0);
}
std::string GetHeaders(const std::string& url, const std::string& headers) {
  return net::AsksFreshCopy(url) ? headers + "Cache-Control: no-cache\r\n" : headers;
}

// Opens the request (by URL, with the extra headers; or with a user name,
// without them); null when it cannot be opened, with *code the system's
// error code and *why its words.
UniqueInternet OpenRequest(HINTERNET root, const std::string& url, const std::string& user,
                           const std::string& password, const std::string& headers, UniqueInternet* connection,
                           DWORD* code, std::string* why) {
  const DWORD flags = GetFlags(url);
  UniqueInternet request;
  if (user.empty()) {
    request.reset(wininet::OpenUrl(root, net::WithScheme(url), flags, GetHeaders(url, headers)));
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

// ---- proxies that ask for a user name and password -------------------------

// What the user entered for the proxy in this process, kept in memory only
// (never written anywhere): later requests of the run, each with a handle
// of its own, go through without asking again.
struct ProxyCredentials {
  std::string user;
  std::string password;
};
ProxyCredentials g_proxy;

// Reads the rest of an answer, so that its connection is free for the
// request that repeats it.
void DrainAnswer(HINTERNET request) {
  char buffer[1024];
  DWORD got = 0;
  for (int i = 0; i < 64 && wininet::ReadFile(request, buffer, sizeof buffer, &got) && got > 0; ++i) {
  }
}

// The request again, made piece by piece so that the proxy's credentials
// are on it before it is sent (a request by URL is sent as it is opened).
UniqueInternet RequestWithProxyCredentials(HINTERNET root, const std::string& url, const char* verb,
                                           const std::string& headers, const std::string& user,
                                           const std::string& password, UniqueInternet* connection) {
  net::UrlParts parts;
  if (!net::SplitUrl(url, &parts)) return UniqueInternet();
  connection->reset(wininet::Connect(root, parts.host, parts.port, user, password));
  if (!*connection) return UniqueInternet();
  UniqueInternet request(wininet::OpenRequest(connection->get(), verb, parts.object,
                                              GetFlags(url) | (parts.secure ? INTERNET_FLAG_SECURE : 0)));
  if (!request) return request;
  if (!g_proxy.user.empty()) {
    wininet::SetOption(request.get(), INTERNET_OPTION_PROXY_USERNAME, g_proxy.user.c_str(), DWORD(g_proxy.user.size()));
    wininet::SetOption(request.get(), INTERNET_OPTION_PROXY_PASSWORD, g_proxy.password.c_str(),
                       DWORD(g_proxy.password.size()));
  }
  if (!wininet::SendRequest(request.get(), GetHeaders(url, headers))) request.reset();
  return request;
}

// One request's way past a proxy that answered 407: it is repeated with
// the credentials this process already has (once), then with what the user
// enters in the system's dialog for the proxy (when dialogOwner is given),
// until the proxy lets it through. Ok: *request holds the answer to go on
// with. Aborted: the user cancelled the dialog. Failed: nobody may be asked,
// the dialog could not be shown, or the repeated request could not be sent;
// *error says so.
net::DownloadStatus PassProxy(HINTERNET root, const std::string& url, const char* verb, const std::string& headers,
                              const std::string& user, const std::string& password, void* dialogOwner,
                              UniqueInternet* request, UniqueInternet* connection, std::string* error) {
  bool knownTried = g_proxy.user.empty();
  while (StatusCode(request->get()) == HTTP_STATUS_PROXY_AUTH_REQ) {
    net::UrlParts parts;
    const bool secure = net::SplitUrl(url, &parts) && parts.secure;
    const std::string server = net::ProxyServerFor(wininet::ProxyList(root), secure);
    DebugPidLine(" ==== the proxy server " + server + " asks for a user name and password: " + url);
    DrainAnswer(request->get());
    if (!knownTried) {
      knownTried = true;
    } else {
      DWORD answer = ERROR_CANCELLED;
      if (dialogOwner) {
        answer = wininet::ErrorDlg(static_cast<HWND>(dialogOwner), request->get(), ERROR_INTERNET_INCORRECT_PASSWORD,
                                   FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA |
                                       FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS);
        DebugPidLine(" ==== the proxy's password dialog answered " + IntToStr(answer));
      }
      // Cancel: ERROR_CANCELLED; Wine's dialog answers ERROR_SUCCESS for it.
      // Any other answer means the dialog could not be shown.
      if (dialogOwner && (answer == ERROR_CANCELLED || answer == ERROR_SUCCESS)) {
        *error = "Download Aborted";
        return net::DownloadStatus::Aborted;
      }
      if (answer != ERROR_INTERNET_FORCE_RETRY) {
        *error = net::ProxyAuthText(server);
        return net::DownloadStatus::Failed;
      }
      // The dialog put them on the request; they are kept for the requests
      // that follow, each of which has a handle of its own.
      g_proxy.user = wininet::QueryText(request->get(), INTERNET_OPTION_PROXY_USERNAME);
      g_proxy.password = wininet::QueryText(request->get(), INTERNET_OPTION_PROXY_PASSWORD);
    }
    // Repeated on a request of its own rather than resent on this one: a
    // connection a proxy kept open after refusing a tunnel (CONNECT) must
    // not carry the request.
    request->reset();
    connection->reset();
    *request = RequestWithProxyCredentials(root, url, verb, headers, user, password, connection);
    if (!*request) {
      const DWORD code = GetLastError();
      *error = OpenFailureText(url, code, FailureReason());
      return net::DownloadStatus::Failed;
    }
  }
  return net::DownloadStatus::Ok;
}

// What a ranged request received, for net::RangedAnswerContinues.
net::RangedAnswer RangedAnswerOf(HINTERNET request) {
  net::RangedAnswer answer;
  if (!request) return answer;
  answer.status = StatusCode(request);
  answer.contentRange = HeaderText(request, HTTP_QUERY_CONTENT_RANGE);
  answer.lastModified = HeaderText(request, HTTP_QUERY_LAST_MODIFIED);
  const uint64_t length = ContentLength(request);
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

namespace {

// A HEAD request for url on root; null when it could not be sent.
UniqueInternet HeadRequest(HINTERNET root, const std::string& url, UniqueInternet* connection) {
  net::UrlParts parts;
  if (!net::SplitUrl(url, &parts)) return UniqueInternet();
  connection->reset(wininet::Connect(root, parts.host, parts.port, "", ""));
  if (!*connection) return UniqueInternet();
  UniqueInternet request(wininet::OpenRequest(connection->get(), "HEAD", parts.object,
                                              kRequestFlags | (parts.secure ? INTERNET_FLAG_SECURE : 0)));
  if (request && !wininet::SendRequest(request.get())) request.reset();
  return request;
}

// The length a size query's answer names: Content-Length of a plain answer,
// the total of a ranged one; -1 for an error status or no length.
int64_t AnnouncedLength(HINTERNET request) {
  const DWORD status = StatusCode(request);
  if (status >= 400 || status == 0) return -1;
  if (status == 206) {
    uint64_t first = 0, last = 0, total = 0;
    if (!net::ParseContentRange(HeaderText(request, HTTP_QUERY_CONTENT_RANGE), &first, &last, &total)) return -1;
    return int64_t(total);
  }
  const uint64_t length = ContentLength(request);
  return length == kUnknownLength ? -1 : int64_t(length);
}

}  // namespace

int64_t HTTP_GetFileSize(const std::string& url) {
  UniqueInternet root(wininet::Open(kAgentTouch));
  if (!root) return -1;
  // Asked with HEAD, so the server sends no body; a server that does not
  // take HEAD is asked for its first byte only.
  UniqueInternet connection;
  // Nobody is asked for the proxy's password here; what the user entered
  // for an earlier transfer of the run is used.
  std::string proxyError;
  UniqueInternet request = HeadRequest(root.get(), url, &connection);
  if (request && PassProxy(root.get(), url, "HEAD", "", "", "", nullptr, &request, &connection, &proxyError) !=
                     net::DownloadStatus::Ok)
    request.reset();
  if (!request || net::HeadRefused(StatusCode(request.get()))) {
    request.reset();
    connection.reset();
    request.reset(wininet::OpenUrl(root.get(), net::WithScheme(url), kRequestFlags, net::kFirstByteRange));
    if (request && PassProxy(root.get(), url, "GET", net::kFirstByteRange, "", "", nullptr, &request, &connection,
                             &proxyError) != net::DownloadStatus::Ok)
      request.reset();
  }
  if (!proxyError.empty()) DebugPidLine(" HTTP_GetFileSize: " + proxyError);
  if (!request) return -1;
  // The length of an error page is not the file's.
  const int64_t size = AnnouncedLength(request.get());
  DebugLine("HTTP_GetFileSize=" + IntToStr(size) + "  " + url);
  return size;
}

namespace {

// Hashes a work file while it is being written, on a thread of its own, so
// that the hash's time overlaps the transfer's instead of adding to it. The
// thread reads the file through a handle of its own up to the length the
// transfer has written (bytes kept from an earlier attempt first); the
// transfer's own handle lets no other process write the file meanwhile.
class FollowingHash {
 public:
  ~FollowingHash() { Stop(); }

  // Starts hashing path; false when the thread or the file cannot be had.
  bool Start(const std::string& path) {
    file_.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    wake_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!file_ || !wake_) return false;
    thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    return bool(thread_);
  }
  // The transfer has written this many bytes in all.
  void Written(uint64_t total) {
    InterlockedExchange64(&written_, LONGLONG(total));
    SetEvent(wake_.get());
  }
  // Waits until the thread has hashed `total` bytes; the digest, or false
  // when hashing failed.
  bool Finish(uint64_t total, pkg::Digest* digest) {
    Written(total);
    InterlockedExchange(&done_, 1);
    SetEvent(wake_.get());
    if (!thread_) return false;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    return ok_ && hashed_ == total && hash_.Finish(digest);
  }

 private:
  void Stop() {
    if (!thread_) return;
    InterlockedExchange(&stop_, 1);
    SetEvent(wake_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }
  static DWORD WINAPI Run(void* self) {
    static_cast<FollowingHash*>(self)->Loop();
    return 0;
  }
  void Loop() {
    std::string buffer(1u << 16, '\0');
    while (!InterlockedCompareExchange(&stop_, 0, 0)) {
      const uint64_t target = uint64_t(InterlockedCompareExchange64(&written_, 0, 0));
      const bool last = InterlockedCompareExchange(&done_, 0, 0) != 0;
      while (hashed_ < target) {
        const DWORD want = DWORD(target - hashed_ < buffer.size() ? target - hashed_ : buffer.size());
        DWORD got = 0;
        if (!ReadFile(file_.get(), &buffer[0], want, &got, nullptr) || got == 0 || !hash_.Add(buffer.data(), got)) {
          ok_ = false;
          return;
        }
        hashed_ += got;
      }
      if (last) return;
      WaitForSingleObject(wake_.get(), 50);
    }
  }

  UniqueFile file_;
  UniqueHandle wake_;
  UniqueHandle thread_;
  sig::Sha256Stream hash_;
  volatile LONGLONG written_ = 0;
  volatile LONG done_ = 0;
  volatile LONG stop_ = 0;
  uint64_t hashed_ = 0;  // the thread's own
  bool ok_ = true;       // read by the transfer only after the thread ended
};

// One transfer's handles and progress. The members go in reverse order on
// the way out: the file first, then the request before its connection, and
// both before the root handle.
struct Transfer {
  UniqueInternet root;
  UniqueInternet connection;
  UniqueInternet request;
  std::unique_ptr<FileSink> file;
  std::string workFile;
  uint64_t length = 0;    // the announced length (kUnknownLength: none)
  uint64_t have = 0;      // bytes of the work file an earlier attempt left, continued
  uint64_t received = 0;  // bytes of the file in hand, those kept included
  bool clean = false;     // the body ended with a read of 0 bytes, no failure
  bool tooLarge = false;  // more arrived than the caller expects: nothing to keep
  std::unique_ptr<FollowingHash> hash;  // the work file's SHA-256, when asked for
};

// Opens the request. The plain answer names the work file; when an earlier
// attempt left a part of it (and it may be continued), a ranged request
// asks for the rest, and when the server cannot give exactly that, a fresh
// plain request starts over from byte 0. Fails (the status says how) with
// *error set.
net::DownloadStatus OpenTransfer(Transfer& t, const std::string& url, const std::string& destination,
                                 const DownloadOptions& o, const std::string& display, std::string* error) {
  t.root.reset(wininet::Open(kAgentDownload));
  if (!t.root) {
    *error = "Unable to initialize \"WinINet.dll\"";
    return net::DownloadStatus::Failed;
  }
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                       INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT})
    wininet::SetOption(t.root.get(), option, &kTimeoutMs, sizeof kTimeoutMs);
  for (bool mayContinue = o.mayResume;; mayContinue = false) {
    DWORD openCode = 0;
    std::string why;
    t.request = OpenRequest(t.root.get(), url, o.userName, o.password, "", &t.connection, &openCode, &why);
    if (!t.request) {
      *error = OpenFailureText(url, openCode, why);
      return net::DownloadStatus::Failed;
    }
    const net::DownloadStatus proxy = PassProxy(t.root.get(), url, "GET", "", o.userName, o.password, o.dialogOwner,
                                                &t.request, &t.connection, error);
    if (proxy != net::DownloadStatus::Ok) return proxy;
    // An error answer is never the file: WinINet opens a 404 as a success.
    if (const DWORD code = StatusCode(t.request.get()); code >= 400) {
      if (code == 404) {
        *error = net::ErrorPageText(url);
        return net::DownloadStatus::ErrorPage;
      }
      *error = net::ServerAnsweredText(display, code);
      return net::DownloadStatus::Failed;
    }
    t.length = ContentLength(t.request.get());
    if (t.length == 0) {
      *error = net::FileNotFoundText(url);
      return net::DownloadStatus::Failed;
    }
    // A file larger than the caller expects is not fetched at all.
    if (o.maxBytes != 0 && t.length != kUnknownLength && t.length > o.maxBytes) {
      *error = net::TooLargeText(display, o.maxBytes);
      return net::DownloadStatus::Failed;
    }
    if (destination.empty()) return net::DownloadStatus::Ok;
    t.workFile = net::WorkFileName(destination, t.length, LastModifiedStamp(t.request.get()));
    const std::string lastModified = HeaderText(t.request.get(), HTTP_QUERY_LAST_MODIFIED);
    const uint64_t found = FileSizeByName(t.workFile);
    // Only a request by URL carries the Range header: one with a user name
    // starts over.
    if (!mayContinue || !o.userName.empty() || !net::ResumeWorthTrying(found, t.length, lastModified)) {
      // The user's temp folder may have been written by anyone: only a
      // package checked by signature afterwards continues its work file.
      if (!o.mayResume && found > 0)
        DebugPidLine(" ==== " + t.workFile + ": a broken download is continued only for a signed package; started afresh");
      DeleteWorkFiles(destination, "");
      return net::DownloadStatus::Ok;
    }
    DeleteWorkFiles(destination, t.workFile);
    t.request.reset();
    // The connection (made only when the proxy asks for credentials) goes
    // after the request it carries.
    UniqueInternet rangedConnection;
    UniqueInternet ranged(
        wininet::OpenUrl(t.root.get(), net::WithScheme(url), kRequestFlags, net::RangeHeader(found)));
    if (ranged && PassProxy(t.root.get(), url, "GET", net::RangeHeader(found), "", "", nullptr, &ranged,
                            &rangedConnection, error) != net::DownloadStatus::Ok) {
      ranged.reset();  // starts over below, where the plain request meets the proxy again
      error->clear();
    }
    const net::RangedAnswer answer = RangedAnswerOf(ranged.get());
    if (net::RangedAnswerContinues(answer, found, t.length, lastModified)) {
      t.request = std::move(ranged);
      t.connection = std::move(rangedConnection);
      t.have = found;
      DebugPidLine(" HTTP_DownloadFile_Incremental: continuing " + t.workFile + " at byte " + UIntToStr(found) +
                   " of " + UIntToStr(t.length));
      return net::DownloadStatus::Ok;
    }
    DebugPidLine(" HTTP_DownloadFile_Incremental: starting over, " + t.workFile + " was not continued (" +
                 IntToStr(answer.status) + " " + answer.contentRange + ")");
    ranged.reset();
    rangedConnection.reset();
    DeleteFileA(t.workFile.c_str());
  }
}

// Reads the body into the work file (or memory) until it ends, fails, is
// aborted or brings more than the caller expects.
void ReceiveBody(Transfer& t, ByteSink* sink, const DownloadOptions& o, const std::string& display,
                 std::string* error) {
  t.received = t.have;
  const uint32_t chunk = net::ReadChunkSize(t.length);
  // The bar starts where the kept bytes end.
  const net::BarPlan plan = net::PlanBar(t.length, t.have, chunk);
  if (o.bar) o.bar->Start(plan.position, plan.high);
  uint32_t reads = plan.firstRead;
  TBytesRate rate = TBytesRate::ForLength(t.length);
  const int64_t total = int64_t(t.length);  // kUnknownLength: -1, as the text shows it
  if (o.bar) o.bar->SetName(display);
  char buffer[kBufferSize];
  for (;;) {
    // The window's messages are served between reads (a hundred times a
    // second), so a close request ends the transfer within moments.
    ServeMessagesIfDue();
    DWORD got = 0;
    const bool ok = wininet::ReadFile(t.request.get(), buffer, chunk, &got) != FALSE;
    if (!ok) {
      *error = display + " --- Error downloading file" + FailureReason();
      return;
    }
    if (got == 0) {
      t.clean = true;
      return;
    }
    t.received += got;
    // A server that sends more than it may is cut off, whatever it announced.
    if (o.maxBytes != 0 && t.received > o.maxBytes) {
      *error = net::TooLargeText(display, o.maxBytes);
      t.tooLarge = true;
      return;
    }
    if (!sink->Write(buffer, got)) {
      *error = display + " --- Error downloading file (" + sink->Error() + ")";
      return;
    }
    if (t.hash) t.hash->Written(t.received);
    if (o.bar) {
      // The rate takes every read; the bar moves once per step of its plan.
      const std::string text = rate.ProgressText(total, int64_t(t.received), got, GetTickCount());
      if (plan.Steps(++reads, t.length != kUnknownLength && t.received >= t.length)) o.bar->Step(text);
    }
    if (IsDownloadAborted()) return;
  }
}

// Ends a transfer: an aborted or short one is no file; a complete one
// becomes the destination.
net::DownloadStatus CommitTransfer(Transfer& t, const std::string& destination, const std::string& display,
                                   std::string* error) {
  if (IsDownloadAborted()) {
    *error = "Download Aborted";
    return net::DownloadStatus::Aborted;
  }
  if (t.clean && t.length != kUnknownLength && t.received != t.length && error->empty()) {
    // The connection ended early: what arrived is not the file.
    *error = net::IncompleteText(display, t.received, t.length);
  }
  if (t.file && !t.file->Finish(0) && error->empty())
    *error = display + " --- Error downloading file (" + t.file->Error() + ")";
  t.file.reset();
  // What a server sent beyond what it may is no part of the file to
  // continue later.
  if (t.tooLarge) DeleteFileA(t.workFile.c_str());
  if (!error->empty() || !t.clean) return net::DownloadStatus::Failed;
  if (!destination.empty()) {
    // Complete: the work file becomes the destination.
    DeleteFileA(destination.c_str());
    if (!MoveFileA(t.workFile.c_str(), destination.c_str())) {
      *error = display + " --- " + LastErrorText(destination);
      return net::DownloadStatus::Failed;
    }
  }
  return net::DownloadStatus::Ok;
}

}  // namespace

net::DownloadStatus HTTP_Download(const std::string& url, const std::string& destination, std::string* data,
                                  const DownloadOptions& o, std::string* error) {
  data->clear();
  error->clear();
  const std::string display = net::DownloadDisplayName(url);
  const int64_t started = TickMs();
  Transfer t;
  // Shown before the first request: a proxy's password dialog then has the
  // product's window behind it, not an empty screen.
  if (reinterpret_cast<uintptr_t>(o.window) > 10) ShowWindow(static_cast<HWND>(o.window), SW_SHOW);
  net::DownloadStatus status = OpenTransfer(t, url, destination, o, display, error);
  if (status == net::DownloadStatus::Ok) {
    // Into memory: never more than a description file can be, nor than the
    // caller expects.
    MemorySink memory(o.maxBytes != 0 && o.maxBytes < kMemoryLimit ? size_t(o.maxBytes) : kMemoryLimit);
    ByteSink* sink = &memory;
    if (!destination.empty()) {
      std::string openError;
      t.file = OpenFileSink(t.workFile, t.have > 0, nullptr, &openError);
      if (!t.file) *error = display + " --- Error downloading file (" + openError + ")";
      sink = t.file.get();
      if (t.file && o.sha256) {
        t.hash.reset(new FollowingHash);
        if (!t.hash->Start(t.workFile)) t.hash.reset();
      }
    }
    if (error->empty()) ReceiveBody(t, sink, o, display, error);
    // The hash of exactly the bytes the work file holds, kept ones included.
    if (o.sha256 && t.hash && error->empty() && !IsDownloadAborted() && !t.hash->Finish(t.received, o.sha256))
      *error = display + " --- the download could not be hashed";
    if (o.sha256 && !t.hash && error->empty() && !destination.empty())
      *error = display + " --- the download could not be hashed";
    t.hash.reset();
    status = CommitTransfer(t, destination, display, error);
    if (destination.empty() && status == net::DownloadStatus::Ok) *data = memory.Take();
  }
  if (!error->empty()) DebugPidLine(" HTTP_DownloadFile_Incremental: " + *error);
  if (status == net::DownloadStatus::Ok)
    DebugLine("DownloadTime: " + IntToStr(TickMs() - started) + " MS, " + UIntToStr(t.received) +
              " bytes, " + display);
  return status;
}

net::DownloadStatus HTTP_DownloadFile_Incremental(void* window, const std::string& url,
                                                  const std::string& destination, const std::string& userName,
                                                  const std::string& password, std::string* data, TProgBar* bar,
                                                  std::string* error) {
  DownloadOptions o;
  o.window = window;
  o.bar = bar;
  o.userName = userName;
  o.password = password;
  return HTTP_Download(url, destination, data, o, error);
}

net::DownloadStatus HTTP_DownloadFile(void* window, const std::string& url, const std::string& destination,
                                      std::string* data, TProgBar* bar, std::string* error) {
  return HTTP_DownloadFile_Incremental(window, url, destination, "", "", data, bar, error);
}

net::DownloadStatus HTTP_DownloadRange(const std::string& url, uint64_t offset, uint64_t length, uint64_t fileSize,
                                       ByteSink* sink, TProgBar* bar, std::string* error) {
  const std::string display = net::DownloadDisplayName(url);
  if (length == 0 || offset + length > fileSize) {
    *error = display + " --- a range outside the file was asked for";
    return net::DownloadStatus::Failed;
  }
  UniqueInternet root(wininet::Open(kAgentDownload));
  if (!root) {
    *error = "Unable to initialize \"WinINet.dll\"";
    return net::DownloadStatus::Failed;
  }
  const std::string header =
      "Range: bytes=" + UIntToStr(offset) + "-" + UIntToStr(offset + length - 1) + "\r\n";
  UniqueInternet request(wininet::OpenUrl(root.get(), net::WithScheme(url), kRequestFlags, header));
  if (!request) {
    *error = OpenFailureText(url, GetLastError(), FailureReason());
    return net::DownloadStatus::Failed;
  }
  uint64_t first = 0, last = 0, total = 0;
  const DWORD status = StatusCode(request.get());
  if (status != 206 ||
      !net::ParseContentRange(HeaderText(request.get(), HTTP_QUERY_CONTENT_RANGE), &first, &last, &total) ||
      first != offset || last != offset + length - 1 || total != fileSize) {
    // A server that ignores the Range answers 200 with the whole file.
    *error = display + " --- the server did not answer the range request (" + IntToStr(status) + ")";
    return net::DownloadStatus::Failed;
  }
  char buffer[kBufferSize];
  uint64_t received = 0;
  while (received < length) {
    ServeMessagesIfDue();
    DWORD got = 0;
    const DWORD want = DWORD(length - received < sizeof buffer ? length - received : sizeof buffer);
    if (!wininet::ReadFile(request.get(), buffer, want, &got) || got == 0) break;
    if (!sink->Write(buffer, got)) {
      *error = display + " --- " + sink->Error();
      return net::DownloadStatus::Failed;
    }
    received += got;
    if (bar) bar->Step(std::string());
    if (IsDownloadAborted()) {
      *error = "Download Aborted";
      return net::DownloadStatus::Aborted;
    }
  }
  if (received != length) {
    *error = net::IncompleteText(display, received, length);
    return net::DownloadStatus::Failed;
  }
  return net::DownloadStatus::Ok;
}

void UnloadWinInet() { wininet::Unload(); }

void DeleteDownloadWorkFiles(const std::string& destination) { DeleteWorkFiles(destination, ""); }

std::string ReadCompanionFile(const std::string& source, bool fromNetwork, uint64_t limit) {
  if (!fromNetwork) {
    if (!pkg::FileExists(source) || FileSizeByName(source) > limit) return std::string();
    return ReadFilePart(source, 0, 0);
  }
  std::string data, error;
  DownloadOptions o;
  o.maxBytes = limit;
  if (HTTP_Download(source, std::string(), &data, o, &error) != net::DownloadStatus::Ok) return std::string();
  return data;
}

