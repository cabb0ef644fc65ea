// Transfers for the flows' host tests: a download puts the bytes the test
// set into the fake file system at its destination (and their stand-in
// digest where one is asked for), or ends as the test says. Every call is
// recorded in order. Header-only.
#pragma once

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
  std::vector<std::string> calls;             // "connected", "abort off", "download <url>", "discard <dest>"
  std::vector<sys::Fetch> fetches;

  bool Connected(std::string* reason) override {
    calls.push_back("connected");
    if (!connected) *reason = why;
    return connected;
  }
  void SetAbort(bool on) override { calls.push_back(on ? "abort on" : "abort off"); }
  net::DownloadStatus Download(const sys::Fetch& fetch, host::Host&, std::string* err) override {
    calls.push_back("download " + fetch.url);
    fetches.push_back(fetch);
    if (status != net::DownloadStatus::Ok) {
      *err = error;
      return status;
    }
    const std::string bytes = served[fetch.url];
    files_.Put(fetch.destination, bytes);
    if (fetch.sha256) *fetch.sha256 = FakeDigestOf(bytes);
    return status;
  }
  void DiscardWork(const std::string& destination) override { calls.push_back("discard " + destination); }
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t) override {
    calls.push_back(std::string(fromNetwork ? "fetch " : "read ") + source);
    const auto it = companions.find(source);
    return it == companions.end() ? std::string() : it->second;
  }

 private:
  FakeFiles& files_;
};
