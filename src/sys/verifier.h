// Hashes, publisher's signatures and package tokens (the system's
// cryptography), for the setup flows and the auto-update agent. The flows
// work with digests, the agent with their 64 hex digits (the form its
// description binds files by).
#pragma once

#include <string>

#include "package/digest.h"
#include "package/layout.h"
#include "package/signature.h"

class TGFileInfo;

namespace sys {

class Verifier {
 public:
  // The SHA-256 of everything the source holds; false when it cannot be
  // read or hashed.
  virtual bool Sha256(pkg::ByteSource& source, pkg::Digest* digest) = 0;
  // The SHA-256 of bytes in memory, as 64 hex digits; empty when it cannot
  // be computed.
  virtual std::string HashData(const std::string& data) = 0;
  // A file's SHA-256 as 64 hex digits, read once; empty when it cannot be.
  virtual std::string HashFile(const std::string& path) = 0;
  // The check of a signature file's content against a known digest, by
  // the publisher's key (sig::CheckDigest).
  virtual sig::Check CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                                 const std::string& signature) = 0;
  // The same for bytes in memory (sig::CheckData).
  virtual sig::Check CheckData(const std::string& keyText, const std::string& data,
                               const std::string& signature) = 0;
  // The file carries the token of the package `own`: it is an update
  // package of the same product, or (informText) its inform text.
  virtual bool TokenMatches(const TGFileInfo& own, const std::string& path, bool informText) = 0;

 protected:
  ~Verifier() = default;
};


}  // namespace sys
