// File and disk utilities over the Win32 file API.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env/files.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/launch_win.h"
#include "util/own_image_win.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/unlinked_file_win.h"

namespace {

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

std::string WithoutTrailingBackslash(std::string p) {
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  return p;
}

bool IsFolder(DWORD attributes) { return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY); }

// Sets the last-write time from an MS-DOS stamp (date high, time low), read
// as local time. An invalid stamp leaves the time as it is.
void SetDosStamp(HANDLE file, uint32_t dosDateTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local)) return;
  if (!LocalFileTimeToFileTime(&local, &utc)) return;
  SetFileTime(file, nullptr, nullptr, &utc);
}

UniqueFile OpenForAppend(const std::string& path) {
  UniqueFile file = OpenUnlinked(path, GENERIC_WRITE, kShareReadWrite, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) file.reset();
  }
  return file;
}

// Writes n bytes in one call; the number of bytes the system took.
size_t WriteOnce(HANDLE file, const char* data, size_t n) {
  DWORD written = 0;
  if (!WriteFile(file, data, DWORD(n), &written, nullptr)) return 0;
  return written;
}

// The files (not folders) and the folders of one directory listing.
struct Listing {
  std::vector<WIN32_FIND_DATAA> files;
  std::vector<WIN32_FIND_DATAA> folders;
};

Listing List(const std::string& mask) {
  Listing result;
  WIN32_FIND_DATAA data;
  UniqueFind find(FindFirstFileA(mask.c_str(), &data));
  if (!find) return result;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (lstrcmpA(data.cFileName, ".") != 0 && lstrcmpA(data.cFileName, "..") != 0) result.folders.push_back(data);
    } else {
      result.files.push_back(data);
    }
  } while (FindNextFileA(find.get(), &data));
  return result;
}

std::string FolderOfMask(const std::string& mask) {
  const size_t at = mask.find_last_of("\\/:");
  return at == std::string::npos ? std::string() : mask.substr(0, at + 1);
}

