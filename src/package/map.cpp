#include "package/map.h"

#include <algorithm>

#include "package/records.h"
#include "util/text.h"

namespace pkg {

namespace {

const char* const kKindNames[] = {"image", "pointer", "header", "record", "trailer", "tail"};
constexpr int kKindCount = 6;

// Where the image before the package start is cut (besides every multiple
// of 65536): around the package end pointer, and after the PE headers.
constexpr uint64_t kImageCuts[] = {kEndPointerOffset, kEndPointerOffset + 8, 4096};
constexpr uint64_t kImagePiece = 65536;

// Lines of the text as written; the parser takes nothing else.
constexpr char kMapMagic[] = "STUBMAP";

// A canonical decimal number: digits only, no leading zero (but "0"), no
// overflow.
bool ParseU64(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Splits a line at single spaces; false for empty fields (two spaces, a
// leading or trailing space) or any other white space or control byte.
bool SplitFields(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  std::string cur;
  for (char c : line) {
    if (c == ' ') {
      if (cur.empty()) return false;
      fields->push_back(cur);
      cur.clear();
    } else if (uint8_t(c) < 33 || uint8_t(c) > 126) {
      return false;
    } else {
      cur.push_back(c);
    }
  }
  if (cur.empty()) return false;
  fields->push_back(cur);
  return true;
}

bool KindOf(const std::string& name, RangeKind* out) {
  for (int i = 0; i < kKindCount; ++i) {
    if (name == kKindNames[i]) {
      *out = RangeKind(i);
      return true;
    }
  }
  return false;
}

// The order the kinds must follow: image and pointer ranges share a place.
int KindRank(RangeKind k) {
  switch (k) {
    case RangeKind::Image:
    case RangeKind::Pointer: return 0;
    case RangeKind::Header: return 1;
    case RangeKind::Record: return 2;
    case RangeKind::Trailer: return 3;
    case RangeKind::Tail: return 4;
  }
  return 5;
}

bool Add(std::vector<MapRange>* out, uint64_t offset, uint64_t length, RangeKind kind, std::string* why) {
  if (out->size() >= kMaxMapRanges) {
    *why = "more than " + UIntToStr(kMaxMapRanges) + " ranges";
    return false;
  }
  MapRange r;
  r.offset = offset;
  r.length = length;
  r.kind = kind;
  out->push_back(r);
  return true;
}

}  // namespace

const char* RangeKindName(RangeKind kind) {
  const int i = int(kind);
  return i >= 0 && i < kKindCount ? kKindNames[i] : "?";
}

namespace {

// The layout and the parser below say what is wrong in words; their public
// forms turn those words into one error value at the end, which costs the
// stub one conversion each instead of one at every failure path.
bool Layout(ByteSource& file, std::vector<MapRange>* ranges, std::string* why) {
  std::vector<MapRange> out;
  const uint64_t size = file.Size();
  Trailer t;
  if (size == 0 || !ReadTrailer(file, &t)) {
    *why = "no trailer: not a package";
    return false;
  }
  if (!t.HasMagic()) {
    *why = "no package magic: not a package";
    return false;
  }
  const uint64_t end = PackageEndOf(file);
  const uint64_t trailerAt = end - t.length;
  const uint64_t start = t.packageStart;
  if (start > trailerAt) {
    *why = "the package start " + UIntToStr(start) + " lies beyond the trailer at " + UIntToStr(trailerAt);
    return false;
  }

  // The image before the package, cut where a rebuild or a code signature
  // changes a few bytes.
  const bool stubImage = IsStubImage(file);
  for (uint64_t at = 0; at < start;) {
    uint64_t next = (at / kImagePiece + 1) * kImagePiece;
    for (uint64_t cut : kImageCuts)
      if (cut > at && cut < next) next = cut;
    if (next > start) next = start;
    const bool pointer = stubImage && at == kEndPointerOffset && next == kEndPointerOffset + 8;
    if (!Add(&out, at, next - at, pointer ? RangeKind::Pointer : RangeKind::Image, why)) return false;
    at = next;
  }

  BlockWalker walk(file, start, trailerAt);
  for (uint32_t n = 0;; ++n) {
    BlockRef b;
    Error damage;
    const uint64_t at = walk.Position();
    const WalkStatus s = walk.Next(&b, &damage);
    if (s == WalkStatus::End) {
      if (n < t.headerBlocks) {
        *why = "header block " + UIntToStr(n + 1) + " of " + UIntToStr(t.headerBlocks) + " is missing";
        return false;
      }
      break;
    }
    if (s == WalkStatus::Damaged) {
      *why = "the block at offset " + UIntToStr(at) + " is damaged: " + damage.reason;
      return false;
    }
    const RangeKind kind = n < t.headerBlocks ? RangeKind::Header : RangeKind::Record;
    if (!Add(&out, at, walk.Position() - at, kind, why)) return false;
  }
  if (!Add(&out, trailerAt, t.length, RangeKind::Trailer, why)) return false;
  if (end < size && !Add(&out, end, size - end, RangeKind::Tail, why)) return false;
  ranges->swap(out);
  return true;
}

}  // namespace

Error MapLayout(ByteSource& file, std::vector<MapRange>* ranges) {
  Error e;
  if (!Layout(file, ranges, &e.reason)) e.fault = Fault::Damaged;
  return e;
}

std::string WriteMap(const PackageMap& map) {
  std::string text;
  text.reserve(96 + map.ranges.size() * 100);
  text += std::string(kMapMagic) + " " + UIntToStr(kMapVersion) + " " + UIntToStr(map.fileSize) + " " +
          UIntToStr(map.ranges.size()) + " " + DigestText(map.fileSha256) + "\n";
  for (const MapRange& r : map.ranges)
    text += UIntToStr(r.offset) + " " + UIntToStr(r.length) + " " + DigestText(r.sha256) + " " + RangeKindName(r.kind) +
            "\n";
  return text;
}

namespace {

bool Parse(const std::string& text, PackageMap* out, std::string* why) {
  if (text.size() > kMaxMapText) {
    *why = "the map is larger than " + UIntToStr(kMaxMapText) + " bytes";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    *why = "the map does not end with a line end";
    return false;
  }
  PackageMap map;
  std::vector<std::string> f;
  size_t lineNo = 0;
  uint64_t count = 0, next = 0;
  int rank = 0, trailers = 0, tails = 0;
  auto fail = [&](const std::string& what) {
    *why = "line " + UIntToStr(lineNo) + ": " + what;
    return false;
  };
  // A CR stays in its line (and makes it no line of a map).
  for (size_t from = 0; from < text.size();) {
    const LineSpan l = LineAt(text, from, LineEnds::kLfOnly);
    const std::string line = text.substr(l.begin, l.end - l.begin);
    from = l.next;
    ++lineNo;
    if (!SplitFields(line, &f)) return fail("not fields separated by single spaces");
    if (lineNo == 1) {
      uint64_t version = 0;
      if (f.size() != 5 || f[0] != kMapMagic) return fail("not a package map (STUBMAP 1 SIZE COUNT SHA256)");
      if (!ParseU64(f[1], &version) || version != kMapVersion) return fail("map version " + f[1] + " is not 1");
      if (!ParseU64(f[2], &map.fileSize) || map.fileSize > (uint64_t(1) << 62)) return fail("bad file size");
      if (!ParseU64(f[3], &count) || count == 0 || count > kMaxMapRanges) return fail("bad range count");
      if (!ParseCanonicalDigestText(f[4], &map.fileSha256)) return fail("bad SHA-256 of the file");
      map.ranges.reserve(size_t(count));
      continue;
    }
    if (map.ranges.size() >= count) return fail("more ranges than the header counts");
    MapRange r;
    if (f.size() != 4) return fail("a range is OFFSET LENGTH SHA256 KIND");
    if (!ParseU64(f[0], &r.offset) || r.offset != next) return fail("the range does not start where the last ended");
    if (!ParseU64(f[1], &r.length) || r.length == 0 || r.length > map.fileSize - r.offset)
      return fail("bad range length (empty, or past the file size)");
    if (!ParseCanonicalDigestText(f[2], &r.sha256)) return fail("bad SHA-256");
    if (!KindOf(f[3], &r.kind)) return fail("unknown kind \"" + f[3] + "\"");
    if (KindRank(r.kind) < rank) return fail(f[3] + " range out of order");
    rank = KindRank(r.kind);
    trailers += r.kind == RangeKind::Trailer;
    tails += r.kind == RangeKind::Tail;
    if (trailers > 1 || tails > 1) return fail("a second " + f[3] + " range");
    next = r.offset + r.length;
    map.ranges.push_back(r);
  }
  if (lineNo == 0 || map.ranges.size() != count) return fail("fewer ranges than the header counts");
  if (next != map.fileSize) return fail("the ranges end at " + UIntToStr(next) + ", not at the file size");
  if (trailers != 1) return fail("no trailer range");
  *out = std::move(map);  // moved: a vector copy is a template of its own
  return true;
}

}  // namespace

Error ParseMap(const std::string& text, PackageMap* out) {
  Error e;
  if (!Parse(text, out, &e.reason)) e.fault = Fault::Damaged;
  return e;
}

namespace {
// Sorts v by less in O(n log n) without std::sort, whose code costs the stub
// kilobytes; a package of thousands of files has tens of thousands of
// ranges, too many for an insertion sort. Not stable.
template <typename T, typename Less>
void HeapSort(std::vector<T>& v, Less less) {
  auto sift = [&](size_t i, size_t end) {
    for (size_t c; (c = 2 * i + 1) < end; i = c) {
      if (c + 1 < end && less(v[c], v[c + 1])) ++c;
      if (!less(v[i], v[c])) return;
      std::swap(v[i], v[c]);
    }
  };
  for (size_t i = v.size() / 2; i-- > 0;) sift(i, v.size());
  for (size_t end = v.size(); end > 1; --end) {
    std::swap(v[0], v[end - 1]);
    sift(0, end - 1);
  }
}
}  // namespace

DeltaPlan PlanDelta(const PackageMap& next, const PackageMap& kept) {
  // The kept ranges by (SHA-256, length), for a binary search.
  std::vector<const MapRange*> index;
  index.reserve(kept.ranges.size());
  for (const MapRange& r : kept.ranges) index.push_back(&r);
  auto less = [](const MapRange* a, const MapRange* b) {
    return a->sha256 != b->sha256 ? a->sha256 < b->sha256 : a->length < b->length;
  };
  HeapSort(index, less);

  DeltaPlan plan;
  for (const MapRange& r : next.ranges) {
    auto it = std::lower_bound(index.begin(), index.end(), &r, less);
    const bool found = it != index.end() && (*it)->sha256 == r.sha256 && (*it)->length == r.length;
    PlanStep step;
    step.fetch = !found;
    step.offset = r.offset;
    step.length = r.length;
    step.keptOffset = found ? (*it)->offset : 0;
    (found ? plan.reusedBytes : plan.fetchedBytes) += r.length;
    if (!plan.steps.empty()) {
      PlanStep& last = plan.steps.back();
      const bool joins = last.fetch == step.fetch && last.offset + last.length == step.offset &&
                         (step.fetch || last.keptOffset + last.length == step.keptOffset);
      if (joins) {
        last.length += step.length;
        continue;
      }
    }
    plan.steps.push_back(step);
    if (step.fetch) ++plan.fetchRequests;
  }
  return plan;
}

}  // namespace pkg
