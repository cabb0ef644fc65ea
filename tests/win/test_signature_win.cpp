// The signature check with the system's CNG: a signature made by stubpack
// (OpenSSL) over a small .info text, checked in memory and from a file,
// and every way a check must fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "package/signature.h"

namespace {

const char kKey[] =
    "88CC675C77CA61A9A537A9EFD48F98E43F0C03C4E9F54F2A9AC340B7F0FE5998"
    "957E9B93B0914D73A318B51ACE5EA0F46168DA3B1BA2F935054DA28793BBEABE";
const char kData[] = "[NewSetup]\r\nVersionNew=2\r\n";
const char kSignature[] =
    "B536DBFC4E883E26FE6C4E64708B64E81036F5C394CD5DCC151740BABE8D80AA"
    "5B8AD6160C1E1AFE87B8FAFB41CBEF6A5E2800DDA8C3BA3B96BC172D49695A19\r\n";

std::string Flipped(std::string s, size_t at) {
  s[at] = char(s[at] ^ 1);
  return s;
}

}  // namespace

TEST(SignatureCheck, AGoodSignaturePassesAndEveryChangeFails) {
  const std::string data = kData, signature = kSignature, key = kKey;
  EXPECT_EQ(sig::CheckData(key, data, signature), sig::Check::Good);
  const struct {
    std::string key, data, signature;
    sig::Check expected;
  } cases[] = {
      {key, Flipped(data, 5), signature, sig::Check::Mismatch},
      {key, data + " ", signature, sig::Check::Mismatch},
      {key, data, Flipped(signature, 10), sig::Check::Mismatch},   // r changed
      {key, data, Flipped(signature, 100), sig::Check::Mismatch},  // s changed
      {key, data, signature.substr(64, 64) + signature.substr(0, 64), sig::Check::Mismatch},
      {key.substr(0, 126), data, signature, sig::Check::BadKey},
      {key, data, "", sig::Check::Missing},
      {key, data, "<html>404</html>", sig::Check::NotSignature},
  };
  for (const auto& c : cases) EXPECT_EQ(sig::CheckData(c.key, c.data, c.signature), c.expected) << c.signature;
  // A key that is no point of the curve: Windows refuses to import it, Wine
  // imports it and no signature matches. Either way nothing passes.
  const sig::Check offCurve = sig::CheckData(Flipped(key, 3), data, signature);
  EXPECT_TRUE(offCurve == sig::Check::BadKey || offCurve == sig::Check::Mismatch) << int(offCurve);
}

TEST(SignatureCheck, AFileIsCheckedWholeAndAMissingFileIsUnreadable) {
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "stub-signature-test.info";
  auto write = [&](const std::string& data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, data.data(), DWORD(data.size()), &wrote, nullptr);
    CloseHandle(h);
  };
  write(kData);
  EXPECT_EQ(sig::CheckFile(kKey, path, kSignature), sig::Check::Good);
  write(std::string(kData) + "X");
  EXPECT_EQ(sig::CheckFile(kKey, path, kSignature), sig::Check::Mismatch);
  DeleteFileA(path.c_str());
  EXPECT_EQ(sig::CheckFile(kKey, path, kSignature), sig::Check::Unreadable);
}
