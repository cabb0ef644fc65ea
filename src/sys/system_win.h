// The Win32 adapters of the flows' interfaces (sys/*.h): one class each,
// with one instance. The flows' steps are templates over the system they
// are handed (setup/flow_steps.h): the host tests hand them the interfaces
// over fakes, the stub these classes, so that every call of a flow is a
// direct one. (Derived from the interfaces with inline forwarders, every
// adapter kept a table of virtual functions and an out-of-line copy of
// every forwarder: about 1.8 KB of the stub for calls that never vary.)
// The adapters of Files, Boxes, Clock, Transfers and Verifier do derive
// from their interfaces, since extraction and the agent run over them, and
// the processes adapter from Product, the agent's part of it; they are
// final, so the flows' calls stay direct, and their members are
// out-of-line anyway, so each interface costs little more than its table.
// (Process stays apart from its interface: a table for the engine's handle
// costs more than the one flow that holds it gains.)
#pragma once

#include <memory>
#include <string>

#include "sys/boxes.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "sys/media.h"
#include "sys/processes.h"
#include "sys/transfers.h"
#include "sys/verifier.h"
#include "util/handle_win.h"

namespace sys {

// files_win.cpp: env/ and util/.
class WinFiles final : public Files {
 public:
  bool Exists(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  uint64_t FileSize(const std::string& path) override;
  uint32_t FileStamp(const std::string& path) override;
  double FreeBytes(const std::string& path) override;
  uint32_t ClusterSize(const std::string& path) override;
  bool CreateFolders(const std::string& folder, std::string* error) override;
  std::unique_ptr<pkg::ByteSource> OpenRead(const std::string& path, bool held) override;
  std::string ReadFile(const std::string& path, uint64_t count) override;
  std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) override;
  bool WriteNew(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error) override;
  bool Delete(const std::string& path) override;
  bool DeleteEvenReadOnly(const std::string& path) override;
  bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) override;
  bool Rewrite(const std::string& path, const std::string& bytes, std::string* error) override;
  bool CopyIn(const std::string& from, const std::string& to, std::string* error) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& def) override;
  bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) override;
};
extern WinFiles gFiles;

// boxes_win.cpp: the wrappers of ui/, which log every box and apply the
// quiet policy.
class WinBoxes final : public Boxes {
 public:
  bool Quiet() override;
  bool Show(BoxKind kind, const std::string& text, const std::string& caption, const BoxLook& look,
            bool quietGoOn = false) override;
  void SetQuiet(bool on) override;
  void SetFont(const std::string& name, int size, int charset) override;
  bool ShowInform(const InformDialog& dialog) override;
};
extern WinBoxes gBoxes;

// clock_win.cpp: the tick count, the thread's queue and the time of day.
class WinClock final : public Clock {
 public:
  int64_t NowMs() override;
  void ServeMessagesIfDue() override;
  int64_t NowSeconds() override;
  int64_t NowUtc() override;
};
extern WinClock gClock;

// processes_win.cpp: CreateProcess, global atoms, window classes, and the
// installed product's process found by its program's path.
// A started program (the members of Process), held until the object goes.
class WinProcess {
 public:
  explicit WinProcess(UniqueHandle handle) : handle_(std::move(handle)) {}
  bool Ended();
  bool ExitCode(uint32_t* code);

 private:
  UniqueHandle handle_;
};
class WinProcesses final : public Product {  // and the members of Processes
 public:
  uint32_t ThreadId();
  std::unique_ptr<WinProcess> Start(const std::string& commandLine, bool hidden, std::string* error);
  void WaitWindowGone(const std::string& windowClass);
  void AddAtom(const std::string& name);
  bool TakeAtom(const std::string& name);

  bool IsRunning(const std::string& exe) override;
  bool Exists(const std::string& exe) override;
  void Close(const std::string& exe) override;
  void Quit(const std::string& exe) override;
  void Kill(const std::string& exe) override;
  void WaitEnd(const std::string& exe, bool asked, host::Host& host) override;
  bool Launch(const std::string& commandLine, bool hidden, std::string* error) override;
  bool LaunchAsUser(const std::string& commandLine, std::string* error) override;
};
extern WinProcesses gProcesses;

// media_win.cpp: the SpanDisk setting, ejection, AutoPlay.
class WinMedia {  // the members of Media
 public:
  bool ForcePrompt();
  void Eject(const std::string& path);
  void SuppressAutoPlay();
};
extern WinMedia gMedia;

// transfers_win.cpp: WinINet, with the progress object driving the bars.
class WinTransfers final : public Transfers {
 public:
  bool Connected(std::string* why) override;
  void SetAbort(bool on) override;
  bool Aborted() override;
  int64_t RemoteSize(const std::string& url) override;
  net::DownloadStatus Download(const Fetch& fetch, host::Host& bars, std::string* error) override;
  void DiscardWork(const std::string& destination) override;
  std::string ReadCompanion(const std::string& source, bool fromNetwork, uint64_t limit) override;
  bool MapOfFile(const std::string& path, pkg::PackageMap* map) override;
  bool Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& url, uint64_t fileSize,
                const std::string& target, host::Host& bars, pkg::Digest* sha256, std::string* error) override;
};
extern WinTransfers gTransfers;

// verifier_win.cpp: CNG, and the tokens of package files.
class WinVerifier final : public Verifier {
 public:
  bool Sha256(pkg::ByteSource& source, pkg::Digest* digest) override;
  std::string HashData(const std::string& data) override;
  std::string HashFile(const std::string& path) override;
  sig::Check CheckDigest(const std::string& keyText, const pkg::Digest& digest,
                         const std::string& signature) override;
  sig::Check CheckData(const std::string& keyText, const std::string& data, const std::string& signature) override;
  bool TokenMatches(const TGFileInfo& own, const std::string& path, bool informText) override;
};
extern WinVerifier gVerifier;

}  // namespace sys
