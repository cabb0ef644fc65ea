// Transfers for the flows' and the agent's host tests: a download puts the
// bytes the test served at its url into the fake file system at its
// destination, or into *data (with their digest where one is asked for),
// or ends as the test says; an url that serves nothing answers as a web
// server's 404 page does, and a file larger than the caller's limit fails
// as the transfer code fails it. Differential downloads assemble the
// plan's steps from the kept file and the served bytes. Every call is
// recorded in order; the downloads and ranges also on a timeline the test
// may point `timeline` at. Header-only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../fakes/fake_files.h"
#include "../fakes/fake_verifier.h"
#include "sys/transfers.h"

struct FakeTransfers : sys::Transfers {
  explicit FakeTransfers(FakeFiles& files) : files_(files) {}

  bool connected = true;
  std::string why;                            // the reason when not connected
  net::DownloadStatus status = net::DownloadStatus::Ok;
  std::string error;                          // of a failed download
  std::map<std::string, std::string> served;  // url -> bytes
  std::map<std::string, std::string> companions;  // source -> content
  std::vector<std::string> calls;  // "connected", "abort off", "download <url>", "range <offset>+<length>", ...
  std::vector<sys::Fetch> fetches;
  std::vector<std::string>* timeline = nullptr;
  bool aborted = false;
  bool rangesAnswered = true;  // the server answers Range requests
  std::vector<std::string> sizeQueries;  // urls asked for their size
  // The digest of a file's bytes: a stand-in unless the test needs real
  // hashes (a published release names its files by SHA-256).
  std::function<pkg::Digest(const std::string&)> digestOf = FakeDigestOf;
  // The map of a kept package (as stubpack writes it); none by default.
  std::function<pkg::PackageMap(const std::string&)> mapOf = [](const std::string&) { return pkg::PackageMap(); };

  bool Connected(std::string* reason) override {
    calls.push_back("connected");
    if (!connected) *reason = why;
    return connected;
  }
  void SetAbort(bool on) override { calls.push_back(on ? "abort on" : "abort off"); }
  bool Aborted() override { return aborted; }
  int64_t RemoteSize(const std::string& url) override {
    sizeQueries.push_back(url);
    const auto it = served.find(url);
    return it == served.end() ? -1 : int64_t(it->second.size());
  }
  net::DownloadStatus Download(const sys::Fetch& fetch, host::Host&, std::string* err) override {
    Note("download " + fetch.url);
    fetches.push_back(fetch);
    if (status != net::DownloadStatus::Ok) {
      *err = error;
      return status;
    }
    const auto it = served.find(fetch.url);
    if (it == served.end()) {
      *err = net::ErrorPageText(fetch.url);
      return net::DownloadStatus::ErrorPage;
    }
    const std::string& bytes = it->second;
    if (fetch.maxBytes != 0 && bytes.size() > fetch.maxBytes) {
      *err = net::TooLargeText(net::DownloadDisplayName(fetch.url), fetch.maxBytes);
      return net::DownloadStatus::Failed;
    }
    if (fetch.destination.empty()) *fetch.data = bytes;
    else files_.Put(fetch.destination, bytes);
    if (fetch.sha256) *fetch.sha256 = digestOf(bytes);
    return status;
  }
  void DiscardWork(const std::string& destination) override { calls.push_back("discard " + destination); }
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t) override {
    calls.push_back(std::string(fromNetwork ? "fetch " : "read ") + source);
    const auto it = companions.find(source);
    return it == companions.end() ? std::string() : it->second;
  }

  bool MapOfFile(const std::string& path, pkg::PackageMap* map) override {
    if (!files_.Has(path)) return false;
    *map = mapOf(files_.ReadFile(path, 0));
    return !map->ranges.empty();
  }
  bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url, uint64_t fileSize,
                const std::string& target, host::Host&, pkg::Digest* sha256, std::string* err) override {
    const std::string from = files_.ReadFile(kept, 0);
    std::string out;
    for (const pkg::PlanStep& step : plan.steps) {
      if (!step.fetch) {
        out += from.substr(size_t(step.keptOffset), size_t(step.length));
        continue;
      }
      Note("range " + std::to_string(step.offset) + "+" + std::to_string(step.length));
      const auto it = served.find(url);
      if (it == served.end() || !rangesAnswered || it->second.size() != fileSize) {
        *err = "no range";
        return false;
      }
      out += it->second.substr(size_t(step.offset), size_t(step.length));
    }
    files_.Put(target, out);
    *sha256 = digestOf(out);
    return true;
  }

 private:
  void Note(const std::string& call) {
    calls.push_back(call);
    if (timeline) timeline->push_back(call);
  }
  FakeFiles& files_;
};
