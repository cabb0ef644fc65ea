// The map of a package file: its byte ranges in order, each with its
// offset, length and SHA-256, published beside an update package as
// "<package>.map". An agent that kept the package it installed last fetches
// the map of the new one, reuses every range whose bytes it already holds
// (found by hash, at any offset of the kept file) and fetches only the rest.
//
// The ranges tile the whole file, following the layout of package/layout.h:
//
//   image    the bytes before the package start S (the stub image), cut at
//            248, 256, 4096 and every multiple of 65536, so that a new
//            package end pointer or a code signature's change to the PE
//            header leaves the rest of the image reusable
//   pointer  bytes 248..255 of a stub image: the package end pointer
//   header   one header block: its i32 length and its bytes
//   record   one file record: its i32 length and its stored bytes (the
//            length is part of the record's range: equal stored bytes
//            always have equal lengths, so a range of its own would only
//            cost a line)
//   trailer  the trailer (L bytes, ending at the package end E)
//   tail     everything after E (padding, a code signature), when present
//
// The text (version 1): lines ending in LF only, fields separated by one
// space, numbers in decimal without leading zeros, digests as 64
// lower-case hex digits:
//
//   STUBMAP 1 <file size> <range count> <SHA-256 of the whole file>
//   <offset> <length> <SHA-256 of the range> <kind>      (one per range)
//
// The parser is strict: hostile input is refused, never half read. Counts
// and sizes are bounded; the ranges must tile the file exactly, in order,
// none empty; the kinds must follow the order above (image and pointer
// ranges, header blocks, records, one trailer, at most one tail); nothing
// may follow the last range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/digest.h"
#include "package/layout.h"
#include "util/error.h"

namespace pkg {

constexpr uint32_t kMapVersion = 1;
// A map of more ranges is not one: 262,144 records is far more than any
// product's files, and bounds the text below 32 MiB.
constexpr uint32_t kMaxMapRanges = 262144;
constexpr size_t kMaxMapText = 32u << 20;

enum class RangeKind { Image, Pointer, Header, Record, Trailer, Tail };
const char* RangeKindName(RangeKind kind);

struct MapRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  RangeKind kind = RangeKind::Record;
  Digest sha256 = {};
};

struct PackageMap {
  uint64_t fileSize = 0;
  Digest fileSha256 = {};
  std::vector<MapRange> ranges;
};

// Cuts a package file into the ranges above (digests left zero: the caller
// hashes them with its platform's SHA-256). Returns a Fault::Damaged error,
// its reason in words, for a file that is no sound package layout: no trailer or magic, a
// package start beyond the trailer, a block that runs past the records,
// fewer header blocks than the trailer counts, more than kMaxMapRanges.
Error MapLayout(ByteSource& file, std::vector<MapRange>* ranges);

// The map's text.
std::string WriteMap(const PackageMap& map);
// Reads a map's text strictly (see above); on failure the Fault::Damaged
// error's reason names the line and what is wrong, and *out is left alone.
Error ParseMap(const std::string& text, PackageMap* out);

// ------------------------------------------------------------- planning
// How to assemble a new package from a kept one: its ranges in order, each
// copied from the kept file or fetched. Adjacent fetched ranges form one
// step (one Range request); adjacent reused ranges that lie one after the
// other in the kept file too form one copy.
struct PlanStep {
  bool fetch = false;
  uint64_t offset = 0;     // in the new file
  uint64_t length = 0;
  uint64_t keptOffset = 0; // in the kept file, for a copy
};

struct DeltaPlan {
  std::vector<PlanStep> steps;
  uint64_t reusedBytes = 0;
  uint64_t fetchedBytes = 0;
  uint32_t fetchRequests = 0;
};

// Plans the new file `next` from the kept file described by `kept`: a range
// is reused when the kept map holds a range of the same length and SHA-256
// anywhere. Both maps must be sound (ParseMap or MapLayout and hashing).
// The plan trusts the kept map: the caller checks the assembled file
// against the published SHA-256 before using it.
DeltaPlan PlanDelta(const PackageMap& next, const PackageMap& kept);

}  // namespace pkg
