// The flows' file system on Windows: env/ and util/ do the work.
#include <windows.h>

#include "env/files.h"
#include "env/protected_win.h"
#include "package/reader.h"
#include "sys/system_win.h"
#include "util/byte_sink.h"
#include "util/error.h"
#include "util/handle_win.h"
#include "util/ini.h"
#include "util/own_image_win.h"
#include "util/replace_file_win.h"
#include "util/sysinfo.h"

namespace sys {

namespace {

// The identity of an open file: its volume and index.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  UniqueFile f(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f && GetFileInformationByHandle(f.get(), info);
}

// Copies a whole file into a new one (createNew) or over an earlier one,
// through a byte source (the running executable's own is its held handle)
// and a file sink (never through a link); what it made goes again when the
// copy fails.
bool CopyWhole(const std::string& from, const std::string& to, bool createNew, uint32_t stamp, std::string* error) {
  std::unique_ptr<pkg::ByteSource> source = pkg::OpenFileSource(from);
  if (!source) {
    *error = LastErrorText(from);
    return false;
  }
  std::unique_ptr<FileSink> sink =
      createNew ? OpenFileSinkAs(to, SinkOpen::CreateNew, error) : OpenFileSink(to, false, nullptr, error);
  if (!sink) return false;
  std::string buffer(1u << 16, '\0');
  for (uint64_t at = 0; at < source->Size();) {
    const size_t n = source->ReadAt(at, &buffer[0], buffer.size());
    if (n == 0) {
      *error = from + " --- read failed";
      sink->Finish(0);
      DeleteFileA(to.c_str());
      return false;
    }
    if (!sink->Write(buffer.data(), n)) break;
    at += n;
  }
  const bool written = sink->Error().empty() && sink->Finish(stamp);
  if (!written) {
    *error = sink->Error().empty() ? LastErrorText(to) : sink->Error();
    DeleteFileA(to.c_str());
  }
  return written;
}

}  // namespace

WinFiles gFiles;

bool WinFiles::Exists(const std::string& path) { return pkg::FileExists(path); }
bool WinFiles::FolderExists(const std::string& path) { return ::FolderExists(path); }
uint64_t WinFiles::FileSize(const std::string& path) { return FileSizeByName(path); }
uint32_t WinFiles::FileStamp(const std::string& path) { return FileDosStamp(path); }
double WinFiles::FreeBytes(const std::string& path) { return FreeSpace(path); }
uint32_t WinFiles::ClusterSize(const std::string& path) { return ::ClusterSize(path); }
bool WinFiles::CreateFolders(const std::string& folder, std::string* error) {
  if (ForceFolders(folder)) return true;
  *error = LastErrorText(folder);
  return false;
}
std::unique_ptr<pkg::ByteSource> WinFiles::OpenRead(const std::string& path, bool held) {
  return held ? pkg::OpenHeldFileSource(path) : pkg::OpenFileSource(path);
}
std::string WinFiles::ReadFile(const std::string& path, uint64_t count) { return ReadFilePart(path, count, 0); }
std::unique_ptr<FileSink> WinFiles::Open(const std::string& path, SinkOpen how, std::string* error) {
  return OpenFileSinkAs(path, how, error);
}
bool WinFiles::WriteNew(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error) {
  return SaveNewFile(path, bytes, dosStamp, error);
}
bool WinFiles::Delete(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
bool WinFiles::DeleteEvenReadOnly(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) != 0;
}
bool WinFiles::WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  if (SaveFile(path, bytes, 0, false)) return true;
  *error = LastErrorText(path);
  return false;
}
bool WinFiles::Rewrite(const std::string& path, const std::string& bytes, std::string* error) {
  const Error failed = ReplaceFileContents(path, bytes);
  if (failed) *error = ErrorLine(failed);
  return !failed;
}
bool WinFiles::CopyIn(const std::string& from, const std::string& to, std::string* error) {
  return SameFile(from, to) || CopyWhole(from, to, false, 0, error);
}
bool WinFiles::Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
bool WinFiles::SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return FileIdentity(a, &x) && FileIdentity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
std::string WinFiles::ReadIni(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def) {
  return ReadIniString(file, section, key, def);
}
bool WinFiles::WriteIni(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
  return WriteIniString(file, section, key, value);
}

}  // namespace sys

bool CopyOwnImage(const std::string& to, bool createNew, std::string* error) {
  return sys::CopyWhole(OwnImagePath(), to, createNew, FileDosStamp(OwnImagePath()), error);
}
