// Signed releases: the texts of keys and signatures, the sixth field of the
// header blocks, and stubpack's keys, signatures and checks, with the
// signature format proved against signatures the openssl command line makes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "commands.h"
#include "package/layout.h"
#include "package/signature.h"
#include "signing.h"
#include "test_stubpack_util.h"
#include "util/sub.h"

using sptest::GetFile;
using sptest::PutFile;
using sptest::TempDir;

namespace {

const std::string kKey =
    "88CC675C77CA61A9A537A9EFD48F98E43F0C03C4E9F54F2A9AC340B7F0FE5998"
    "957E9B93B0914D73A318B51ACE5EA0F46168DA3B1BA2F935054DA28793BBEABE";

int Stubpack(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
  std::string o, e;
  const int rc = stubpack::RunStubpack(args, &o, &e);
  if (out) *out = o;
  if (err) *err = e;
  return rc;
}

}  // namespace

TEST(SignatureText, KeysAreExactly128HexDigits) {
  std::string lower = kKey;
  for (char& c : lower) c = char(tolower(c));
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {kKey, true},
      {lower, true},
      {kKey.substr(1), false},
      {kKey + "0", false},
      {" " + kKey.substr(1), false},
      {kKey.substr(0, 127) + "G", false},
      {kKey + "\n", false},  // the package stores the digits alone
      {"", false},
  };
  for (const auto& c : cases) {
    sig::PublicKey key{};
    EXPECT_EQ(sig::ParsePublicKey(c.text, &key), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(sig::PublicKeyText(key), kKey);
    }
  }
}

TEST(SignatureText, SignatureFilesAreHexDigitsWithOptionalWhiteSpaceAfter) {
  sig::Signature s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 7 + 1);
  const std::string text = sig::SignatureFileText(s);
  EXPECT_EQ(text.size(), 130u);
  const std::string digits = text.substr(0, 128);
  const struct {
    std::string content;
    bool ok;
  } cases[] = {
      {text, true},
      {digits, true},
      {digits + "\n", true},
      {digits + " \t\r\n\r\n", true},
      {"\n" + digits, false},
      {digits.substr(0, 126), false},
      {digits + "00", false},
      {digits + "\nsecond line", false},
      {std::string(reinterpret_cast<const char*>(s.data()), s.size()), false},  // binary r || s
      {"<html><head><title>404 Not Found</title></head></html>", false},
      {digits + std::string(sig::kMaxSignatureFile, ' '), false},
  };
  for (const auto& c : cases) {
    sig::Signature parsed{};
    EXPECT_EQ(sig::ParseSignatureFile(c.content, &parsed), c.ok) << c.content.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(parsed, s);
    }
  }
  EXPECT_EQ(sig::SignatureNameOf("http://h/u/Demo.info"), "http://h/u/Demo.info.sig");
}

TEST(SignatureText, TheKeyIsAnOptionalSixthFieldOfBothBlocks) {
  pkg::ConfigBlock c;
  c.updateUrl = "http://h/u";
  c.infoFile = "P.info";
  c.agentName = "A.exe";
  c.token = "tok";
  c.hidden = "0";
  std::string text;
  ASSERT_EQ(c.Write(&text), -1);
  EXPECT_EQ(text, "|http://h/u|P.info|A.exe|tok|0|") << "without a key the block is the five fields";
  c.publicKey = kKey;
  ASSERT_EQ(c.Write(&text), -1);
  EXPECT_EQ(text, "|http://h/u|P.info|A.exe|tok|0|" + kKey + "|");
  EXPECT_EQ(pkg::ConfigBlock::Parse(text).publicKey, kKey);
  EXPECT_EQ(pkg::ConfigBlock::Parse(text).hidden, "0");
  EXPECT_EQ(pkg::ConfigBlock::Parse("|http://h/u|P.info|A.exe|tok|0|").publicKey, "");

  pkg::DownloadBlock d;
  d.url = "http://h/dl";
  d.fileName = "real.exe";
  d.sizeText = "12";
  ASSERT_EQ(d.Write(&text), -1);
  EXPECT_EQ(SUB::Count(text), 5);
  d.publicKey = kKey;
  ASSERT_EQ(d.Write(&text), -1);
  EXPECT_EQ(pkg::DownloadBlock::Parse(text).publicKey, kKey);
  EXPECT_EQ(pkg::DownloadBlock::Parse(text).sizeText, "12");
}

