#include "signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fsutil.h"
#include "util/text.h"

namespace stubpack {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, SigFree>;
using File = std::unique_ptr<FILE, FileClose>;

constexpr size_t kCoordinate = 32;

// OpenSSL's reason for the last failure, for a message.
std::string OpenSslReason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The X || Y of a P-256 key; false for a key of another kind or curve.
bool PointOf(EVP_PKEY* key, sig::PublicKey* out, std::string* error) {
  char group[64] = {};
  size_t groupLength = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) ||
      strcmp(group, "prime256v1") != 0) {
    *error = "the key is not an ECDSA P-256 key (make one with: stubpack key new NAME)";
    return false;
  }
  unsigned char point[1 + 2 * kCoordinate];
  size_t length = 0;
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) ||
      length != sizeof point || point[0] != 0x04) {
    *error = "the key's public point cannot be read (" + OpenSslReason() + ")";
    return false;
  }
  memcpy(out->data(), point + 1, sig::kKeyBytes);
  return true;
}

// A P-256 public key object from X || Y; null when the point is not on the
// curve.
Pkey KeyFromPoint(const sig::PublicKey& key) {
  unsigned char point[1 + sig::kKeyBytes];
  point[0] = 0x04;
  memcpy(point + 1, key.data(), key.size());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    ERR_clear_error();
    return Pkey();
  }
  Pkey result(made);
  // fromdata takes any bytes; the point must also lie on the curve.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(made, nullptr),
                                                                    EVP_PKEY_CTX_free);
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return Pkey();
  }
  return result;
}

// Feeds the whole file to a digest-sign or digest-verify context.
bool DigestFile(const std::string& path, EVP_MD_CTX* ctx, bool signing, std::string* error) {
  File f(fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
  for (;;) {
    const size_t got = fread(buffer.get(), 1, 1 << 20, f.get());
    if (got > 0 && (signing ? EVP_DigestSignUpdate(ctx, buffer.get(), got)
                            : EVP_DigestVerifyUpdate(ctx, buffer.get(), got)) != 1) {
      *error = "hashing " + path + " failed (" + OpenSslReason() + ")";
      return false;
    }
    if (got < (1 << 20)) break;
  }
  if (ferror(f.get())) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Creates a file that must not exist yet, with the given mode.
bool CreateNewFile(const std::string& path, const std::string& data, mode_t mode, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    *error = errno == EEXIST ? path + " already exists; a key is never replaced (remove it yourself, or pick "
                                      "another name)"
                             : "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  const bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
  const int saved = errno;
  if (close(fd) != 0 || !ok) {
    *error = "cannot write " + path + ": " + strerror(ok ? errno : saved);
    unlink(path.c_str());
    return false;
  }
  return true;
}

Pkey ReadPrivateKey(const std::string& path, std::string* error) {
  std::string pem;
  if (const Error unread = ReadWholeFile(path, &pem, 1 << 20)) {
    *error = ErrorText(unread);
    return Pkey();
  }
  Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (key) return key;
  const std::string reason = OpenSslReason();
  // The commonest mix-up: the public half given where the private one signs.
  sig::PublicKey point;
  Bio again(BIO_new_mem_buf(pem.data(), int(pem.size())));
  Pkey pub(again ? PEM_read_bio_PUBKEY(again.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (sig::ParsePublicKey(Trim(pem), &point) || pub) {
    const std::string base = EndsWith(".pub", path, true) ? path.substr(0, path.size() - 4) : std::string();
    *error = path + " is a public key: it goes into the manifest (PublicKey =) and checks signatures. Sign with the "
             "private key, " +
             (base.empty() ? std::string("the .key file") : base + ".key") + ", that `stubpack key new` wrote beside it";
  } else {
    *error = path + " holds no PEM private key (" + reason + "); sign with the .key file that `stubpack key new` wrote";
  }
  return Pkey();
}

}  // namespace

bool NewKeyPair(const std::string& base, std::string* keyText, std::string* error) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    *error = "making the key failed (" + OpenSslReason() + ")";
    return false;
  }
  sig::PublicKey point;
  if (!PointOf(key.get(), &point, error)) return false;
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    *error = "writing the key failed (" + OpenSslReason() + ")";
    return false;
  }
  char* pem = nullptr;
  const long pemLength = BIO_get_mem_data(bio.get(), &pem);
  *keyText = sig::PublicKeyText(point);
  if (!CreateNewFile(base + ".key", std::string(pem, size_t(pemLength)), 0600, error)) return false;
  if (!CreateNewFile(base + ".pub", *keyText + "\n", 0644, error)) {
    unlink((base + ".key").c_str());
    return false;
  }
  return true;
}

