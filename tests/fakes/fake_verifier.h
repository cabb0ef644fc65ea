// Hashes, signature and token checks for the host tests. The digest is a
// stand-in (not SHA-256: the host has no CNG), the same function the fake
// transfers use for what arrives, so that a file changed after its
// transfer hashes differently; the signature checks answer what the test
// sets and record what they were asked. Files are read from the fake file
// system the test gives (none: every file is unreadable); a file carries
// the product's token when its bytes hold `token`. Header-only.
#pragma once

#include <string>
#include <vector>

#include "package/signature.h"
#include "sys/files.h"
#include "sys/verifier.h"

// A stand-in digest of bytes: every byte mixed into all 32 places.
inline pkg::Digest FakeDigestOf(const std::string& bytes) {
  pkg::Digest d{};
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h = (h ^ c) * 16777619u;
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(d[i] * 31 + (h >> (i % 4 * 8)) + i);
  }
  return d;
}

struct FakeVerifier : sys::Verifier {
  sig::Check check = sig::Check::Good;
  bool unreadable = false;
  sys::Files* files = nullptr;
  std::string token = "TOKEN";
  struct Asked {
    std::string key;
    pkg::Digest digest;
    std::string signature;
  };
  std::vector<Asked> asked;

  bool Sha256(pkg::ByteSource& source, pkg::Digest* digest) override {
    if (unreadable) return false;
    std::string bytes(size_t(source.Size()), '\0');
    if (!bytes.empty() && source.ReadAt(0, &bytes[0], bytes.size()) != bytes.size()) return false;
    *digest = FakeDigestOf(bytes);
    return true;
  }
  sig::Check CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                         const std::string& signature) override {
    asked.push_back({keyText, digest, signature});
    return check;
  }
  sig::Check CheckData(const std::string& keyText, const std::string& data, const std::string& signature) override {
    return CheckDigest(keyText, FakeDigestOf(data), signature);
  }
  std::string HashData(const std::string& data) override { return pkg::DigestText(FakeDigestOf(data)); }
  std::string HashFile(const std::string& path) override {
    if (unreadable || !files || !files->Exists(path)) return std::string();
    return HashData(files->ReadFile(path, 0));
  }
  bool TokenMatches(const TGFileInfo&, const std::string& path, bool) override {
    return files && files->Exists(path) && files->ReadFile(path, 0).find(token) != std::string::npos;
  }
};
