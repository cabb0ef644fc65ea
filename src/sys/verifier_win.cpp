// The flows' verifier on Windows: CNG through package/signature_win.cpp.
#include "sys/system_win.h"

namespace sys {

WinVerifier gVerifier;

bool WinVerifier::Sha256(pkg::ByteSource& source, pkg::Digest* digest) { return sig::Sha256OfSource(source, digest); }

sig::Check WinVerifier::CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                                    const std::string& signature) {
  return sig::CheckDigest(keyText, digest, signature);
}

}  // namespace sys
