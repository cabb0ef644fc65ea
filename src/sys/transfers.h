// Files fetched over HTTP (or read from a folder beside a package), as the
// web stub fetches its package and the signature published beside it.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "net/http.h"
#include "package/digest.h"

namespace sys {

// How one file is fetched.
struct Fetch {
  std::string url;
  std::string destination;
  bool shown = false;      // the window is shown while the transfer runs
  bool askProxy = false;   // a proxy's password dialog may be shown
  bool mayResume = false;  // a work file of a broken attempt may be continued
  pkg::Digest* sha256 = nullptr;  // receives the file's SHA-256, computed as it arrives
};

class Transfers {
 public:
  // Whether the system reports an Internet connection; *why the reason
  // when it does not.
  virtual bool Connected(std::string* why) = 0;
  // Turns the abort flag of every transfer on or off.
  virtual void SetAbort(bool on) = 0;
  // Fetches a file into its destination (see net::DownloadStatus) with the
  // host's bars following it; *error says why when it fails.
  virtual net::DownloadStatus Download(const Fetch& fetch, host::Host& bars, std::string* error) = 0;
  // Removes the work files a transfer to destination left behind.
  virtual void DiscardWork(const std::string& destination) = 0;
  // A small file beside another (a signature): read from the folder or
  // fetched from the server; empty when none, or larger than limit.
  virtual std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) = 0;

 protected:
  ~Transfers() = default;
};


}  // namespace sys
