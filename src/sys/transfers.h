// Files fetched over HTTP (or read from a folder beside a package), as the
// web stub fetches its package and the signature published beside it, and
// the agent its descriptions, releases and their differential assembly.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "net/http.h"
#include "package/digest.h"
#include "package/map.h"

namespace sys {

// How one file is fetched.
struct Fetch {
  std::string url;
  std::string destination;        // empty: the body goes to *data
  std::string* data = nullptr;    // receives the body when there is no destination
  bool shown = false;             // the window is shown while the transfer runs
  bool askProxy = false;          // a proxy's password dialog may be shown
  bool progress = true;           // the host's bars follow the transfer
  bool mayResume = false;         // a work file of a broken attempt may be continued
  uint64_t maxBytes = 0;          // the most the file may have; 0: no limit of the caller's
  pkg::Digest* sha256 = nullptr;  // receives the file's SHA-256, computed as it arrives
};

class Transfers {
 public:
  // Whether the system reports an Internet connection; *why the reason
  // when it does not.
  virtual bool Connected(std::string* why) = 0;
  // Turns the abort flag of every transfer on or off.
  virtual void SetAbort(bool on) = 0;
  // Whether a transfer was aborted since the flag was last turned off.
  virtual bool Aborted() = 0;
  // The announced length of url (asked without fetching the body); -1 when
  // none.
  virtual int64_t RemoteSize(const std::string& url) = 0;
  // Fetches a file (see Fetch and net::DownloadStatus), the host's bars
  // following it where asked; *error says why when it fails.
  virtual net::DownloadStatus Download(const Fetch& fetch, host::Host& bars, std::string* error) = 0;
  // Removes the work files a transfer to destination left behind.
  virtual void DiscardWork(const std::string& destination) = 0;
  // A small file beside another (a signature): read from the folder or
  // fetched from the server; empty when none, or larger than limit.
  virtual std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) = 0;

  // ---- differential downloads
  // The map of a kept package file (its ranges hashed; fileSha256 is left
  // zero); false when it is no package.
  virtual bool MapOfFile(const std::string& path, pkg::PackageMap* map) = 0;
  // Writes the file `target` anew by the plan: copied steps from `kept`,
  // fetched steps from `url` with Range requests (each must answer 206 with
  // exactly the asked range of a file of `fileSize` bytes), the host's bars
  // following the fetched bytes. *sha256 gets the result's hash; false (and
  // *error) on any failure, with nothing left.
  virtual bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url,
                        uint64_t fileSize, const std::string& target, host::Host& bars, pkg::Digest* sha256,
                        std::string* error) = 0;

 protected:
  ~Transfers() = default;
};


}  // namespace sys
