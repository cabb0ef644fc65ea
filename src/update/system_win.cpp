#include "update/system_win.h"

#include <windows.h>

#include "env/files.h"
#include "env/macros.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/layout.h"
#include "package/map.h"
#include "package/reader.h"
#include "package/signature.h"
#include "setup/setup_win.h"
#include "sys/system_win.h"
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
#include "util/launch_win.h"
#include "util/process.h"
#include "util/sub.h"
#include "util/random.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/wait.h"
#include "util/text.h"
#include "util/unlinked_file_win.h"
#include "util/trace.h"

namespace update {

namespace {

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
  explicit WindowsAgentSystem(host::Host& host) : AgentSystem(sys::gFiles, sys::gClock, sys::gVerifier), host_(host) {}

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
    pkg::Digest digest;
    if (transfer.sha256) o.sha256 = &digest;
    const net::DownloadStatus status = HTTP_Download(transfer.url, transfer.destination, data, o, error);
    if (transfer.sha256) *transfer.sha256 = status == net::DownloadStatus::Ok ? pkg::DigestText(digest) : "";
    return status;
  }
  bool MapOfFile(const std::string& path, pkg::PackageMap* map) override {
    std::unique_ptr<pkg::ByteSource> file = pkg::OpenFileSource(path);
    std::string why;
    if (!file || !pkg::MapLayout(*file, &map->ranges, &why)) return false;
    map->fileSize = file->Size();
    // Only the ranges are hashed: the plan matches ranges, and the
    // assembled result is checked against the published file's hash. A
    // whole-file hash too would hash every byte of the kept package twice.
    std::string buffer(1u << 16, '\0');
    for (pkg::MapRange& r : map->ranges) {
      sig::Sha256Stream range;
      for (uint64_t at = r.offset; at < r.offset + r.length;) {
        ServeMessagesIfDue();
        const size_t want = size_t(r.offset + r.length - at < buffer.size() ? r.offset + r.length - at : buffer.size());
        if (!file->ReadExact(at, &buffer[0], want) || !range.Add(buffer.data(), want)) return false;
        at += want;
      }
      if (!range.Finish(&r.sha256)) return false;
    }
    return true;
  }
  bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url, uint64_t fileSize,
                const std::string& target, std::string* sha256, std::string* error) override {
    std::unique_ptr<pkg::ByteSource> from = pkg::OpenFileSource(kept);
    bool existed = false;
    std::unique_ptr<FileSink> file = OpenFileSink(target, false, &existed, error);
    if (!from || !file) {
      if (error->empty()) *error = LastErrorText(kept);
      return false;
    }
    // Every byte written is hashed on its way to the file.
    struct HashingSink final : ByteSink {
      HashingSink(ByteSink& to) : to_(to) {}
      sig::Sha256Stream hash;
      bool Put(const void* data, size_t n, std::string* why) override {
        if (!to_.Write(data, n)) {
          *why = to_.Error();
          return false;
        }
        Count(n);
        return hash.Add(data, n);
      }
      ByteSink& to_;
    } sink(*file);
    // The bars follow the bytes fetched, not those copied.
    TProgBar bar(host_);
    bar.Start(0, int(plan.fetchedBytes / 8192 + 1));
    std::string buffer(1u << 16, '\0');
    bool ok = true;
    for (const pkg::PlanStep& step : plan.steps) {
      if (step.fetch) {
        ok = HTTP_DownloadRange(url, step.offset, step.length, fileSize, &sink, &bar, error) ==
             net::DownloadStatus::Ok;
      } else {
        for (uint64_t at = 0; ok && at < step.length;) {
          ServeMessagesIfDue();
          const size_t want = size_t(step.length - at < buffer.size() ? step.length - at : buffer.size());
          ok = from->ReadExact(step.keptOffset + at, &buffer[0], want) && sink.Write(buffer.data(), want);
          at += want;
        }
        if (!ok && error->empty()) *error = kept + " --- " + (sink.Error().empty() ? "read failed" : sink.Error());
      }
      if (!ok) break;
    }
    pkg::Digest d;
    ok = ok && file->Finish(0) && sink.hash.Finish(&d);
    file.reset();
    if (!ok) {
      if (error->empty()) *error = target + " --- could not be written";
      sys::gFiles.DeleteEvenReadOnly(target);
      return false;
    }
    *sha256 = pkg::DigestText(d);
    return true;
  }
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) override {
    return ReadCompanionFile(source, fromNetwork, limit);
  }
  void SetAbort(bool on) override { SetDownloadAbort(on); }
  bool Aborted() override { return IsDownloadAborted(); }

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

  bool RandomBytes(uint8_t* out, size_t count) override { return SystemRandomBytes(out, count); }
  std::string AtomText(uint16_t atom) override {
    char name[256];
    const UINT n = atom != 0 ? GlobalGetAtomNameA(atom, name, sizeof name) : 0;
    return std::string(name, n);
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
      // Never through a link planted under the lock's name (util/unlinked_file_win.h).
      const UniqueFile lock = OpenUnlinked(folder + ".lock", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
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
