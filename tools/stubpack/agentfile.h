// The agent file a publisher signs: the agent copy a package's build gives
// (package/layout.h, BuildAgentCopy), made to stand on its own so that an
// Authenticode signature survives on it and the package can carry it as a
// record.
//
// It differs from the copy the stub writes in two ways:
//   - bytes 248..255 hold its own length, not 0, so that the stub finds its
//     trailer there and not at the end of the certificate table a signing
//     tool appends;
//   - the trailer fields that follow from the package's records rather than
//     from the agent's settings are fixed: record count 0, checksum 1234
//     (off), an empty space table, and neither the "continues" nor the
//     "signed agent" option bit. Adding the signed agent to the package thus
//     changes nothing in it. An agent reads none of them: it reads the
//     magic, the trailer length, the package start, the header-block count,
//     its option bits (agent trace; relaunch, when run under another name)
//     and the agent byte, which all stay as the build writes them.
#pragma once

#include <cstdint>
#include <string>

#include "package/layout.h"

namespace stubpack {

// Sets the record-dependent fields of a 74-byte agent trailer to their fixed
// values (see above).
void NormalizeAgentTrailer(uint8_t trailer[pkg::kTrailerSize]);

// The agent file of a package whose first part starts with imageAndHeaders
// (the stub image and the header blocks) and ends with `trailer`.
std::string MakeAgentFile(const std::string& imageAndHeaders, const pkg::Trailer& trailer);

// Where a PE file's code signature lies: its security directory (a file
// offset and a size; both 0 when the file is not signed) and the header
// fields a signing tool changes (the optional header's checksum and the
// security directory entry itself).
struct PeSignature {
  uint32_t tableOffset = 0;
  uint32_t tableSize = 0;
  uint32_t checksumAt = 0;  // file offset of the 4-byte checksum field
  uint32_t entryAt = 0;     // file offset of the 8-byte security directory entry
};

// False (and *why) when `file` is no PE executable. One whose optional
// header holds no security directory entry carries no signature (all
// fields 0).
bool ReadPeSignature(const std::string& file, PeSignature* out, std::string* why);

// Checks a signed agent file against the agent file this build writes
// (`expected`): the bytes before its certificate table (after at most 7
// zero bytes of alignment) must be exactly `expected`, the header fields a
// signing tool changes aside, and the table must lie inside the file. An
// unsigned file must be `expected` itself. Returns an empty text when it
// matches, else what differs, in words for the publisher. *isSigned says
// whether the file carries a certificate table.
std::string CompareSignedAgent(const std::string& expected, const std::string& file, bool* isSigned);

}  // namespace stubpack
