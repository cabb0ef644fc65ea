// zlib's CRC-32, small. The package's records are zlib streams, checked by
// Adler-32; CRC-32 serves only the gzip wrapper, which the stub never
// reads. zlib's own version carries 5 KiB of tables for speed nobody
// needs here; defining the function keeps that part of the library out.
#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  crc = ~crc & 0xFFFFFFFFu;
  while (len-- > 0) {
    crc ^= *buf++;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc & 0xFFFFFFFFu;
}
