// plainget: the plain WinINet loop the web stub's download is measured
// against. One GET with the same flags the stub uses (reload, nothing kept
// in the Internet cache), 8 KiB reads appended to one open file, nothing
// else: no progress, no serving of messages, no work file, no checks.
//
//   plainget.exe URL DESTINATION
//
// Prints "bytes=<n>" and "ms=<time from the request to the closed file>";
// exit code 0 on success, 1 on failure.
#include <windows.h>
#include <wininet.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plainget URL DESTINATION\n");
    return 2;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  HINTERNET root = InternetOpenA("plainget", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET request = root ? InternetOpenUrlA(root, argv[1], nullptr, 0,
                                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                           : nullptr;
  HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (!request || out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "plainget: cannot open (%lu)\n", GetLastError());
    return 1;
  }
  static char buffer[8192];
  unsigned long long total = 0;
  DWORD got = 0;
  bool ok = true;
  while ((ok = InternetReadFile(request, buffer, sizeof buffer, &got) != FALSE) && got > 0) {
    DWORD written = 0;
    if (!WriteFile(out, buffer, got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
    total += got;
  }
  CloseHandle(out);
  InternetCloseHandle(request);
  InternetCloseHandle(root);
  QueryPerformanceCounter(&end);
  std::printf("bytes=%llu\nms=%.1f\n", total, double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart));
  return ok ? 0 : 1;
}
