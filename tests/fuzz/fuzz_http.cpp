// Fuzz target: what a download reads from a server's answer, on arbitrary
// bytes. The Content-Range reading must never crash, and what it accepts
// must be a sane range that reads back the same from its own text; a
// ranged answer may continue a work file only as its exact tail; the
// error-page test must hold on any body.
//
// Input: two bytes of HTTP status, one byte of the work file's size (times
// 97), then the Content-Range value up to the first '\n' and the
// Last-Modified value after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned status = unsigned(data[0]) << 8 | data[1];
  const uint64_t have = uint64_t(data[2]) * 97;
  const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t cut = rest.find('\n');
  const std::string contentRange = rest.substr(0, cut);
  const std::string lastModified = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

  uint64_t first = 0, last = 0, total = 0;
  if (net::ParseContentRange(contentRange, &first, &last, &total)) {
    if (first > last || last >= total || total > 0x7FFFFFFFFFFFFFFFull) std::abort();
    uint64_t a = 0, b = 0, t = 0;
    const std::string again =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
    if (!net::ParseContentRange(again, &a, &b, &t) || a != first || b != last || t != total) std::abort();
  }

  // A 1,000-byte file of that date, and a length taken from the range.
  for (uint64_t length : {uint64_t(1000), total}) {
    const net::RangedAnswer answer{status, contentRange, lastModified, int64_t(length) - int64_t(have)};
    if (net::RangedAnswerContinues(answer, have, length, lastModified)) {
      uint64_t f = 0, l = 0, t = 0;
      if (status != 206 || lastModified.empty() || have == 0 || have >= length ||
          !net::ParseContentRange(contentRange, &f, &l, &t) || f != have || l + 1 != length || t != length)
        std::abort();
    }
  }
  // A Content-Length that reads is a number below 2^63 that reads back the same.
  uint64_t announced = 0;
  if (net::ParseContentLength(contentRange, &announced)) {
    uint64_t again = 0;
    if (announced > 0x7FFFFFFFFFFFFFFFull || !net::ParseContentLength(std::to_string(announced), &again) ||
        again != announced)
      std::abort();
  }
  (void)net::IsHtmlErrorPage(rest);
  (void)net::CertificateProblem(status * 65536ul + have);
  return 0;
}
