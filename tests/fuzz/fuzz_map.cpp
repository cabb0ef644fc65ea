// Fuzz target: the reader of package maps, which an agent fetches from a
// server, and the release time stamps of .info files. A map the reader
// takes must be in its one canonical form (written back byte for byte),
// tile its file, and plan against itself without fetching anything; any
// other input must be refused without a crash or an overflow (UBSan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package/map.h"
#include "util/utc_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pkg::PackageMap map;
  if (!pkg::ParseMap(text, &map)) {
    if (pkg::WriteMap(map) != text) std::abort();
    uint64_t at = 0;
    for (const pkg::MapRange& r : map.ranges) {
      if (r.offset != at || r.length == 0) std::abort();
      at += r.length;
    }
    if (at != map.fileSize) std::abort();
    const pkg::DeltaPlan self = pkg::PlanDelta(map, map);
    if (self.fetchedBytes != 0 || self.reusedBytes != map.fileSize) std::abort();
  }
  int64_t seconds = 0;
  if (ParseUtcTimestamp(text, &seconds) && UtcTimestampText(seconds) != text) std::abort();
  return 0;
}
