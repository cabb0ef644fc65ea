// fatal: breaks a run-time precondition the way a bug would (a substring
// past the end of a text) in a program built like the stub, without
// exceptions.
//
//   fatal.exe MARKERFILE
//
// It registers a cleanup that creates MARKERFILE, prints "before" to
// standard output, then fails. Nothing after the failure runs: a correct
// run-time ends the process with exit code 1603, after the cleanup, with an
// "UNHANDLED FAILURE" line on the debug channel.
#include <windows.h>

#include <cstdio>
#include <string>

#include "util/fatal.h"

namespace {
std::string g_marker;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_marker = argv[1];
  SetFatalCleanup([] {
    HANDLE h = CreateFileA(g_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  });
  std::printf("before\n");
  std::fflush(stdout);
  const std::string text = "ab";
  const std::string past = text.substr(std::string::size_type(GetTickCount() | 0x100));
  std::printf("after %s\n", past.c_str());
  return 0;
}
