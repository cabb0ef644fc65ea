#include "package/digest.h"

#include "util/text.h"

namespace pkg {

std::string DigestText(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kDigestHexDigits);
  for (uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool ParseDigestText(const std::string& text, Digest* out) {
  if (text.size() != kDigestHexDigits) return false;
  Digest d;
  for (size_t i = 0; i < kDigestBytes; ++i) {
    const int hi = HexDigitValue(uint8_t(text[2 * i])), lo = HexDigitValue(uint8_t(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return false;
    d[i] = uint8_t(hi << 4 | lo);
  }
  *out = d;
  return true;
}

bool ParseCanonicalDigestText(const std::string& text, Digest* out) {
  for (char c : text)
    if (c >= 'A' && c <= 'F') return false;
  return ParseDigestText(text, out);
}

}  // namespace pkg
