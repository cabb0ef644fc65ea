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
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "ui/wrappers.h"
#include "update/testmode_win.h"
#include "util/handle_win.h"
#include "update/rules.h"
#include "util/byte_sink.h"
#include "util/ini.h"
#include "util/launch_win.h"
#include "util/process.h"
#include "util/replace_file_win.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

namespace {

// The identity of an open file: its volume and index.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  UniqueFile f(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f && GetFileInformationByHandle(f.get(), info);
}

bool FolderExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a running process's program lies in folder (or below it): the
// table (GetProcessTable(true)) names programs by full path, in the long or
// the short (8.3) form in which they were started.
bool ProgramRunsIn(const std::string& folder, const std::string& processTable) {
  const std::string table = LowerCase(processTable);
  char buf[MAX_PATH * 2] = {};
  for (int form = 0; form < 2; ++form) {
    const DWORD n = form ? GetShortPathNameA(folder.c_str(), buf, sizeof buf)
                         : GetLongPathNameA(folder.c_str(), buf, sizeof buf);
    const std::string path = n > 0 && n < sizeof buf ? std::string(buf, n) : folder;
    if (table.find(LowerCase(path) + "\\") != std::string::npos) return true;
  }
  return false;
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
  bool Rewrite(const std::string& path, const std::string& bytes, std::string* error) override {
    return ReplaceFileContents(path, bytes, error);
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
    o.window = transfer.shown ? host_.Window() : nullptr;
    o.bar = transfer.progress ? &bar : nullptr;
    o.maxBytes = transfer.maxBytes;
    o.mayResume = transfer.mayResume;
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

  bool Box(BoxKind kind, int mode, const std::string& text, const std::string& caption,
           const BoxLook& look) override {
    switch (kind) {
      case BoxKind::Error:
        ShowError(mode, text, caption, look.charset, look.buttons);
        return true;
      case BoxKind::Warning:
        ShowWarning(mode, text, caption, 0, look.charset, look.buttons);
        return true;
      case BoxKind::YesNo:
        return AskYesNo(mode, text, caption, 0, look.charset, look.buttons);
    }
    return false;
  }
  void SetBoxFont(const std::string& fontName, int fontSize, int charset) override {
    ::SetBoxFont(fontName, fontSize, charset);
  }
  bool ShowInform(const InformDialog& dialog) override { return ShowInformDialog(dialog); }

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
  bool RemoveLeftSetupFolders() override {
    // The names the setup service chooses from (setup_win.cpp GetSetupFolder),
    // and its lock: SETUP_n.lock beside the folder, open without write or
    // delete sharing (and deleted on close) while a live run holds it.
    const std::string base = setup::SetupFolderPath(GetTempDir(true), FileDosStamp(host_.ExePath()));
    std::string table;
    bool left = false;
    for (int k = 0; k <= 99; ++k) {
      const std::string folder = k == 0 ? base : base + "_" + std::to_string(k);
      if (!FolderExists(folder)) continue;
      const UniqueFile lock(CreateFileA((folder + ".lock").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (!lock) continue;  // a live run's: not left by anyone
      if (table.empty()) table = GetProcessTable(true);
      if (ProgramRunsIn(folder, table)) {
        left = true;
        continue;
      }
      DeleteFolderTree(folder, true);
      TraceLog("Removed " + folder + ", left by an ended installation");
      left = left || FolderExists(folder);
    }
    return !left;
  }

 private:
  host::Host& host_;
};

}  // namespace

std::unique_ptr<AgentSystem> MakeWindowsAgentSystem(host::Host& host) {
  return std::make_unique<WindowsAgentSystem>(host);
}

}  // namespace update
