// `stubpack check-release`: checks a release folder the way an agent with
// the publisher's key will meet it, before it is uploaded: the .info file's
// signature and expiry, and for the update package or inform file it names
// the presence, exact size, SHA-256 against the bound hash and signature,
// and the update package's map when one is bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

struct ReleaseRow {
  std::string file;    // the file the check is about
  std::string check;   // "signature", "expiry", "size", ...
  bool failed = false;
  bool done = true;    // false: nothing to check (shown as "-")
  bool warning = false;  // passed, but worth a look (shown as "warn")
  std::string detail;
};

struct ReleaseReport {
  std::string infoPath;
  std::vector<ReleaseRow> rows;
  int Failures() const;
};

// Checks the release whose .info file is `target`, or the only .info file
// in the folder `target`; the files it names are looked for beside it.
// keyText is the public key (128 hex digits); now is the UTC time in
// seconds since 1970 for the expiry. Returns false (with *error) only when
// there is nothing to check: no .info file, or more than one in a folder.
bool CheckRelease(const std::string& keyText, const std::string& target, int64_t now, ReleaseReport* report,
                  std::string* error);

// The report as a table, with a last line giving the verdict.
std::string ReleaseTable(const ReleaseReport& report);

}  // namespace stubpack
