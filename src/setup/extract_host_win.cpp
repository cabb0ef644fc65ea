#include "setup/extract_host_win.h"

#include <windows.h>

#include "env/files.h"
#include "package/layout.h"
#include "package/reader.h"
#include "stub/window.h"
#include "ui/markup.h"
#include "ui/wrappers.h"
#include "util/debug.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/wait.h"

namespace setup {

namespace {

// A file written by extraction: one handle for the whole record.
class Win32OutputFile final : public pkg::OutputFile {
 public:
  explicit Win32OutputFile(HANDLE file) : file_(file) {}
  bool Write(const uint8_t* data, size_t n) override {
    while (n > 0) {
      const DWORD piece = DWORD(n > (1u << 24) ? (1u << 24) : n);
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, piece, &written, nullptr) || written == 0) return false;
      data += written;
      n -= written;
    }
    return true;
  }
  bool Finish(uint32_t dosStamp) override {
    if (dosStamp != 0) SetFileDosStamp(file_.get(), dosStamp);
    return CloseHandle(file_.release()) != 0;
  }

 private:
  UniqueHandle file_;
};

class StubExtractHost final : public pkg::ExtractHost {
 public:
  explicit StubExtractHost(const TGFileInfo& language)
      : errorCaption_(language.Text("Error", "Error")),
        attentionCaption_(language.Text("Attention", "Attention")),
        buttons_(language.Text("BtnText", box::kDefaultButtonTexts)),
        charset_(language.Charset()) {}

  int64_t NowMs() override { return TickMs(); }
  void Pump() override { YieldX(0); }
  void Wait(int ms) override { WaitPumping(ms); }
  bool Stopped() override { return stub::StubWindowGone(); }
  void Debug(const std::string& line) override { DebugLine(line); }
  void DebugPid(const std::string& line) override { DebugPidLine(line); }
  void Progress(int kind, int low, int high, int step, int position) override {
    stub::StubProgress(kind, low, high, std::string(), step, position);
  }
  bool Exists(const std::string& path) override { return pkg::FileExists(path); }
  uint64_t FileSize(const std::string& path) override { return FileSizeByName(path); }
  uint32_t FileStamp(const std::string& path) override { return FileDosStamp(path); }
  double FreeBytes(const std::string& path) override { return FreeSpace(path); }
  bool CreateFolders(const std::string& folder, std::string* error) override {
    if (ForceFolders(folder)) return true;
    *error = LastErrorText();
    return false;
  }
  std::unique_ptr<pkg::OutputFile> Open(const std::string& path, bool append, bool* existed,
                                        std::string* error) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *error = ::LastErrorText();
      return nullptr;
    }
    *existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (append && *existed) {
      LARGE_INTEGER zero = {};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        *error = ::LastErrorText();
        CloseHandle(h);
        return nullptr;
      }
    }
    return std::make_unique<Win32OutputFile>(h);
  }
  std::string LastErrorText() override { return ::LastErrorText(); }
  void ShowError(const std::string& text) override { ::ShowError(0, text, errorCaption_, charset_, buttons_); }
  bool AskForDisk(const std::string& text) override {
    return AskOkCancel(0, text, attentionCaption_, charset_, buttons_);
  }
  void EjectMedium(const std::string& path) override { EjectCD(path); }
  void SuppressAutoPlay() override { SetAutoPlayCancel(true); }

 private:
  std::string errorCaption_;
  std::string attentionCaption_;
  std::string buttons_;
  int charset_;
};

}  // namespace

std::unique_ptr<pkg::ExtractHost> MakeStubExtractHost(const TGFileInfo& language) {
  return std::make_unique<StubExtractHost>(language);
}

}  // namespace setup
