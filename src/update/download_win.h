// The agent's one way to fetch a file: the .info file of a check (kind 1),
// the update package (kind 2) or the inform file (kind 3). A local or
// network folder is tried first, then the web address (never in test mode,
// where the test source stands in for the base). The file ends up in the
// agent folder; packages and inform files must carry the product's token.
#pragma once

#include <string>

namespace update {

enum DownloadKind : int { kInfoFile = 1, kUpdatePackage = 2, kInformFile = 3 };

// Fetches name (reduced to its file name; for kinds 2 and 3 a name that is
// then no plain file name fails) from base into the agent folder. True when
// the file arrived (and, for kinds 2 and 3, carries this product's token).
// *error holds the transfer's error text, empty when nothing failed or
// nothing could be tried. Failures are shown only as the .info file's
// confirmation flag says; a token mismatch always is.
bool DownloadFileAU(const std::string& base, const std::string& name, int kind, std::string* error);

// Whether the check running now is an on-demand one (check mode 1): the
// download is then shown in the stub window. Set by the check cycle.
void SetOnDemandCheck(bool onDemand);
bool OnDemandCheck();

}  // namespace update