TEST(StubpackSigning, KeysSignAndCheckAndAreNeverReplaced) {
  TempDir dir;
  std::string out, err;
  ASSERT_EQ(Stubpack({"key", "new", dir / "pub"}, &out, &err), 0) << err;
  struct stat st {};
  ASSERT_EQ(stat((dir / "pub.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's only";
  const std::string pub = GetFile(dir / "pub.pub");
  EXPECT_NE(out.find("public key " + pub.substr(0, 128)), std::string::npos) << out;
  const std::string before = GetFile(dir / "pub.key");
  EXPECT_EQ(Stubpack({"key", "new", dir / "pub"}, &out, &err), 1);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(GetFile(dir / "pub.key"), before);
  ASSERT_EQ(Stubpack({"key", "new", dir / "other"}), 0);

  std::string release(300000, '\0');
  for (size_t i = 0; i < release.size(); ++i) release[i] = char(i * 31 % 251);
  PutFile(dir / "Update.exe", release);
  ASSERT_EQ(Stubpack({"sign", dir / "Update.exe", "--key", dir / "pub.key"}, &out, &err), 0) << err;
  sig::Signature s{};
  ASSERT_TRUE(sig::ParseSignatureFile(GetFile(dir / "Update.exe.sig"), &s));
  // The public key is found in the .pub file, the private key, or as text.
  for (const std::string& key : {dir / "pub.pub", dir / "pub.key", pub.substr(0, 128)})
    EXPECT_EQ(Stubpack({"verify-signature", dir / "Update.exe", "--key", key}, &out, &err), 0) << key << err;

  // Another key, a changed byte, a signature of another file: refused.
  EXPECT_EQ(Stubpack({"verify-signature", dir / "Update.exe", "--key", dir / "other.pub"}, &out, &err), 1);
  EXPECT_NE(err.find("is not signed by this key"), std::string::npos) << err;
  std::string changed = release;
  changed[150000] ^= 1;
  PutFile(dir / "Update.exe", changed);
  EXPECT_EQ(Stubpack({"verify-signature", dir / "Update.exe", "--key", dir / "pub.pub"}), 1);
  PutFile(dir / "Update.exe", release);
  PutFile(dir / "Other.exe", "other");
  ASSERT_EQ(Stubpack({"sign", dir / "Other.exe", "--key", dir / "pub.key"}), 0);
  EXPECT_EQ(Stubpack({"verify-signature", dir / "Update.exe", "--key", dir / "pub.pub", "--sig",
                      dir / "Other.exe.sig"}),
            1);
  EXPECT_EQ(Stubpack({"verify-signature", dir / "Update.exe", "--key", dir / "pub.pub"}), 0);

  // A public key is no private key: it cannot sign.
  EXPECT_EQ(Stubpack({"sign", dir / "Update.exe", "--key", dir / "pub.pub"}, &out, &err), 1);
  EXPECT_EQ(Stubpack({"sign", dir / "Update.exe"}, &out, &err), 2);
}

TEST(StubpackSigning, KeysOffTheCurveOrOfAnotherKindAreRefused) {
  TempDir dir;
  std::string text, error;
  EXPECT_FALSE(stubpack::ReadPublicKey(std::string(128, '0'), &text, &error));
  EXPECT_NE(error.find("not a point of the P-256 curve"), std::string::npos) << error;
  std::string bent = kKey;
  bent[127] = bent[127] == '0' ? '1' : '0';
  EXPECT_FALSE(stubpack::ReadPublicKey(bent, &text, &error));
  EXPECT_TRUE(stubpack::ReadPublicKey(kKey, &text, &error)) << error;

  ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + dir / "ed.pem" + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("openssl ecparam -name secp384r1 -genkey -noout -out " + dir / "p384.pem").c_str()), 0);
  for (const std::string& path : {dir / "ed.pem", dir / "p384.pem"}) {
    EXPECT_FALSE(stubpack::ReadPublicKey(path, &text, &error)) << path;
    EXPECT_NE(error.find("not an ECDSA P-256 key"), std::string::npos) << error;
  }
  PutFile(dir / "junk.pub", "not a key\n");
  EXPECT_FALSE(stubpack::ReadPublicKey(dir / "junk.pub", &text, &error));
}

// The format against a signer that is not ours: the openssl command line
// signs (a DER sequence of r and s), the test writes r and s as the .sig
// file's two 32-byte numbers, and stubpack must accept it.
TEST(StubpackSigning, TheFormatIsRThenSOfOpenSslSignatures) {
  TempDir dir;
  ASSERT_EQ(Stubpack({"key", "new", dir / "pub"}), 0);
  PutFile(dir / "Demo.info", "[NewSetup]\r\nVersionNew=2\r\n");
  for (int round = 0; round < 8; ++round) {  // r or s with leading zero bytes come up now and then
    ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + dir / "pub.key" + " -out " + dir / "sig.der " +
                           dir / "Demo.info")
                              .c_str()),
              0);
    const std::string der = GetFile(dir / "sig.der");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    ASSERT_NE(parsed, nullptr);
    sig::Signature s{};
    const BIGNUM *r = nullptr, *sv = nullptr;
    ECDSA_SIG_get0(parsed, &r, &sv);
    ASSERT_EQ(BN_bn2binpad(r, s.data(), 32), 32);
    ASSERT_EQ(BN_bn2binpad(sv, s.data() + 32, 32), 32);
    ECDSA_SIG_free(parsed);
    PutFile(dir / "Demo.info.sig", sig::SignatureFileText(s));
    std::string out, err;
    EXPECT_EQ(Stubpack({"verify-signature", dir / "Demo.info", "--key", dir / "pub.pub"}, &out, &err), 0) << err;
    // s and r swapped is no signature.
    std::rotate(s.begin(), s.begin() + 32, s.end());
    PutFile(dir / "Demo.info.sig", sig::SignatureFileText(s));
    EXPECT_EQ(Stubpack({"verify-signature", dir / "Demo.info", "--key", dir / "pub.pub"}), 1);
  }
}