bool ReadPublicKey(const std::string& value, std::string* keyText, std::string* error) {
  sig::PublicKey point;
  std::string content;
  if (!sig::ParsePublicKey(value, &point)) {
    if (const Error unread = ReadWholeFile(value, &content, 1 << 20)) {
      *error = ErrorText(unread) + " (a public key is given as a .pub file, a PEM key file or its 128 hex digits)";
      return false;
    }
    const std::string trimmed = Trim(content);
    if (!sig::ParsePublicKey(trimmed, &point)) {
      Bio bio(BIO_new_mem_buf(content.data(), int(content.size())));
      Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
      if (!key) {
        ERR_clear_error();
        Bio again(BIO_new_mem_buf(content.data(), int(content.size())));
        key.reset(again ? PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, nullptr) : nullptr);
      }
      if (!key) {
        ERR_clear_error();
        *error = value + " holds no public key (128 hex digits, or a PEM public or private key)";
        return false;
      }
      if (!PointOf(key.get(), &point, error)) {
        *error = value + ": " + *error;
        return false;
      }
    }
  }
  if (!KeyFromPoint(point)) {
    *error = "the public key " + (value.size() > 40 ? value.substr(0, 40) + "..." : value) +
             " is not a point of the P-256 curve";
    return false;
  }
  *keyText = sig::PublicKeyText(point);
  return true;
}

bool SignFile(const std::string& file, const std::string& privateKeyPath, sig::Signature* out, std::string* error) {
  Pkey key = ReadPrivateKey(privateKeyPath, error);
  sig::PublicKey point;
  if (!key || !PointOf(key.get(), &point, error)) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    *error = "cannot start signing (" + OpenSslReason() + ")";
    return false;
  }
  if (!DigestFile(file, ctx.get(), true, error)) return false;
  size_t length = 0;
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    *error = "signing failed (" + OpenSslReason() + ")";
    return false;
  }
  std::unique_ptr<unsigned char[]> der(new unsigned char[length]);
  if (EVP_DigestSignFinal(ctx.get(), der.get(), &length) != 1) {
    *error = "signing failed (" + OpenSslReason() + ")";
    return false;
  }
  // OpenSSL writes the DER sequence of r and s; the .sig file holds them as
  // two 32-byte numbers.
  const unsigned char* p = der.get();
  EcdsaSig s(d2i_ECDSA_SIG(nullptr, &p, long(length)));
  const BIGNUM *r = nullptr, *sv = nullptr;
  if (s) ECDSA_SIG_get0(s.get(), &r, &sv);
  if (!s || BN_bn2binpad(r, out->data(), kCoordinate) != int(kCoordinate) ||
      BN_bn2binpad(sv, out->data() + kCoordinate, kCoordinate) != int(kCoordinate)) {
    *error = "the signature cannot be encoded (" + OpenSslReason() + ")";
    return false;
  }
  return true;
}

bool CheckFileSignature(const std::string& file, const std::string& keyText, const std::string& signatureContent,
                        std::string* error) {
  sig::PublicKey point;
  sig::Signature signature;
  if (!sig::ParsePublicKey(keyText, &point)) {
    *error = "the public key is not 128 hex digits";
    return false;
  }
  if (!sig::ParseSignatureFile(signatureContent, &signature)) {
    *error = "the signature file is not 128 hex digits";
    return false;
  }
  Pkey key = KeyFromPoint(point);
  if (!key) {
    *error = "the public key is not a point of the P-256 curve";
    return false;
  }
  EcdsaSig s(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), kCoordinate, nullptr);
  BIGNUM* sv = BN_bin2bn(signature.data() + kCoordinate, kCoordinate, nullptr);
  if (!s || !r || !sv || ECDSA_SIG_set0(s.get(), r, sv) != 1) {
    BN_free(r);
    BN_free(sv);
    *error = "the signature cannot be read (" + OpenSslReason() + ")";
    return false;
  }
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(s.get(), &der);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* d) { OPENSSL_free(d); });
  MdCtx ctx(EVP_MD_CTX_new());
  if (derLength <= 0 || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    *error = "cannot start the check (" + OpenSslReason() + ")";
    return false;
  }
  if (!DigestFile(file, ctx.get(), false, error)) return false;
  if (EVP_DigestVerifyFinal(ctx.get(), der, size_t(derLength)) != 1) {
    ERR_clear_error();
    *error = file + " is not signed by this key (the file or its signature was changed, or another key signed it)";
    return false;
  }
  return true;
}

}  // namespace stubpack
