// Signed releases: the publisher's public key stored in a package, and the
// detached signature files (".sig") published beside each release file.
//
// The key is an ECDSA P-256 public key written as 128 hexadecimal digits:
// the point's X then Y coordinate, 32 bytes each, big-endian. The signature
// of a file is ECDSA P-256 over the SHA-256 of the whole file, written as
// 128 hexadecimal digits: r then s, 32 bytes each, big-endian, optionally
// followed by white space (a line end). Text survives every way a publisher
// may copy it to a server; anything else in a .sig file is no signature.
//
// This part only reads and writes the texts; the check itself is the
// platform's (Windows: CNG, the builder: OpenSSL).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/digest.h"
#include "package/layout.h"

namespace sig {

constexpr size_t kKeyBytes = 64;        // X || Y
constexpr size_t kSignatureBytes = 64;  // r || s
constexpr size_t kHexDigits = 128;
// A .sig file is 128 digits and a line end; a larger download is not one
// and is not read further.
constexpr size_t kMaxSignatureFile = 1024;

using PublicKey = std::array<uint8_t, kKeyBytes>;
using Signature = std::array<uint8_t, kSignatureBytes>;

// Reads 128 hex digits (either case), nothing else around them.
bool ParsePublicKey(const std::string& text, PublicKey* out);
// The key's text: 128 upper-case hex digits.
std::string PublicKeyText(const PublicKey& key);

// Reads a .sig file's content: 128 hex digits, then only spaces, tabs, CR
// or LF. Anything else (binary, a web page, a short or long text) fails.
bool ParseSignatureFile(const std::string& content, Signature* out);
// The content of a .sig file: 128 upper-case hex digits and a line end.
std::string SignatureFileText(const Signature& signature);

// Where a file's signature is published: the same place and name + ".sig"
// (a URL or a path alike).
std::string SignatureNameOf(const std::string& fileOrUrl);

}  // namespace sig

namespace sig {

// How a signature check ended.
enum class Check {
  Good,         // the file is signed by the key
  Missing,      // no signature file could be fetched
  NotSignature, // the signature file is no signature (see ParseSignatureFile)
  BadKey,       // the stored public key is no usable P-256 key
  Mismatch,     // the file was changed, or another key signed it
  Unreadable,   // the file itself cannot be read
  Unavailable,  // the system offers no ECDSA P-256 check
};

// The outcome in words, for the trace log and the debug channel.
std::string CheckText(Check check);

// The checks themselves (Windows: CNG, from the system folder). `data` is
// the signed bytes in memory; `path` names a file whose whole content was
// signed; `signatureContent` is the .sig file as fetched.
Check CheckData(const std::string& keyText, const std::string& data, const std::string& signatureContent);
Check CheckFile(const std::string& keyText, const std::string& path, const std::string& signatureContent);
// The check of a file whose SHA-256 is already known (computed while it
// arrived): no second pass over the file.
Check CheckDigest(const std::string& keyText, const pkg::Digest& digest, const std::string& signatureContent);

// SHA-256 with the system's CNG, fed piece by piece; Finish gives the
// digest (false when the system offers no SHA-256).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  bool Add(const void* data, size_t n);
  bool Finish(pkg::Digest* digest);

 private:
  void* impl_;
};

// The SHA-256 of a whole file, read once (the window stays answered);
// false when it cannot be read or hashed.
bool Sha256OfFile(const std::string& path, pkg::Digest* digest);
// The same through an open source (a file held against writers).
bool Sha256OfSource(pkg::ByteSource& source, pkg::Digest* digest);

}  // namespace sig
