#include "util/own_image_win.h"

#include "util/sysinfo.h"
#include "util/text.h"

namespace {

UniqueFile g_image;
std::string g_path;

// The system's own test of "these two views are of one file": the running
// image's view and a view of the opened file. It compares the files
// themselves, not their names, so a rename before the open cannot fool it
// (a name test can: Wine keeps the name a mapping was made under).
bool IsRunningImage(HANDLE file) {
  using SameFiles = LONG(NTAPI*)(PVOID image, PVOID data);
  const auto same = reinterpret_cast<SameFiles>(LoadProc("ntdll.dll", "NtAreMappedFilesTheSame"));
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!same || !mapping) return false;
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1);
  const bool proven = view && same(GetModuleHandleA(nullptr), view) == 0;
  if (view) UnmapViewOfFile(view);
  return proven;
}

}  // namespace

bool HoldOwnImage() {
  g_path = GetExePath(false);
  static wchar_t name[32768];
  const DWORD n = GetModuleFileNameW(nullptr, name, 32768);
  // Read sharing only: from here on nobody can write, rename or delete it.
  UniqueFile file(n == 0 || n >= 32768 ? INVALID_HANDLE_VALUE
                                       : CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !IsRunningImage(file.get())) return false;
  g_image = std::move(file);
  return true;
}

const std::string& OwnImagePath() { return g_path; }

UniqueFile OwnImageHandle(const std::string& path) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (g_image && SameText(path, g_path))
    DuplicateHandle(GetCurrentProcess(), g_image.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return UniqueFile(copy);
}
