// SHA-256 digests as release files name them: 32 bytes, written as 64
// hexadecimal digits. The hashing itself is the platform's (Windows: CNG,
// the builder: OpenSSL); this part only reads and writes the text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pkg {

constexpr size_t kDigestBytes = 32;
constexpr size_t kDigestHexDigits = 64;
using Digest = std::array<uint8_t, kDigestBytes>;

// The digest's text: 64 lower-case hex digits.
std::string DigestText(const Digest& digest);
// Reads exactly 64 hex digits of either case, nothing before or after.
bool ParseDigestText(const std::string& text, Digest* out);
// The same, only in the canonical lower-case form DigestText writes.
bool ParseCanonicalDigestText(const std::string& text, Digest* out);

}  // namespace pkg
