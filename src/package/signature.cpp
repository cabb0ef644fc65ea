#include "package/signature.h"

#include "util/text.h"

namespace sig {

namespace {

// Decodes exactly 2 * n hex digits at text into out.
bool DecodeHex(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() < 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int hi = HexDigitValue(uint8_t(text[2 * i])), lo = HexDigitValue(uint8_t(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

std::string EncodeHex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

bool ParsePublicKey(const std::string& text, PublicKey* out) {
  return text.size() == kHexDigits && DecodeHex(text, out->data(), kKeyBytes);
}

std::string PublicKeyText(const PublicKey& key) { return EncodeHex(key.data(), key.size()); }

bool ParseSignatureFile(const std::string& content, Signature* out) {
  if (content.size() < kHexDigits || content.size() > kMaxSignatureFile) return false;
  for (size_t i = kHexDigits; i < content.size(); ++i) {
    const char c = content[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return DecodeHex(content, out->data(), kSignatureBytes);
}

std::string SignatureFileText(const Signature& signature) {
  return EncodeHex(signature.data(), signature.size()) + "\r\n";
}

std::string SignatureNameOf(const std::string& fileOrUrl) { return fileOrUrl + ".sig"; }

}  // namespace sig

namespace sig {

std::string CheckText(Check check) {
  switch (check) {
    case Check::Good: return "signature good";
    case Check::Missing: return "no signature file";
    case Check::NotSignature: return "the signature file holds no signature";
    case Check::BadKey: return "the package's public key is not usable";
    case Check::Mismatch: return "the signature does not match (the file was changed, or another key signed it)";
    case Check::Unreadable: return "the file cannot be read";
    case Check::Unavailable: return "the system cannot check ECDSA P-256 signatures";
  }
  return "unknown";
}

}  // namespace sig
