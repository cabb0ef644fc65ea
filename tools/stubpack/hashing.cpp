#include "hashing.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "package/layout.h"

namespace stubpack {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// One running SHA-256.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }
  void Update(const void* data, size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
  bool Finish(pkg::Digest* out) {
    unsigned int n = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), out->data(), &n) == 1 && n == out->size();
    return ok_;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

constexpr size_t kPiece = 1 << 20;

// Feeds bytes [offset, offset + length) of the file into both hashes.
bool HashRange(pkg::ByteSource& f, uint64_t offset, uint64_t length, Sha256* range, Sha256* whole,
               std::vector<uint8_t>* buf) {
  buf->resize(kPiece);
  while (length > 0) {
    const size_t n = size_t(length < kPiece ? length : kPiece);
    if (!f.ReadExact(offset, buf->data(), n)) return false;
    range->Update(buf->data(), n);
    whole->Update(buf->data(), n);
    offset += n;
    length -= n;
  }
  return true;
}

std::string Num(uint64_t v) { return std::to_string(v); }

// The file could not be opened or read: the path is the subject, the words
// name it too (they are what stubpack prints).
Error Unreadable(const std::string& path, const std::string& words) { return MakeError(Fault::System, path, words); }

// The bytes are not what the map says. The caller names the file, so the
// words stand alone (no subject to put in front of them).
Error Mismatch(const std::string& words) { return MakeError(Fault::Refused, std::string(), words); }

Error HashFailed() { return MakeError(Fault::System, std::string(), "SHA-256 failed (OpenSSL)"); }

}  // namespace

std::string MapNameOf(const std::string& packagePath) { return packagePath + ".map"; }

Error Sha256OfFile(const std::string& path, pkg::Digest* out) {
  auto f = pkg::OpenFileSource(path);
  if (!f) return Unreadable(path, "cannot open " + path);
  Sha256 whole, unused;
  std::vector<uint8_t> buf;
  if (!HashRange(*f, 0, f->Size(), &whole, &unused, &buf)) return Unreadable(path, "cannot read " + path);
  if (!whole.Finish(out)) return HashFailed();
  return Error();
}

Error MapOfFile(const std::string& path, pkg::PackageMap* out) {
  auto f = pkg::OpenFileSource(path);
  if (!f) return Unreadable(path, "cannot open " + path);
  pkg::PackageMap map;
  if (Error bad = pkg::MapLayout(*f, &map.ranges)) {
    // The layout's words say what is wrong; stubpack's line names the file.
    bad.subject = path;
    bad.reason = path + ": " + bad.reason;
    return bad;
  }
  map.fileSize = f->Size();
  Sha256 whole;
  std::vector<uint8_t> buf;
  for (pkg::MapRange& r : map.ranges) {
    Sha256 range;
    if (!HashRange(*f, r.offset, r.length, &range, &whole, &buf))
      return Unreadable(path, "cannot read " + path + " at offset " + Num(r.offset));
    if (!range.Finish(&r.sha256)) return HashFailed();
  }
  if (!whole.Finish(&map.fileSha256)) return HashFailed();
  *out = map;
  return Error();
}

Error MapMatchesFile(const pkg::PackageMap& map, const std::string& path) {
  auto f = pkg::OpenFileSource(path);
  if (!f) return Unreadable(path, "cannot open " + path);
  if (f->Size() != map.fileSize)
    return Mismatch("the map describes " + Num(map.fileSize) + " bytes, the file holds " + Num(f->Size()));
  Sha256 whole;
  std::vector<uint8_t> buf;
  for (const pkg::MapRange& r : map.ranges) {
    Sha256 range;
    pkg::Digest d;
    if (!HashRange(*f, r.offset, r.length, &range, &whole, &buf) || !range.Finish(&d))
      return Unreadable(path, "cannot read " + path + " at offset " + Num(r.offset));
    if (d != r.sha256)
      return Mismatch("the " + std::string(pkg::RangeKindName(r.kind)) + " range at offset " + Num(r.offset) +
                      " does not match the file");
  }
  pkg::Digest d;
  if (!whole.Finish(&d) || d != map.fileSha256)
    return Mismatch("the SHA-256 of the whole file does not match the map");
  return Error();
}

}  // namespace stubpack
