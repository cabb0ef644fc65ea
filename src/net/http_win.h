// HTTP transfer over WinINet: the connection test, the size query and the
// download of one file into a destination file (through a work file that
// is renamed only when complete) or into memory, with progress, rate text,
// abort flag and one error text in plain words.
//
// A transfer is one GET, no retry, unless it continues a broken earlier
// attempt (see HTTP_DownloadFile_Incremental). WinINet follows redirects
// itself and checks a TLS server's certificate against the system's trusted
// roots; nothing here relaxes that check, and a refused certificate is named
// as such in the error text. A response whose status is 400 or above is
// never taken as the file. The error text is empty exactly when the status
// is Ok; every non-empty error is also written to the debug channel.
#pragma once

#include <cstdint>
#include <string>

#include "net/http.h"
#include "package/digest.h"

class TProgBar;
class ByteSink;

// Whether the system reports an Internet connection. When it does not (or
// WinINet cannot be bound), *error, when given, holds the system's reason.
bool IsInternetConnected(std::string* error = nullptr);

// The announced length of url, asked with HEAD (and, from a server that
// does not take HEAD, with a GET of its first byte only: the length is then
// the total of the answer's Content-Range); -1 when the server announces
// none, answers with an error status (400 or above: its length is the error
// page's) or nothing could be opened.
int64_t HTTP_GetFileSize(const std::string& url);

// How a download runs.
struct DownloadOptions {
  void* window = nullptr;   // shown while the transfer runs (a handle above 10)
  TProgBar* bar = nullptr;  // started, named and stepped once per block (may be null)
  // The most bytes the file may have: a larger announced length is refused
  // before anything is read, and the transfer stops once more arrived (the
  // error says so). 0: no limit but that of a transfer into memory.
  uint64_t maxBytes = 0;
  // A work file left by a broken attempt may be continued. Only where no
  // other process could have changed it, or where the file is checked by
  // signature afterwards.
  bool mayResume = true;
  // When given, receives the SHA-256 of the file (a destination's), computed
  // while the bytes arrive: a check afterwards needs no second pass.
  pkg::Digest* sha256 = nullptr;
  // With a user name, the request goes to the URL's host on port 80 with
  // that user name and password.
  std::string userName;
  std::string password;
  // A proxy that asks for a user name and password (407): the system's
  // dialog for it is shown, owned by this window, and the request repeated
  // with what the user entered (Cancel ends the transfer as Aborted). Null:
  // nobody may be asked (a quiet run, a check in the background); the
  // transfer then fails with net::ProxyAuthText. Either way, credentials
  // entered earlier in this process are tried first, once.
  void* dialogOwner = nullptr;
};

// Downloads url. With a destination, the bytes go to destination + "." + N
// (see net::WorkFileName), earlier work files of the destination are
// removed first, and the work file becomes the destination once every byte
// has arrived; *data stays empty. Without one, *data receives the body.
// A work file that is already there with part of the file (an attempt that
// broke off, or was aborted) is continued by a second request with a Range
// header, when the server answers it with exactly the missing tail of the
// same file (net::RangedAnswerContinues); otherwise it is deleted and a
// third, plain request starts over. The bar then starts at the bytes kept.
// A request with a user name always starts over.
// A window handle above 10 is shown while the transfer runs; a progress bar
// (may be null) is started, named and stepped once per block. With a user
// name, the request goes to the URL's host on port 80 with that user name
// and password. The error text names what failed (see net::DownloadStatus).
net::DownloadStatus HTTP_DownloadFile_Incremental(void* window, const std::string& url,
                                                  const std::string& destination, const std::string& userName,
                                                  const std::string& password, std::string* data, TProgBar* bar,
                                                  std::string* error);
// The same without user name and password.
net::DownloadStatus HTTP_DownloadFile(void* window, const std::string& url, const std::string& destination,
                                      std::string* data, TProgBar* bar, std::string* error);
// The download with all its options; the two above call it.
net::DownloadStatus HTTP_Download(const std::string& url, const std::string& destination, std::string* data,
                                  const DownloadOptions& options, std::string* error);

// A small file published beside another (its signature, say): read from
// the folder when fromNetwork is false, else downloaded into memory. Empty
// when there is none, when it is larger than limit bytes, or when the
// transfer failed.
std::string ReadCompanionFile(const std::string& source, bool fromNetwork, uint64_t limit);

// Fetches bytes offset .. offset + length - 1 of the file at url (of
// fileSize bytes) into sink with one Range request: the answer must be 206
// with exactly that Content-Range, and exactly that many bytes. A bar, when
// given, steps once per block. Ok, or Failed with *error saying why.
net::DownloadStatus HTTP_DownloadRange(const std::string& url, uint64_t offset, uint64_t length, uint64_t fileSize,
                                       ByteSink* sink, TProgBar* bar, std::string* error);

// Frees WinINet; the stub window calls it once on its way out.
void UnloadWinInet();

// Removes what transfers to destination left behind (destination + "." +
// digits): a download the user cancelled is not kept for a later attempt.
void DeleteDownloadWorkFiles(const std::string& destination);

