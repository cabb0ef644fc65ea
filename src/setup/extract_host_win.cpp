#include "setup/extract_host_win.h"

#include <windows.h>

#include "env/files.h"
#include "package/layout.h"
#include "package/reader.h"
#include "setup/setup_win.h"
#include "ui/markup.h"
#include "ui/wrappers.h"
#include "util/debug.h"
#include "util/sysinfo.h"
#include "util/wait.h"

namespace setup {

namespace {

class StubExtractHost final : public pkg::ExtractHost {
 public:
  StubExtractHost(const TGFileInfo& language, host::Host& host)
      : host_(host),
        errorCaption_(language.Text("Error", "Error")),
        attentionCaption_(language.Text("Attention", "Attention")),
        buttons_(language.Text("BtnText", box::kDefaultButtonTexts)),
        charset_(language.Charset()) {}

  int64_t NowMs() override { return TickMs(); }
  void ServeMessagesIfDue() override { ::ServeMessagesIfDue(); }
  void Wait(int ms) override { WaitPumping(ms); }
  bool Gone() override { return host_.Gone(); }
  void Debug(const std::string& line) override { DebugLine(line); }
  void DebugPid(const std::string& line) override { DebugPidLine(line); }
  void Progress(host::ProgressKind kind, int high, int step, int position) override {
    host_.Progress(kind, high, step, position, std::string());
  }
  bool Exists(const std::string& path) override { return pkg::FileExists(path); }
  uint64_t FileSize(const std::string& path) override { return FileSizeByName(path); }
  uint32_t FileStamp(const std::string& path) override { return FileDosStamp(path); }
  double FreeBytes(const std::string& path) override { return FreeSpace(path); }
  bool CreateFolders(const std::string& folder, std::string* error) override {
    if (ForceFolders(folder)) return true;
    *error = LastErrorText(folder);
    return false;
  }
  std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) override {
    return OpenFileSinkAs(path, how, error);
  }
  void ShowError(const std::string& text) override { ::ShowError(0, text, errorCaption_, charset_, buttons_); }
  bool AskForDisk(const std::string& text) override {
    return AskOkCancel(0, text, attentionCaption_, charset_, buttons_);
  }
  void EjectMedium(const std::string& path) override { EjectCD(path); }
  void SuppressAutoPlay() override { SetAutoPlayCancel(true); }

 private:
  host::Host& host_;
  std::string errorCaption_;
  std::string attentionCaption_;
  std::string buttons_;
  int charset_;
};

}  // namespace

std::unique_ptr<pkg::ExtractHost> MakeExtractHost(const TGFileInfo& language, host::Host& host) {
  return std::make_unique<StubExtractHost>(language, host);
}

}  // namespace setup
