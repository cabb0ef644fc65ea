// The verifier on Windows: CNG through package/signature_win.cpp, and the
// tokens of package/reader.cpp.
#include "package/reader.h"
#include "sys/system_win.h"

namespace sys {

WinVerifier gVerifier;

bool WinVerifier::Sha256(pkg::ByteSource& source, pkg::Digest* digest) { return sig::Sha256OfSource(source, digest); }

std::string WinVerifier::HashData(const std::string& data) {
  sig::Sha256Stream hash;
  pkg::Digest d;
  return hash.Add(data.data(), data.size()) && hash.Finish(&d) ? pkg::DigestText(d) : std::string();
}

std::string WinVerifier::HashFile(const std::string& path) {
  pkg::Digest d;
  return sig::Sha256OfFile(path, &d) ? pkg::DigestText(d) : std::string();
}

sig::Check WinVerifier::CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                                    const std::string& signature) {
  return sig::CheckDigest(keyText, digest, signature);
}

sig::Check WinVerifier::CheckData(const std::string& keyText, const std::string& data, const std::string& signature) {
  return sig::CheckData(keyText, data, signature);
}

bool WinVerifier::TokenMatches(const TGFileInfo& own, const std::string& path, bool informText) {
  return informText ? own.InformTokenMatches(path) : own.UpdatePackageTokenMatches(path);
}

}  // namespace sys
