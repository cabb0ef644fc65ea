#include "update/system_win.h"

#include <windows.h>

#include "env/files.h"
#include "env/macros.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/layout.h"
#include "package/reader.h"
#include "setup/setup_win.h"
#include "ui/inform.h"
#include "ui/markup.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "ui/wrappers.h"
#include "update/testmode_win.h"
#include "util/handle_win.h"
#include "update/rules.h"
#include "util/byte_sink.h"
#include "util/debug.h"
#include "util/ini.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace update {

namespace {

// The identity of an open file: its volume and index.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  UniqueFile f(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f && GetFileInformationByHandle(f.get(), info);
}

class WindowsAgentSystem final : public AgentSystem {
 public:
  explicit WindowsAgentSystem(host::Host& host) : host_(host) {}

  std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& def) override {
    return ReadIniString(file, section, key, def);
  }
  bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) override {
    return WriteIniString(file, section, key, value);
  }

  bool Exists(const std::string& path) override { return pkg::FileExists(path); }
  uint64_t FileSize(const std::string& path) override { return FileSizeByName(path); }
  std::string ReadFile(const std::string& path, uint64_t count) override { return ReadFilePart(path, count, 0); }
  bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) override {
    if (SaveFile(path, bytes, 0, false)) return true;
    *error = LastErrorText(path);
    return false;
  }
  bool CopyIn(const std::string& from, const std::string& to, std::string* error) override {
    if (SameFile(from, to)) return true;
    std::unique_ptr<pkg::ByteSource> source = pkg::OpenFileSource(from);
    if (!source) {
      *error = LastErrorText(from);
      return false;
    }
    bool existed = false;
    std::unique_ptr<FileSink> sink = OpenFileSink(to, false, &existed, error);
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
    const bool written = sink->Error().empty() && sink->Finish(0);
    if (!written) {
      *error = sink->Error().empty() ? LastErrorText(to) : sink->Error();
      DeleteFileA(to.c_str());
    }
    return written;
  }
  bool Delete(const std::string& path) override {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path.c_str()) != 0;
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION x, y;
    return FileIdentity(a, &x) && FileIdentity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
  }

  int64_t NowSeconds() override { return SecondsOf(NowDateTime()); }
  bool DeveloperMode() override { return IsDeveloperMode(); }

  bool CheckTestMode(bool force) override { return update::CheckTestMode(force); }
  bool TestMode() override { return IsTestMode(); }
  std::string TestSource() override { return update::TestSource(); }

  bool Connected(std::string* why) override { return IsInternetConnected(why); }
  int64_t RemoteSize(const std::string& url) override { return HTTP_GetFileSize(url); }
  net::DownloadStatus Download(const Transfer& transfer, std::string* data, std::string* error) override {
    TProgBar bar(host_);
    DownloadOptions o;
    const bool watched = transfer.shown && !box::Quiet();
    o.window = watched ? host_.Window() : nullptr;
    o.bar = transfer.progress ? &bar : nullptr;
    o.maxBytes = transfer.maxBytes;
    o.mayResume = transfer.mayResume;
    // The proxy's password dialog only where the user watches the transfer.
    o.dialogOwner = watched ? host_.Window() : nullptr;
    return HTTP_Download(transfer.url, transfer.destination, data, o, error);
  }
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) override {
    return ReadCompanionFile(source, fromNetwork, limit);
  }
  void SetAbort(bool on) override { SetDownloadAbort(on); }
  bool Aborted() override { return IsDownloadAborted(); }

  sig::Check CheckSignatureOfData(const std::string& key, const std::string& data,
                                  const std::string& signature) override {
    return sig::CheckData(key, data, signature);
  }
  sig::Check CheckSignatureOfFile(const std::string& key, const std::string& path,
                                  const std::string& signature) override {
    return sig::CheckFile(key, path, signature);
  }
  bool TokenMatches(const std::string& path, bool informText) override {
    const TGFileInfo& own = host_.OwnPackage();
    return informText ? own.InformTokenMatches(path) : own.UpdatePackageTokenMatches(path);
  }

  bool Box(BoxKind kind, int mode, const std::string& text, const std::string& caption, const BoxLook& look,
           bool quietGoOn) override {
    switch (kind) {
      case BoxKind::Error:
        ShowError(mode, text, caption, look.charset, look.buttons);
        return true;
      case BoxKind::Warning:
        ShowWarning(mode, text, caption, 0, look.charset, look.buttons);
        return true;
      case BoxKind::YesNo:
        return AskYesNo(mode, text, caption, 0, look.charset, look.buttons, quietGoOn);
    }
    return false;
  }
  void SetBoxFont(const std::string& fontName, int fontSize, int charset) override {
    ::SetBoxFont(fontName, fontSize, charset);
  }
  bool ShowInform(const InformDialog& dialog) override { return ShowInformDialog(dialog); }

  bool QuietSwitch() override { return HasParam("/quiet"); }
  void SetQuiet(bool on) override { box::SetQuiet(on); }
  std::string HandedOnSwitches() override {
    std::string switches = HasParam("/quiet") ? " /quiet" : "";
    const std::string log = RunLogPath();
    if (!log.empty()) switches += " /log=\"" + log + "\"";
    return switches;
  }

  void SetInstallFolders(const std::string& targetDir, const std::string& sharedDir,
                         const std::string& auxiliaryDir) override {
    ::SetInstallFolders(targetDir, sharedDir, auxiliaryDir);
  }
  std::string ExpandPath(const std::string& path) override { return ExpandMacros(path, "\\", true, true); }
  bool IsRunning(const std::string& exe) override { return IsProcessRunning(exe); }
  void CloseProduct(const std::string& exe) override { CloseProcess(exe, true, 0); }
  void QuitProduct(const std::string& exe) override { PostQuitToProcess(exe, true); }
  void KillProduct(const std::string& exe) override { KillProcess(exe, true); }
  void WaitProductEnd(const std::string& exe, bool asked) override {
    WaitForProductEnd(
        exe, asked, [](void* host) { return static_cast<host::Host*>(host)->Gone(); }, &host_);
  }
  bool Start(const std::string& commandLine, bool hidden, std::string* error) override {
    StartOptions start;
    if (hidden) start.show = SW_HIDE;
    return bool(StartProcess(commandLine, start, error));
  }

  setup::EngineRun Install(setup::SetupRequest request) override {
    request.folder = setup::GetSetupFolder(host_.ExePath());
    const setup::EngineRun run = setup::Run(request, host_);
    setup::RemoveSetupFolder();
    return run;
  }

 private:
  host::Host& host_;
};

}  // namespace

std::unique_ptr<AgentSystem> MakeWindowsAgentSystem(host::Host& host) {
  return std::make_unique<WindowsAgentSystem>(host);
}

}  // namespace update