TEST(StubpackSigning, BuildStoresTheKeyWhereTheManifestOrCommandLineGivesIt) {
  TempDir dir;
  ASSERT_EQ(Stubpack({"key", "new", dir / "pub"}), 0);
  const std::string pub = GetFile(dir / "pub.pub").substr(0, 128);
  sptest::Builder plain(dir);
  plain.def.output = dir / "plain.exe";
  ASSERT_TRUE(plain.Build());
  EXPECT_EQ(SUB::Count(TGFileInfo(plain.def.output).ConfigText()), 5) << "no key, no sixth field";

  sptest::Builder signed_(dir);
  signed_.def.output = dir / "signed.exe";
  signed_.def.publicKey = dir / "pub.key";  // the public half of a private key file
  signed_.def.hasDownload = true;
  signed_.def.webPublicKey = pub;
  std::string error;
  ASSERT_TRUE(signed_.Build(&error)) << error;
  TGFileInfo info(signed_.def.output);
  EXPECT_EQ(info.Config().publicKey, pub);
  EXPECT_EQ(info.Download().publicKey, pub);
  EXPECT_EQ(info.Config().hidden, "0") << "the fields before the key are where they were";
  std::string out, err;
  ASSERT_EQ(Stubpack({"inspect", signed_.def.output}, &out, &err), 0) << err;
  EXPECT_NE(out.find("public key         " + pub.substr(0, 64)), std::string::npos) << out;
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;

  sptest::Builder bad(dir);
  bad.def.output = dir / "bad.exe";
  bad.def.publicKey = std::string(128, 'F');
  EXPECT_FALSE(bad.Build(&error));
  EXPECT_NE(error.find("[Config] PublicKey"), std::string::npos) << error;

  // stubpack build --public-key fills what the manifest leaves open.
  PutFile(dir / "stub.exe", sptest::FakeStub());
  PutFile(dir / "engine.exe", "MZ engine");
  PutFile(dir / "web.ini",
          "[Package]\nStub = stub.exe\nOutput = web.exe\n[Options]\nWebStub = 1\n"
          "[Config]\nUpdateURL = http://127.0.0.1/updates\nInfoFile = P.info\nAgentName = PA.exe\n"
          "[Download]\nURL = http://127.0.0.1/dl\nFileName = real.exe\nSize = 10\n"
          "[Language English]\ns0 = Web Setup\n");
  ASSERT_EQ(Stubpack({"build", dir / "web.ini", "--public-key", dir / "pub.pub"}, &out, &err), 0) << err;
  TGFileInfo web(dir / "web.exe");
  EXPECT_EQ(web.Config().publicKey, pub);
  EXPECT_EQ(web.Download().publicKey, pub);
}
