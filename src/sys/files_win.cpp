// The flows' file system on Windows: env/ and util/ do the work.
#include <windows.h>

#include "env/files.h"
#include "env/protected_win.h"
#include "package/reader.h"
#include "sys/system_win.h"
#include "util/ini.h"
#include "util/sysinfo.h"

namespace sys {

WinFiles gFiles;

bool WinFiles::Exists(const std::string& path) { return pkg::FileExists(path); }
bool WinFiles::FolderExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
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
std::string WinFiles::ReadIni(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def) {
  return ReadIniString(file, section, key, def);
}

}  // namespace sys
