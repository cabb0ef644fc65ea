// Hashes and publisher's signatures (the system's cryptography).
#pragma once

#include <string>

#include "package/digest.h"
#include "package/layout.h"
#include "package/signature.h"

namespace sys {

class Verifier {
 public:
  // The SHA-256 of everything the source holds; false when it cannot be
  // read or hashed.
  virtual bool Sha256(pkg::ByteSource& source, pkg::Digest* digest) = 0;
  // The check of a signature file's content against a known digest, by
  // the publisher's key (sig::CheckDigest).
  virtual sig::Check CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                                 const std::string& signature) = 0;

 protected:
  ~Verifier() = default;
};


}  // namespace sys
