// The flows' transfers on Windows: WinINet through net/http_win.h, with the
// process-wide progress object driving the host's bars; the differential
// assembly of a package from a kept one and the ranges that changed.
#include "env/files.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/map.h"
#include "package/reader.h"
#include "package/signature.h"
#include "sys/system_win.h"
#include "ui/progress.h"
#include "util/byte_sink.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace sys {

WinTransfers gTransfers;

bool WinTransfers::Connected(std::string* why) { return IsInternetConnected(why); }

void WinTransfers::SetAbort(bool on) { SetDownloadAbort(on); }

bool WinTransfers::Aborted() { return IsDownloadAborted(); }

int64_t WinTransfers::RemoteSize(const std::string& url) { return HTTP_GetFileSize(url); }

net::DownloadStatus WinTransfers::Download(const Fetch& fetch, host::Host& bars, std::string* error) {
  std::string none;  // the body goes to the file
  TProgBar bar(bars);
  DownloadOptions o;
  o.window = fetch.shown ? bars.Window() : nullptr;
  o.dialogOwner = fetch.askProxy ? bars.Window() : nullptr;
  o.bar = fetch.progress ? &bar : nullptr;
  o.maxBytes = fetch.maxBytes;
  o.mayResume = fetch.mayResume;
  o.sha256 = fetch.sha256;
  return HTTP_Download(fetch.url, fetch.destination, fetch.data ? fetch.data : &none, o, error);
}

void WinTransfers::DiscardWork(const std::string& destination) { DeleteDownloadWorkFiles(destination); }

std::string WinTransfers::ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) {
  return ReadCompanionFile(source, fromNetwork, limit);
}

bool WinTransfers::MapOfFile(const std::string& path, pkg::PackageMap* map) {
  std::unique_ptr<pkg::ByteSource> file = pkg::OpenFileSource(path);
  if (!file || pkg::MapLayout(*file, &map->ranges)) return false;
  map->fileSize = file->Size();
  // Only the ranges are hashed: the plan matches ranges, and the
  // assembled result is checked against the published file's hash. A
  // whole-file hash too would hash every byte of the kept package twice.
  std::string buffer(1u << 16, '\0');
  for (pkg::MapRange& r : map->ranges) {
    sig::Sha256Stream range;
    for (uint64_t at = r.offset; at < r.offset + r.length;) {
      ServeMessagesIfDue();
      const size_t want = size_t(r.offset + r.length - at < buffer.size() ? r.offset + r.length - at : buffer.size());
      if (!file->ReadExact(at, &buffer[0], want) || !range.Add(buffer.data(), want)) return false;
      at += want;
    }
    if (!range.Finish(&r.sha256)) return false;
  }
  return true;
}

bool WinTransfers::Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url,
                            uint64_t fileSize, const std::string& target, host::Host& bars, pkg::Digest* sha256,
                            std::string* error) {
  std::unique_ptr<pkg::ByteSource> from = pkg::OpenFileSource(kept);
  bool existed = false;
  std::unique_ptr<FileSink> file = OpenFileSink(target, false, &existed, error);
  if (!from || !file) {
    if (error->empty()) *error = LastErrorText(kept);
    return false;
  }
  // Every byte written is hashed on its way to the file.
  struct HashingSink final : ByteSink {
    HashingSink(ByteSink& to) : to_(to) {}
    sig::Sha256Stream hash;
    bool Put(const void* data, size_t n, std::string* why) override {
      if (!to_.Write(data, n)) {
        *why = to_.Error();
        return false;
      }
      Count(n);
      return hash.Add(data, n);
    }
    ByteSink& to_;
  } sink(*file);
  // The bars follow the bytes fetched, not those copied.
  TProgBar bar(bars);
  bar.Start(0, int(plan.fetchedBytes / 8192 + 1));
  std::string buffer(1u << 16, '\0');
  bool ok = true;
  for (const pkg::PlanStep& step : plan.steps) {
    if (step.fetch) {
      ok = HTTP_DownloadRange(url, step.offset, step.length, fileSize, &sink, &bar, error) == net::DownloadStatus::Ok;
    } else {
      for (uint64_t at = 0; ok && at < step.length;) {
        ServeMessagesIfDue();
        const size_t want = size_t(step.length - at < buffer.size() ? step.length - at : buffer.size());
        ok = from->ReadExact(step.keptOffset + at, &buffer[0], want) && sink.Write(buffer.data(), want);
        at += want;
      }
      if (!ok && error->empty()) *error = kept + " --- " + (sink.Error().empty() ? "read failed" : sink.Error());
    }
    if (!ok) break;
  }
  ok = ok && file->Finish(0) && sink.hash.Finish(sha256);
  file.reset();
  if (!ok) {
    if (error->empty()) *error = target + " --- could not be written";
    gFiles.DeleteEvenReadOnly(target);
    return false;
  }
  return true;
}

}  // namespace sys
