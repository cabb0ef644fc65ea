// Files written through one handle kept open for the whole run of writes.
#include <windows.h>

#include "env/files.h"
#include "util/byte_sink.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"

namespace {

class Win32FileSink final : public FileSink {
 public:
  Win32FileSink(UniqueFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  bool Finish(uint32_t dosStamp) override {
    if (!file_) return !Failed();
    if (dosStamp != 0 && !Failed()) SetFileDosStamp(file_.get(), dosStamp);
    if (!CloseHandle(file_.release())) Fail(LastErrorText(path_));
    return !Failed();
  }

 protected:
  bool Put(const void* data, size_t n, std::string* why) override {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      // WriteFile takes a 32-bit count; pieces of 16 MiB keep each call short.
      const DWORD piece = DWORD(n > (1u << 24) ? (1u << 24) : n);
      DWORD written = 0;
      if (!WriteFile(file_.get(), p, piece, &written, nullptr) || written == 0) {
        *why = written == 0 && GetLastError() == ERROR_SUCCESS ? "nothing was written" : LastErrorText(path_);
        return false;
      }
      p += written;
      n -= written;
      Count(written);
    }
    return true;
  }

 private:
  UniqueFile file_;
  std::string path_;
};

}  // namespace

std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool append, bool* existed, std::string* error) {
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (error) *error = LastErrorText(path);
    return nullptr;
  }
  if (existed) *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (append) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
      if (error) *error = LastErrorText(path);
      return nullptr;
    }
  }
  return std::unique_ptr<FileSink>(new Win32FileSink(std::move(file), path));
}

std::unique_ptr<FileSink> OpenFileSinkAs(const std::string& path, SinkOpen how, std::string* error) {
  const DWORD disposition = how == SinkOpen::CreateNew        ? CREATE_NEW
                            : how == SinkOpen::AppendExisting ? OPEN_EXISTING
                                                              : TRUNCATE_EXISTING;
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (error)
      *error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                   ? "A file of this name was there before this setup made it; setup never writes into it."
                   : LastErrorText(path);
    return nullptr;
  }
  if (how == SinkOpen::AppendExisting) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
      if (error) *error = LastErrorText(path);
      return nullptr;
    }
  }
  return std::unique_ptr<FileSink>(new Win32FileSink(std::move(file), path));
}
