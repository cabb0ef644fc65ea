// plainloop: the yardstick for the stub's extraction. It walks the records
// of a package and inflates each into its file with zlib and WriteFile, and
// nothing else: no checksum, no serving of messages, no name checks, no time
// stamps.
//
//   plainloop.exe <package file> <target folder>
//
// Prints "ms=<milliseconds spent from opening the package to the last file
// closed>" and "files=<records written>". Exit code 0, or 1 on any failure.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadAt(HANDLE f, uint64_t offset, void* buf, DWORD n) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  DWORD got = 0;
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && ReadFile(f, buf, n, &got, nullptr) && got == n;
}

// Writes the record's bytes after its header; the file is opened once the
// header (up to the NUL) has been seen.
struct Writer {
  std::string folder;
  std::string header;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool ok = true;
  void Feed(const uint8_t* p, size_t n) {
    if (file == INVALID_HANDLE_VALUE) {
      size_t i = 0;
      while (i < n && p[i] != 0) header += char(p[i++]);
      if (i == n) return;
      const size_t a = header.find('|'), b = header.find('|', a + 1);
      std::string name = header.substr(a + 1, b - a - 1);
      const size_t star = name.find('*');
      if (star != std::string::npos) name.resize(star);
      file = CreateFileA((folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        ok = false;
        return;
      }
      SetFilePointer(file, 0, nullptr, FILE_END);
      p += i + 1;
      n -= i + 1;
    }
    DWORD written = 0;
    if (n && !WriteFile(file, p, DWORD(n), &written, nullptr)) ok = false;
  }
  ~Writer() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: plainloop <package> <folder>\n");
    return 1;
  }
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  HANDLE f = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  CreateDirectoryA(argv[2], nullptr);
  uint8_t dos[256];
  if (!ReadAt(f, 0, dos, sizeof dos)) return 1;
  LARGE_INTEGER size;
  GetFileSizeEx(f, &size);
  uint64_t end = (uint64_t(U32(dos + 248)) << 32) | U32(dos + 252);
  if (end == 0) end = uint64_t(size.QuadPart);
  uint8_t lb[4];
  if (!ReadAt(f, end - 4, lb, 4)) return 1;
  const uint32_t trailerLength = U32(lb);
  uint8_t trailer[74] = {};
  if (!ReadAt(f, end - trailerLength, trailer, trailerLength < 74 ? trailerLength : 74)) return 1;
  const uint32_t headerBlocks = trailer[1] ? trailer[1] : 2;
  uint64_t pos = U32(trailer + 4);
  const uint64_t recordsEnd = end - trailerLength;

  std::vector<uint8_t> in, out(1 << 20);
  int files = 0;
  for (uint32_t block = 1; pos + 4 <= recordsEnd; ++block) {
    if (!ReadAt(f, pos, lb, 4)) return 1;
    const int32_t n = int32_t(U32(lb));
    const uint32_t len = uint32_t(n < 0 ? -n : n);
    pos += 4;
    if (block > headerBlocks) {
      in.resize(len);
      if (len && !ReadAt(f, pos, in.data(), len)) return 1;
      Writer w;
      w.folder = argv[2];
      if (n < 0) {
        w.Feed(in.data(), len);
      } else {
        z_stream z = {};
        inflateInit(&z);
        z.next_in = in.data();
        z.avail_in = len;
        int rc = Z_OK;
        while (rc == Z_OK) {
          z.next_out = out.data();
          z.avail_out = uInt(out.size());
          rc = inflate(&z, Z_NO_FLUSH);
          w.Feed(out.data(), out.size() - z.avail_out);
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return 1;
      }
      if (!w.ok) return 1;
      ++files;
    }
    pos += len;
  }
  CloseHandle(f);
  QueryPerformanceCounter(&t1);
  printf("ms=%.1f\nfiles=%d\n", double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart), files);
  return 0;
}
