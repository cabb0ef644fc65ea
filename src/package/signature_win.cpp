// Signature checks with the system's CNG (bcrypt.dll): SHA-256 of the
// signed bytes, then ECDSA P-256 against the package's public key. The
// library is loaded from the system folder by its full path and bound by
// name, like every library the stub loads at run time.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "package/signature.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace sig {

namespace {

using OpenProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using ImportKeyPair = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                        ULONG, ULONG);
using DestroyKey = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);
using VerifySignature = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);

struct Api {
  OpenProvider open = nullptr;
  CloseProvider close = nullptr;
  CreateHash createHash = nullptr;
  HashData hashData = nullptr;
  FinishHash finishHash = nullptr;
  DestroyHash destroyHash = nullptr;
  ImportKeyPair importKey = nullptr;
  DestroyKey destroyKey = nullptr;
  VerifySignature verify = nullptr;
  bool Complete() const {
    return open && close && createHash && hashData && finishHash && destroyHash && importKey && destroyKey && verify;
  }
};

template <typename F>
void Bind(F* into, const char* name) {
  *into = reinterpret_cast<F>(LoadProc("bcrypt.dll", name));
}

const Api& Cng() {
  static Api api;
  static bool bound = false;
  if (!bound) {
    bound = true;
    Bind(&api.open, "BCryptOpenAlgorithmProvider");
    Bind(&api.close, "BCryptCloseAlgorithmProvider");
    Bind(&api.createHash, "BCryptCreateHash");
    Bind(&api.hashData, "BCryptHashData");
    Bind(&api.finishHash, "BCryptFinishHash");
    Bind(&api.destroyHash, "BCryptDestroyHash");
    Bind(&api.importKey, "BCryptImportKeyPair");
    Bind(&api.destroyKey, "BCryptDestroyKey");
    Bind(&api.verify, "BCryptVerifySignature");
  }
  return api;
}

bool Succeeded(NTSTATUS s) { return s >= 0; }