// ---- folder removal

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Systems without the native file calls (9x) have no links: their folders
// are removed by name.
void DeleteTreeByName(const std::string& dir, bool clearAttributes) {
  DeleteFiles(dir + "\\*.*", clearAttributes);
  for (const WIN32_FIND_DATAA& sub : List(dir + "\\*.*").folders) {
    const bool hidden = (sub.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    if (!hidden || clearAttributes) DeleteTreeByName(dir + "\\" + sub.cFileName, clearAttributes);
  }
  if (clearAttributes) SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(dir.c_str());
}

// The three native calls that open an entry relative to its folder's
// handle, list a folder through its handle and delete through a handle.
// Win32 has none of them: its calls take names, which another process can
// point elsewhere between two calls.
using NtOpenFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

struct NativeFiles {
  NtOpenFileFn open;
  NtQueryDirectoryFileFn list;
  NtSetInformationFileFn set;
  bool Bound() const { return open && list && set; }
};

const NativeFiles& Native() {
  static const NativeFiles n = {
      reinterpret_cast<NtOpenFileFn>(LoadProc("ntdll.dll", "NtOpenFile")),
      reinterpret_cast<NtQueryDirectoryFileFn>(LoadProc("ntdll.dll", "NtQueryDirectoryFile")),
      reinterpret_cast<NtSetInformationFileFn>(LoadProc("ntdll.dll", "NtSetInformationFile")),
  };
  return n;
}

// One entry of a folder's listing; its name (UTF-16) lies in the listing's
// name store.
struct TreeEntry {
  uint32_t attributes;
  uint64_t id;
  size_t nameAt;
  USHORT nameBytes;
};
struct TreeListing {
  std::vector<TreeEntry> entries;
  std::string names;
};

// The entries of the folder open as dir (without "." and ".."), read
// through that handle.
TreeListing ListByHandle(HANDLE dir) {
  TreeListing listing;
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the entries
  IO_STATUS_BLOCK io;
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    const NTSTATUS status = Native().list(dir, nullptr, nullptr, nullptr, &io, buffer.data(),
                                          ULONG(buffer.size() * sizeof(LONGLONG)), FileIdBothDirectoryInformation,
                                          FALSE, nullptr, restart);
    if (status != 0) break;  // STATUS_NO_MORE_FILES, or a failure: what was read is the listing
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(at);
      const USHORT bytes = USHORT(e->FileNameLength);
      const bool dots = (bytes == 2 || bytes == 4) && e->FileName[0] == L'.' && (bytes == 2 || e->FileName[1] == L'.');
      if (!dots) {
        listing.entries.push_back({uint32_t(e->FileAttributes), uint64_t(e->FileId.QuadPart), listing.names.size(), bytes});
        listing.names.append(reinterpret_cast<const char*>(e->FileName), bytes);
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  return listing;
}

uint32_t AttributesOf(HANDLE h, uint64_t* id = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return 0;
  if (id) *id = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return uint32_t(info.dwFileAttributes);
}

void ClearAttributesOf(HANDLE h) {
  FILE_BASIC_INFORMATION basic = {};  // times 0: unchanged
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  IO_STATUS_BLOCK io;
  Native().set(h, &io, &basic, sizeof basic, FileBasicInformation);
}

// The entry goes when its last handle closes.
void MarkDeleted(HANDLE h) {
  FILE_DISPOSITION_INFORMATION disposition = {TRUE};
  IO_STATUS_BLOCK io;
  Native().set(h, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

// Opens the listed entry relative to dir, not following a reparse point.
UniqueFile OpenEntry(HANDLE dir, const TreeListing& listing, const TreeEntry& e, bool clearAttributes) {
  UNICODE_STRING name;
  name.Buffer = reinterpret_cast<PWSTR>(const_cast<char*>(listing.names.data() + e.nameAt));
  name.Length = name.MaximumLength = e.nameBytes;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  ACCESS_MASK access = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  if (clearAttributes) access |= FILE_WRITE_ATTRIBUTES;
  if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) access |= FILE_LIST_DIRECTORY;
  HANDLE h = nullptr;
  IO_STATUS_BLOCK io;
  if (Native().open(&h, access, &object, &io, kShareAll,
                    FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT) != 0)
    return UniqueFile();
  return UniqueFile(h);
}

void RemoveEntry(HANDLE h, TreeEntryAction action, bool clearAttributes, int depth);

// Removes what the folder open as dir holds.
void EmptyFolder(HANDLE dir, bool clearAttributes, int depth) {
  const TreeListing listing = ListByHandle(dir);
  for (const TreeEntry& e : listing.entries) {
    UniqueFile entry = OpenEntry(dir, listing, e, clearAttributes);
    if (!entry) continue;
    uint64_t id = 0;
    const uint32_t attributes = AttributesOf(entry.get(), &id);
    RemoveEntry(entry.get(), DecideTreeEntry(e.attributes, e.id, attributes, id, clearAttributes), clearAttributes,
                depth + 1);
  }
}

void RemoveEntry(HANDLE h, TreeEntryAction action, bool clearAttributes, int depth) {
  switch (action) {
    case TreeEntryAction::Leave:
      return;
    case TreeEntryAction::Descend:
      if (depth > kMaxTreeDepth) return;
      EmptyFolder(h, clearAttributes, depth);
      break;
    case TreeEntryAction::RemoveLink:
      // A link's attributes may be its target's: they stay.
      MarkDeleted(h);
      return;
    case TreeEntryAction::Delete:
      break;
  }
  if (clearAttributes) ClearAttributesOf(h);
  MarkDeleted(h);
}

using GetDiskFreeSpaceExAFn = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// GetDiskFreeSpaceExA is missing on the first release of Windows 95; it is
// looked up once per process.
GetDiskFreeSpaceExAFn DiskFreeSpaceEx() {
  static const GetDiskFreeSpaceExAFn fn =
      reinterpret_cast<GetDiskFreeSpaceExAFn>(LoadProc("kernel32.dll", "GetDiskFreeSpaceExA"));
  return fn;
}

bool FreeBytesEx(GetDiskFreeSpaceExAFn fn, const std::string& path, double* bytes) {
  ULARGE_INTEGER available, total, free;
  if (!fn(path.empty() ? nullptr : path.c_str(), &available, &total, &free)) return false;
  *bytes = double(available.QuadPart);
  return true;
}

}  // namespace

bool FolderExists(const std::string& path) { return IsFolder(GetFileAttributesA(path.c_str())); }

// ------------------------------------------------------------- open files

int64_t FileSeek64(void* file, int64_t distance, SeekOrigin origin) {
  LARGE_INTEGER move, now;
  move.QuadPart = distance;
  const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                       : origin == SeekOrigin::Current ? FILE_CURRENT
                                                       : FILE_END;
  if (!SetFilePointerEx(static_cast<HANDLE>(file), move, &now, method)) return -1;
  return now.QuadPart;
}

uint64_t FileSize64(void* file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(static_cast<HANDLE>(file), &size)) return 0;
  return uint64_t(size.QuadPart);
}

// ------------------------------------------------------------ named files

uint64_t FileSizeByName(const std::string& path) {
  WIN32_FIND_DATAA data;
  UniqueFind find(FindFirstFileA(path.c_str(), &data));
  if (!find) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadFilePart(const std::string& path, uint64_t count, int64_t offset) {
  std::string result;
  if (GetFileAttributesA(path.c_str()) == kNoAttributes) return result;
  // The running executable only through its held handle (util/own_image_win.h).
  UniqueFile file = OwnImageHandle(path);
  if (!file)
    file.reset(CreateFileA(path.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!file) return result;
  const uint64_t size = FileSize64(file.get());
  if (offset < 0 || uint64_t(offset) >= size) return result;
  uint64_t n = size - uint64_t(offset);
  if (count != 0 && count < n) n = count;
  if (n > result.max_size() || FileSeek64(file.get(), offset, SeekOrigin::Begin) != offset) return result;
  // A file may be larger than the memory this process can have: asked
  // first, so that it is the empty result, not the end of the run.
  if (void* probe = std::malloc(size_t(n))) {
    std::free(probe);
  } else {
    return result;
  }
  result.resize(size_t(n));
  // ReadFile takes 32-bit counts; read in pieces of at most 64 MiB.
  size_t done = 0;
  while (done < result.size()) {
    const DWORD want = DWORD(result.size() - done < (64u << 20) ? result.size() - done : (64u << 20));
    DWORD got = 0;
    if (!ReadFile(file.get(), &result[done], want, &got, nullptr) || got == 0) break;
    done += got;
  }
  if (done != result.size()) result.clear();
  return result;
}

bool ForceFolders(const std::string& folder) {
  const std::string path = WithoutTrailingBackslash(folder);
  if (path.empty()) return false;
  if (IsFolder(GetFileAttributesA(path.c_str()))) return true;
  const size_t slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    if (parent.back() != ':') ForceFolders(parent);  // a drive's root needs no making
  }
  return CreateDirectoryA(path.c_str(), nullptr) || IsFolder(GetFileAttributesA(path.c_str()));
}

uint32_t FileDosStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  return (uint32_t(date) << 16) | time;
}

bool SetFileDosStamp(void* file, uint32_t dosDateTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  return SetFileTime(static_cast<HANDLE>(file), nullptr, nullptr, &utc) != 0;
}

bool SaveFile(const std::string& path, const std::string& bytes, uint32_t dosDateTime, bool append) {
  UniqueFile file = append ? OpenForAppend(path)
                           : OpenUnlinked(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return false;
  size_t written = 0;
  if (const size_t piece = SavePieceSize(bytes.size())) {
    while (written < bytes.size()) {
      const size_t n = bytes.size() - written < piece ? bytes.size() - written : piece;
      const size_t took = WriteOnce(file.get(), bytes.data() + written, n);
      if (took == 0) break;
      written += took;
    }
  } else if (!bytes.empty()) {
    written = WriteOnce(file.get(), bytes.data(), bytes.size());
  }
  const bool complete = written == bytes.size();
  if (complete && dosDateTime != 0) SetDosStamp(file.get(), dosDateTime);
  return complete;
}

bool AppendFile(const std::string& path, const std::string& bytes, uint32_t dosDateTime) {
  UniqueFile file = OpenForAppend(path);
  if (!file) return false;
  const size_t written = bytes.empty() ? 0 : WriteOnce(file.get(), bytes.data(), bytes.size());
  if (dosDateTime != 0) SetDosStamp(file.get(), dosDateTime);
  return written == bytes.size();
}

double FreeSpace(const std::string& path) {
  const std::string p = ReplaceChar(path, '/', '\\');
  double bytes = 0;
  if (GetDiskFreeSpaceExAFn ex = DiskFreeSpaceEx()) {
    if (FreeBytesEx(ex, FreeSpaceQueryPath(p), &bytes)) return bytes;
    // A folder that does not exist yet: ask about its drive (or share).
    if (!p.empty() && FreeBytesEx(ex, FreeSpaceRoot(p), &bytes)) return bytes;
    return 0;
  }
  const std::string root = FreeSpaceRoot(p);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(root.empty() ? nullptr : root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &totalClusters))
    return 0;
  return double(freeClusters) * double(sectorsPerCluster) * double(bytesPerSector);
}

bool DeleteFiles(const std::string& mask, bool clearAttributes) {
  const std::string folder = FolderOfMask(mask);
  const Listing listing = List(mask);
  for (const WIN32_FIND_DATAA& f : listing.files) {
    const std::string path = folder + f.cFileName;
    if (clearAttributes && !(f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
  return !listing.files.empty();
}

bool DeleteFolderTree(const std::string& folder, bool clearAttributes) {
  if (folder.empty()) return false;
  const std::string dir = WithoutTrailingBackslash(folder);
  const DWORD attributes = GetFileAttributesA(dir.c_str());
  if (!IsFolder(attributes)) return false;
  if (!Native().Bound()) {
    DeleteTreeByName(dir, clearAttributes);
  } else {
    // Opened with the right to delete it where that is granted, else only
    // to empty it.
    const DWORD access = FILE_LIST_DIRECTORY | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    UniqueFile root;
    for (DWORD extra : {DWORD(DELETE), DWORD(0)}) {
      root.reset(CreateFileA(dir.c_str(), access | extra, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (root) break;
    }
    if (root) RemoveEntry(root.get(), DecideTreeEntry(attributes, 0, AttributesOf(root.get()), 0, true),
                          clearAttributes, 0);
  }
  return GetFileAttributesA(dir.c_str()) == kNoAttributes;
}

bool EjectCD(const std::string& path) {
  if (path.empty()) return false;
  const char letter = char(path[0] & ~0x20);
  if (letter < 'A' || letter > 'Z') return false;
  const std::string root = std::string(1, letter) + ":\\";
  if (GetDriveTypeA(root.c_str()) != DRIVE_CDROM) return false;
  const std::string device = std::string("\\\\.\\") + letter + ":";
  HANDLE raw = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  DebugPidLine(Format("EjectCD-2: %s %ld", device.c_str(), long(reinterpret_cast<intptr_t>(raw))));
  // Without write access (a user without rights on the device) reading is
  // enough for the eject request.
  if (raw == INVALID_HANDLE_VALUE)
    raw = CreateFileA(device.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
  DebugPidLine(Format("EjectCD-3: %s %ld", device.c_str(), long(reinterpret_cast<intptr_t>(raw))));
  UniqueFile drive(raw);
  if (!drive) return false;
  DWORD returned = 0;
  return DeviceIoControl(drive.get(), IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

// ------------------------------------------------------------ self-delete

bool StartSelfDelete(bool removeFolder, int tries, int waitSeconds, uint32_t* processId) {
  if (processId) *processId = 0;
  const std::string exe = GetExePath(false);
  const std::string system = GetSystemDir(true);
  if (exe.empty() || system.empty()) return false;
  const std::string folder = WithoutTrailingBackslash(GetExeDir(false));
  // The paths go to cmd through an environment of its own: only the command
  // line is parsed, and it holds no path but cmd's.
  const std::string environment =
      SelfDeleteEnvironment(exe, folder, system + "PING.EXE", GetWindowsDir(false));

  // cmd by its full path, so that no cmd.exe in the current folder runs; a
  // hidden console of its own, which ping shares; the system folder as
  // current folder, so that the executable's folder is not held by it.
  const std::string cmdExe = system + "cmd.exe";
  StartOptions start;
  start.application = cmdExe;
  start.folder = WithoutTrailingBackslash(system);
  start.show = SW_HIDE;
  start.environment = environment.c_str();
  // The loop has to outlive this process: leave a job that would end it
  // with us where the job allows that, else start it inside the job.
  const DWORD flags[] = {CREATE_NEW_CONSOLE | CREATE_BREAKAWAY_FROM_JOB, CREATE_NEW_CONSOLE};
  for (DWORD f : flags) {
    start.creationFlags = f;
    if (UniqueHandle cmd = StartProcess(SelfDeleteCommandLine(cmdExe, removeFolder, tries, waitSeconds), start)) {
      if (processId) *processId = GetProcessId(cmd.get());
      return true;
    }
  }
  // No cmd: the system deletes the file, then the folder (when empty), at
  // its next restart.
  const bool marked = MoveFileExA(exe.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  if (marked && removeFolder) MoveFileExA(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return marked;
}

void DeleteMySelf(bool removeFolder) { StartSelfDelete(removeFolder, kSelfDeleteTries, kSelfDeleteWaitSeconds); }
