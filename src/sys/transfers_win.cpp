// The flows' transfers on Windows: WinINet through net/http_win.h, with the
// process-wide progress object driving the host's bars.
#include "net/abort.h"
#include "net/http_win.h"
#include "sys/system_win.h"
#include "ui/progress.h"

namespace sys {

WinTransfers gTransfers;

bool WinTransfers::Connected(std::string* why) { return IsInternetConnected(why); }

void WinTransfers::SetAbort(bool on) { SetDownloadAbort(on); }

net::DownloadStatus WinTransfers::Download(const Fetch& fetch, host::Host& bars, std::string* error) {
  std::string none;  // the body goes to the file
  TProgBar bar(bars);
  DownloadOptions o;
  o.window = fetch.shown ? bars.Window() : nullptr;
  o.dialogOwner = fetch.askProxy ? bars.Window() : nullptr;
  o.bar = &bar;
  o.mayResume = fetch.mayResume;
  o.sha256 = fetch.sha256;
  return HTTP_Download(fetch.url, fetch.destination, &none, o, error);
}

void WinTransfers::DiscardWork(const std::string& destination) { DeleteDownloadWorkFiles(destination); }

std::string WinTransfers::ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) {
  return ReadCompanionFile(source, fromNetwork, limit);
}

}  // namespace sys
