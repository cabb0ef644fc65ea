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

}  // namespace

std::string MapNameOf(const std::string& packagePath) { return packagePath + ".map"; }

bool Sha256OfFile(const std::string& path, pkg::Digest* out, std::string* error) {
  auto f = pkg::OpenFileSource(path);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  Sha256 whole, unused;
  std::vector<uint8_t> buf;
  if (!HashRange(*f, 0, f->Size(), &whole, &unused, &buf)) {
    *error = "cannot read " + path;
    return false;
  }
  if (!whole.Finish(out)) {
    *error = "SHA-256 failed (OpenSSL)";
    return false;
  }
  return true;
}

bool MapOfFile(const std::string& path, pkg::PackageMap* out, std::string* error) {
  auto f = pkg::OpenFileSource(path);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  pkg::PackageMap map;
  std::string why;
  if (!pkg::MapLayout(*f, &map.ranges, &why)) {
    *error = path + ": " + why;
    return false;
  }
  map.fileSize = f->Size();
  Sha256 whole;
  std::vector<uint8_t> buf;
  for (pkg::MapRange& r : map.ranges) {
    Sha256 range;
    if (!HashRange(*f, r.offset, r.length, &range, &whole, &buf)) {
      *error = "cannot read " + path + " at offset " + Num(r.offset);
      return false;
    }
    if (!range.Finish(&r.sha256)) {
      *error = "SHA-256 failed (OpenSSL)";
      return false;
    }
  }
  if (!whole.Finish(&map.fileSha256)) {
    *error = "SHA-256 failed (OpenSSL)";
    return false;
  }
  *out = map;
  return true;
}

bool MapMatchesFile(const pkg::PackageMap& map, const std::string& path, std::string* error) {
  auto f = pkg::OpenFileSource(path);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  if (f->Size() != map.fileSize) {
    *error = "the map describes " + Num(map.fileSize) + " bytes, the file holds " + Num(f->Size());
    return false;
  }
  Sha256 whole;
  std::vector<uint8_t> buf;
  for (const pkg::MapRange& r : map.ranges) {
    Sha256 range;
    pkg::Digest d;
    if (!HashRange(*f, r.offset, r.length, &range, &whole, &buf) || !range.Finish(&d)) {
      *error = "cannot read " + path + " at offset " + Num(r.offset);
      return false;
    }
    if (d != r.sha256) {
      *error = "the " + std::string(pkg::RangeKindName(r.kind)) + " range at offset " + Num(r.offset) +
               " does not match the file";
      return false;
    }
  }
  pkg::Digest d;
  if (!whole.Finish(&d) || d != map.fileSha256) {
    *error = "the SHA-256 of the whole file does not match the map";
    return false;
  }
  return true;
}

}  // namespace stubpack