// An algorithm provider, closed when it goes.
class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) {
    if (!Succeeded(Cng().open(&h_, algorithm, nullptr, 0))) h_ = nullptr;
  }
  ~Provider() {
    if (h_) Cng().close(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

// A SHA-256 computation fed piece by piece.
class Sha256 {
 public:
  Sha256() : provider_(BCRYPT_SHA256_ALGORITHM) {
    if (provider_.get() && !Succeeded(Cng().createHash(provider_.get(), &h_, nullptr, 0, nullptr, 0, 0))) h_ = nullptr;
  }
  ~Sha256() {
    if (h_) Cng().destroyHash(h_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool Ready() const { return h_ != nullptr; }
  bool Add(const void* data, size_t n) {
    return Succeeded(Cng().hashData(h_, static_cast<PUCHAR>(const_cast<void*>(data)), ULONG(n), 0));
  }
  bool Finish(UCHAR digest[32]) { return Succeeded(Cng().finishHash(h_, digest, 32, 0)); }

 private:
  Provider provider_;
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

// The key's check of a SHA-256 digest.
Check VerifyDigest(const PublicKey& key, const Signature& signature, UCHAR digest[32]) {
  Provider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!ecdsa.get()) return Check::Unavailable;
  struct {
    BCRYPT_ECCKEY_BLOB header;
    UCHAR point[kKeyBytes];
  } blob;
  blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  blob.header.cbKey = 32;
  memcpy(blob.point, key.data(), key.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!Succeeded(Cng().importKey(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                 reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
    return Check::BadKey;
  Signature copy = signature;
  const bool good = Succeeded(Cng().verify(handle, nullptr, digest, 32, copy.data(), ULONG(copy.size()), 0));
  Cng().destroyKey(handle);
  return good ? Check::Good : Check::Mismatch;
}

// The key and the signature file, read before any hashing: Good to go on.
Check ReadKeyAndSignature(const std::string& keyText, const std::string& signatureContent, PublicKey* key,
                          Signature* signature) {
  if (!ParsePublicKey(keyText, key)) return Check::BadKey;
  if (signatureContent.empty()) return Check::Missing;
  if (!ParseSignatureFile(signatureContent, signature)) return Check::NotSignature;
  if (!Cng().Complete()) return Check::Unavailable;
  return Check::Good;
}

// The whole check: the key and the signature file are read before any
// hashing; feed(hash) then hands the signed bytes to the hash and says how
// that went (Good to go on).
template <typename Feed>
Check Checked(const std::string& keyText, const std::string& signatureContent, Feed feed) {
  PublicKey key;
  Signature signature;
  const Check read = ReadKeyAndSignature(keyText, signatureContent, &key, &signature);
  if (read != Check::Good) return read;
  Sha256 hash;
  if (!hash.Ready()) return Check::Unavailable;
  const Check fed = feed(hash);
  if (fed != Check::Good) return fed;
  UCHAR digest[32];
  if (!hash.Finish(digest)) return Check::Unavailable;
  return VerifyDigest(key, signature, digest);
}

}  // namespace

Check CheckData(const std::string& keyText, const std::string& data, const std::string& signatureContent) {
  return Checked(keyText, signatureContent, [&data](Sha256& hash) {
    return hash.Add(data.data(), data.size()) ? Check::Good : Check::Unavailable;
  });
}

Check CheckFile(const std::string& keyText, const std::string& path, const std::string& signatureContent) {
  const int64_t started = TickMs();
  uint64_t total = 0;
  const Check result = Checked(keyText, signatureContent, [&path, &total](Sha256& hash) {
    UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Check::Unreadable;
    constexpr DWORD kPiece = 1u << 20;
    std::string buffer(kPiece, '\0');
    for (;;) {
      // A large package takes a moment: the window stays answered.
      ServeMessagesIfDue();
      DWORD got = 0;
      if (!ReadFile(file.get(), &buffer[0], kPiece, &got, nullptr)) return Check::Unreadable;
      if (got == 0) return Check::Good;
      if (!hash.Add(buffer.data(), got)) return Check::Unavailable;
      total += got;
    }
  });
  if (total > 0)
    DebugLine("SignatureCheck: " + IntToStr(TickMs() - started) + " MS, " + UIntToStr(total) + " bytes");
  return result;
}

Check CheckDigest(const std::string& keyText, const pkg::Digest& digest, const std::string& signatureContent) {
  PublicKey key;
  Signature signature;
  const Check read = ReadKeyAndSignature(keyText, signatureContent, &key, &signature);
  if (read != Check::Good) return read;
  UCHAR d[32];
  memcpy(d, digest.data(), sizeof d);
  return VerifyDigest(key, signature, d);
}

Sha256Stream::Sha256Stream() : impl_(Cng().Complete() ? new Sha256 : nullptr) {
  if (impl_ && !static_cast<Sha256*>(impl_)->Ready()) {
    delete static_cast<Sha256*>(impl_);
    impl_ = nullptr;
  }
}
Sha256Stream::~Sha256Stream() { delete static_cast<Sha256*>(impl_); }
bool Sha256Stream::Add(const void* data, size_t n) { return impl_ && static_cast<Sha256*>(impl_)->Add(data, n); }
bool Sha256Stream::Finish(pkg::Digest* digest) {
  return impl_ && static_cast<Sha256*>(impl_)->Finish(digest->data());
}

bool Sha256OfFile(const std::string& path, pkg::Digest* digest) {
  Sha256Stream hash;
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  constexpr DWORD kPiece = 1u << 20;
  std::string buffer(kPiece, '\0');
  for (;;) {
    ServeMessagesIfDue();
    DWORD got = 0;
    if (!ReadFile(file.get(), &buffer[0], kPiece, &got, nullptr)) return false;
    if (got == 0) return hash.Finish(digest);
    if (!hash.Add(buffer.data(), got)) return false;
  }
}

bool Sha256OfSource(pkg::ByteSource& source, pkg::Digest* digest) {
  Sha256Stream hash;
  std::string buffer(1u << 20, '\0');
  for (uint64_t at = 0; at < source.Size();) {
    ServeMessagesIfDue();
    const size_t want = size_t(source.Size() - at < buffer.size() ? source.Size() - at : buffer.size());
    if (!source.ReadExact(at, &buffer[0], want) || !hash.Add(buffer.data(), want)) return false;
    at += want;
  }
  return hash.Finish(digest);
}

}  // namespace sig
