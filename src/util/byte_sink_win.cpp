// Files written through one handle kept open for the whole run of writes,
// never through a link (util/unlinked_file_win.h).
#include <windows.h>

#include "env/files.h"
#include "util/byte_sink.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/unlinked_file_win.h"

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

// Every open of a file sink: through OpenUnlinked, and then at the end of
// the file (where a new or emptied file stands already).
std::unique_ptr<FileSink> OpenSink(const std::string& path, DWORD disposition, bool* existed, std::string* error) {
  UniqueFile file = OpenUnlinked(path, GENERIC_WRITE, FILE_SHARE_READ, disposition, FILE_ATTRIBUTE_NORMAL);
  const DWORD code = GetLastError();
  LARGE_INTEGER zero = {};
  if (file && SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
    if (existed) *existed = code == ERROR_ALREADY_EXISTS;
    return std::unique_ptr<FileSink>(new Win32FileSink(std::move(file), path));
  }
  if (error)
    *error = !file && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                 ? "A file of this name was there before this setup made it; setup never writes into it."
                 : LastErrorText(path);
  return nullptr;
}

}  // namespace

std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool append, bool* existed, std::string* error) {
  return OpenSink(path, append ? OPEN_ALWAYS : CREATE_ALWAYS, existed, error);
}

std::unique_ptr<FileSink> OpenFileSinkAs(const std::string& path, SinkOpen how, std::string* error) {
  return OpenSink(path,
                  how == SinkOpen::CreateNew        ? CREATE_NEW
                  : how == SinkOpen::AppendExisting ? OPEN_EXISTING
                                                    : TRUNCATE_EXISTING,
                  nullptr, error);
}
