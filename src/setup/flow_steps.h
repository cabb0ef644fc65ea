// The steps of the setup run and of the web stub, written once over any
// system S that holds the flows' interfaces as members (files, boxes,
// clock, processes, media, transfers, verifier, places): setup::System of
// interface references for the host tests (flow.h), and the stub's own of
// its final Win32 adapters (setup_win.cpp), through which every call is a
// direct one. flow.h describes the flows; setup_flow.cpp and
// web_flow.cpp hand them setup::System.
#pragma once

#include <memory>
#include <string>

#include "net/http.h"
#include "package/digest.h"
#include "package/extract.h"
#include "package/layout.h"
#include "package/reader.h"
#include "package/signature.h"
#include "setup/flow.h"
#include "ui/markup.h"
#include "util/debug.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace setup {
namespace steps {

// ---- the setup run ----------------------------------------------------------

inline sys::BoxLook LookOf(const TGFileInfo& r) { return sys::BoxLook{r.Text("BtnText", box::kDefaultButtonTexts), r.Charset()}; }

template <class S>
void ShowPackageError(const S& s, const TGFileInfo& r, const std::string& text) {
  s.boxes.Show(sys::BoxKind::Error, text, r.Text("Error", "Error"), LookOf(r));
}

// Extraction's view of the system: the flow's own interfaces and the
// window the flow runs under.
template <class S>
class FlowExtractHost final : public pkg::ExtractHost {
 public:
  FlowExtractHost(const S& s, host::Host& host) : ExtractHost(s.files, s.clock, s.boxes), s_(s), host_(host) {}

  void Wait(int ms) override { host_.Wait(ms); }
  bool Gone() override { return host_.Gone(); }
  void Debug(const std::string& line) override { DebugLine(line); }
  void DebugPid(const std::string& line) override { DebugPidLine(line); }
  void Progress(host::ProgressKind kind, int high, int step, int position) override {
    host_.Progress(kind, high, step, position, std::string());
  }
  void EjectMedium(const std::string& path) override { s_.media.Eject(path); }
  void SuppressAutoPlay() override { s_.media.SuppressAutoPlay(); }

 private:
  const S& s_;
  host::Host& host_;
};

// The package as read through the held source, or (when no handle denying
// writers can be had) read by name; empty when it cannot be read.
template <class S>
TGFileInfo ReadPackage(const S& s, const std::string& path, std::unique_ptr<pkg::ByteSource>* held) {
  *held = s.files.OpenRead(path, true);
  return *held ? TGFileInfo(**held) : TGFileInfo(path);
}

// Whether the folder exists and its drive holds what the package needs.
template <class S>
bool TempSpaceOK(const S& s, const std::string& folder, const TGFileInfo& r) {
  return r.RequiredSpaceFor(s.files.ClusterSize(folder)) < s.files.FreeBytes(folder) && s.files.FolderExists(folder);
}

// The temp-drive question when the package wants it or space is short;
// declined: the run ends.
template <class S>
StepResult ConfirmTempSpace(const S& s, const std::string& folder, const TGFileInfo& r) {
  const std::string drive = folder.empty() ? "" : UpperCase(folder.substr(0, 1)) + ":";
  const SpaceTexts texts{
      r.Text("s2", "Ondrix will extract files to your Temp Drive (<DRIVE>)<P>"),
      r.Text("s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>"),
      r.Text("s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>"),
      r.Text("s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>"),
      r.Text("s6", "<P>Continue with Setup?<P>"),
  };
  const double required = r.RequiredSpaceFor(s.files.ClusterSize(folder)), free = s.files.FreeBytes(folder);
  const std::string text = TempSpaceQuestion(texts, r.ConfirmExtraction(), drive, required, free);
  if (text.empty()) return StepResult();
  // A quiet run goes on where the package only asks for a confirmation; it
  // declines when the drive is short of space rather than fill it.
  if (s.boxes.Show(sys::BoxKind::YesNo, text, r.Text("Confirm", "Confirm"), LookOf(r), required < free))
    return StepResult();
  return StepResult::End(Outcome::Declined, Fault::Cancelled);
}

// Extraction behind the progress window; the launch name on success.
template <class S>
StepResult Extract(const S& s, const SetupRequest& rq, const std::string& folder, const TGFileInfo& r,
                   host::Host& host, std::string* launchName) {
  pkg::ExtractRequest extract;
  extract.packagePath = rq.packagePath;
  extract.targetFolder = folder;
  extract.agentName = rq.agentName;
  extract.forcePrompt = s.media.ForcePrompt();
  extract.promptText = r.Text("s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue");
  extract.errorCaption = r.Text("Error", "Error");
  extract.attentionCaption = r.Text("Attention", "Attention");
  extract.look = LookOf(r);
  extract.bindToToken = rq.bindToToken;
  extract.productToken = rq.productToken;
  if (rq.foreground) host.Show(true);
  host.Wait(1000);
  FlowExtractHost<S> extractHost(s, host);
  pkg::ExtractResult x;
  if (host.Gone()) {
    x.outcome = pkg::ExtractOutcome::Stopped;
  } else {
    x = pkg::ExtractPackage(extract, extractHost);
    host.Wait(1000);
  }
  if (x.outcome == pkg::ExtractOutcome::Damaged) {
    DebugPidLine(" ==== damaged package: " + x.damage);
    return StepResult::End(Outcome::Damaged, Fault::Damaged, BadPackageText(r, x.damage));
  }
  if (x.outcome != pkg::ExtractOutcome::Done || host.Gone())
    return StepResult::End(Outcome::Declined, Fault::Cancelled);
  // The save-failure box has told the user.
  if (x.saveFailures > 0) return StepResult::End(Outcome::Failed, Fault::System);
  if (x.launchName.empty())
    return StepResult::End(Outcome::Damaged, Fault::Damaged, BadPackageText(r, "The package names no program to start."));
  *launchName = x.launchName;
  return StepResult();
}

// The product shortcuts the agent's .original file names; an ordinary setup
// passes no agent files and never reads them (files beside a downloaded
// setup.exe are not to be trusted).
struct Shortcuts {
  std::string startUp, checkForUpdate;
};

template <class S>
Shortcuts ReadShortcuts(const S& s, const SetupRequest& rq) {
  Shortcuts result;
  if (rq.originalFile.empty() || !s.files.Exists(rq.originalFile)) return result;
  result.startUp = s.files.ReadIni(rq.originalFile, "UnInstall", "StartUpLink", "");
  result.checkForUpdate = s.files.ReadIni(rq.originalFile, "UnInstall", "CheckforNewUpdateLink", "");
  return result;
}

template <class S>
bool InfoFlag(const S& s, const SetupRequest& rq, const char* key) {
  return StrToInt64Def(s.files.ReadIni(rq.infoFile, "NewSetup", key, "0"), 0) == 1;
}

template <class S>
void RemoveShortcuts(const S& s, const SetupRequest& rq, const Shortcuts& shortcuts) {
  if (rq.infoFile.empty()) return;
  if (InfoFlag(s, rq, "RemoveStartUpShortcut") && !shortcuts.startUp.empty() && s.files.Exists(shortcuts.startUp))
    s.files.Delete(shortcuts.startUp);
  if (InfoFlag(s, rq, "RemoveCheckForNewUpdateShortcut") && !shortcuts.checkForUpdate.empty() &&
      s.files.Exists(shortcuts.checkForUpdate))
    s.files.Delete(shortcuts.checkForUpdate);
}

// Starts the engine and waits for it, its dialogs and the launch atom.
// `package` is the package held since before its check; it is let go once
// the engine has started (or could not be).
template <class S>
StepResult Launch(const S& s, const SetupRequest& rq, const std::string& folder, const std::string& launchName,
                  const TGFileInfo& r, host::Host& host, std::unique_ptr<pkg::ByteSource>& package, EngineRun* run) {
  const bool quiet = s.boxes.Quiet();
  const std::string token = LaunchToken(s.processes.ThreadId());
  const std::string command =
      EngineCommand(folder, launchName, EngineArguments(rq.arguments, quiet), token, rq.originExe, rq.autoUpdateProg);
  const Shortcuts shortcuts = ReadShortcuts(s, rq);
  DebugPidLine(" ==== WinExec(Engine.exe) >>" + command + "<<");
  const std::string atomName = AtomName(token);
  s.processes.AddAtom(atomName);
  std::string error;
  const auto process = s.processes.Start(command, !rq.foreground, &error);
  package.reset();
  host.Show(false);
  StepResult result = StepResult::End(Outcome::EngineRan);
  if (!process) {
    DebugPidLine(" ==== could not start >>" + command + "<<: " + error);
    // Otherwise the user would see the progress window vanish and nothing
    // follow; a quiet run logs the box. It is shown now, while the flow
    // still waits for the engine's dialogs.
    if (rq.foreground || quiet)
      ShowPackageError(s, r, EngineProgram(folder, launchName) + "<P><P>Unable to start the setup program!<P><P>" + error);
    result.outcome = Outcome::Failed;
    result.detail = MakeError(Fault::System, command, error);
  }
  host.Wait(1000);
  // Served in slices of 500 ms until the process has ended.
  if (process) {
    do {
      host.Wait(500);
    } while (!process->Ended());
  }
  uint32_t code = 0;
  run->engineStarted = bool(process);
  if (process && process->ExitCode(&code)) run->exitCode = code;
  if (process) DebugPidLine(" ==== the engine ended, exit code " + IntToStr(run->exitCode));
  s.processes.WaitWindowGone(EngineDialogClass(token));
  host.Wait(1000);
  run->engineDone = !s.processes.TakeAtom(atomName);
  if (run->engineDone) RemoveShortcuts(s, rq, shortcuts);
  return result;
}

// The setup run, step by step: read the package, choose the folder (the
// temp drive, or another when it is short of room), ask about the space,
// extract behind the progress window, start the engine and wait for it and
// its dialogs, clean up; the exit code from the one table at the one exit.
template <class S>
EngineRun RunSetupOver(const SetupRequest& given, const S& s, host::Host& host) {
  // A quiet run shows no window, as with /hide; its questions are answered
  // by the box layer without being shown (the temp-space question included).
  const bool quiet = s.boxes.Quiet();
  SetupRequest rq = given;
  if (quiet) rq.foreground = false;
  // The package is held from before its check until its engine has
  // started: no other process can change it in between (extraction holds
  // each part file itself as well). A spanned package is let go at once, so
  // that its first medium can be taken out for the next.
  std::unique_ptr<pkg::ByteSource> package;
  const TGFileInfo r = ReadPackage(s, rq.packagePath, &package);
  if (r.Continues()) package.reset();
  if (r.ShowActivityBar()) host.ShowActivityBar();
  host.SetStatusText(r.Text("s1", "Extracting Files..."), r.FontName(), r.Charset(), r.FontSize());
  std::string folder = rq.folder;
  if (!TempSpaceOK(s, folder, r) && s.places.FindAltTempDrive()) folder = s.places.AltSetupFolder();
  DebugLine(std::string("========= ForegroundOp=") + BoolText(rq.foreground) + " ==========");

  EngineRun run;
  StepResult result;
  // Empty: every setup folder name is held by another run of this file.
  if (folder.empty())
    result = StepResult::End(Outcome::Failed, Fault::System, s.places.TempDir() + "<P><P>Unable to create Directory!");
  // A run in the background without /quiet asks nothing.
  if (result.GoesOn() && (rq.foreground || quiet)) result = ConfirmTempSpace(s, folder, r);
  std::string launchName;
  if (result.GoesOn()) result = Extract(s, rq, folder, r, host, &launchName);
  if (result.GoesOn()) {
    result = Launch(s, rq, folder, launchName, r, host, package, &run);
  } else if (!result.detail.reason.empty()) {
    ShowPackageError(s, r, result.detail.reason);
  }
  s.places.RemoveAltSetupFolder();
  run.exitCode = ExitCodeOf(result.outcome, run.exitCode);
  return run;
}

// ---- the web stub ----------------------------------------------------------

// Where the package comes from.
struct Source {
  bool local = false;       // a file in a folder: used where it is, never fetched or deleted
  std::string packagePath;  // the file the installation reads
  std::string address;      // the file's address (a URL, or the local path): names it in messages
  bool hashed = false;      // sha256 holds the package's hash, computed as it arrived
  pkg::Digest sha256 = {};
  // The package, held from its check until the engine has started: no
  // other process can change, rename or delete it in between.
  std::unique_ptr<pkg::ByteSource> held;
};

inline StepResult Damaged(std::string message) { return StepResult::End(Outcome::Damaged, Fault::Damaged, std::move(message)); }

// The package's SHA-256 matters where the web stub pins its package or
// holds the publisher's key.
inline bool WantsHash(const TGFileInfo& own) {
  return !own.WebPackageSha256().empty() || !own.Download().publicKey.empty();
}

// A web stub without a usable download block, or whose names are no plain
// file names, is damaged.
inline StepResult Validate(const TGFileInfo& own, const SetupRequest& base) {
  std::string damage;
  if (own.Trailer().headerBlocks < 3 || own.WebUrl().empty() || own.WebFileName().empty())
    damage = "The web stub names no package to download.";
  else if (!pkg::IsSafeRecordName(own.WebFileName()))
    damage = "The package name \"" + own.WebFileName() + "\" is not a plain file name.";
  else if (!base.agentName.empty() && !pkg::IsSafeRecordName(base.agentName))
    damage = "The agent name \"" + base.agentName + "\" is not a plain file name.";
  else if (sig::PublicKey key; !own.Download().publicKey.empty() && !sig::ParsePublicKey(own.Download().publicKey, &key))
    damage = "The web stub's public key is not usable.";
  if (damage.empty()) return StepResult();
  DebugPidLine(" ==== damaged package: " + damage);
  return Damaged(BadPackageText(own, damage));
}

// The web stub's agent: the stub itself, marked as an agent.
template <class S>
void LeaveAgent(const S& s, const SetupRequest& base) {
  if (base.agentName.empty()) return;
  // Without a setup folder the name alone would put it in the current
  // folder, wherever that is.
  if (base.folder.empty()) {
    DebugPidLine(" New AU-Agent: no setup folder to write it into");
    return;
  }
  const std::string target = FolderWithBackslash(base.folder, true) + base.agentName;
  std::string data = s.files.ReadFile(base.originExe, 0);
  // Created new: whatever is already there under that name is never written
  // to. The words of the trace line are the package's, else the write's.
  Error failed = pkg::MakeWebAgentCopy(&data);
  if (!failed && s.files.WriteNew(target, data, s.files.FileStamp(base.originExe), &failed.reason)) {
    DebugPidLine(" New AU-Agent: " + target);
    return;
  }
  DebugPidLine(" New AU-Agent: " + target + " could not be written: " + failed.reason);
}

// A copy of the package beside the stub is used as it is, unless the
// package says it must always come from the server; a base that is a
// folder (a drive or network path) is read from, never fetched over HTTP.
template <class S>
Source ChooseSource(const S& s, const TGFileInfo& own) {
  Source src;
  const std::string name = own.WebFileName();
  const std::string besideStub = s.places.ExeDir() + name;
  if (!own.AlwaysDownload() && s.files.Exists(besideStub)) {
    src.local = true;
    src.packagePath = besideStub;
  } else if (net::IsFolderSource(own.WebUrl())) {
    src.local = true;
    src.packagePath = FolderWithBackslash(own.WebUrl(), true) + name;
  } else {
    src.address = own.WebUrl() + "/" + name;
    src.packagePath = s.places.TempDir() + name;
  }
  if (src.local) src.address = src.packagePath;
  return src;
}

// Fetches the package from the server: the download question, the
// connection test, the transfer with the bars, and the bars' restart for
// the extraction. *downloaded tells whether a file was fetched (and is to
// be deleted at the end).
template <class S>
StepResult Fetch(const S& s, const TGFileInfo& own, const SetupRequest& base, Source& src, host::Host& host,
                 bool* downloaded) {
  const bool quiet = !base.foreground;
  host.SetStatusText(own.Text("s10", "Downloading File..."), own.FontName(), own.Charset(), own.FontSize());
  StepResult result;
  if (own.ConfirmDownload() && !quiet) {
    const std::string question = ReplaceText(
        own.Text("s11",
                 "<b>INTERNET DOWNLOAD</b><p><p>Ondrix will download the Setup File from the Internet...<p>"
                 "Please make sure your Internet connection is properly set.<p><p>Continue with Setup?<p><P>"
                 "Size: <SIZE> MB<P>"),
        "<SIZE>", MBText(double(StrToInt64Def(own.WebSizeText(), 0))));
    if (!s.boxes.Show(sys::BoxKind::YesNo, question, own.Text("Confirm", "Confirm"),
                      sys::BoxLook{own.Text("BtnText", box::kDefaultButtonTexts), own.Charset()}))
      result = StepResult::End(Outcome::Declined, Fault::Cancelled);
  }
  std::string reason;
  if (!s.transfers.Connected(&reason)) {
    // Said even to a user who declined: the connection is what is wrong.
    std::string text = own.Text("s12", "No valid Internet Connection.<p>Can not Download File!");
    if (!reason.empty()) text += "<P><P>" + reason;
    result = StepResult::End(Outcome::Failed, Fault::Network, text);
  }
  s.transfers.SetAbort(false);
  if (result.GoesOn() && host.Gone()) result = StepResult::End(Outcome::Declined, Fault::Cancelled);
  if (result.GoesOn()) {
    sys::Fetch fetch;
    fetch.url = src.address;
    fetch.destination = src.packagePath;
    fetch.shown = !quiet;
    // The proxy's password dialog, unless nobody may be asked.
    fetch.askProxy = !s.boxes.Quiet();
    // A broken download's work file lies in the user's temp folder, where
    // any process of the user may have changed it: it is continued only
    // when the package is checked by signature afterwards.
    fetch.mayResume = !own.Download().publicKey.empty();
    // The hash is computed while the bytes arrive: the checks need no
    // second pass over the package.
    if (WantsHash(own)) fetch.sha256 = &src.sha256;
    std::string error;
    const net::DownloadStatus status = s.transfers.Download(fetch, host, &error);
    src.hashed = status == net::DownloadStatus::Ok && fetch.sha256;
    switch (status) {
      case net::DownloadStatus::Ok:
        *downloaded = true;
        break;
      case net::DownloadStatus::Aborted:
        // A broken transfer keeps its work file in the temp folder, so that
        // the next run continues it; one the user cancelled leaves nothing.
        s.transfers.DiscardWork(src.packagePath);
        result = StepResult::End(Outcome::Declined, Fault::Cancelled, error);
        break;
      case net::DownloadStatus::ErrorPage:
        result = Damaged(error);
        break;
      case net::DownloadStatus::Failed:
        result = StepResult::End(Outcome::Failed, Fault::Network, error);
        break;
    }
  }
  host.Wait(300);
  // Both bars start over for the extraction.
  host.Progress(host::kProgressStart, 10, 1, 0, std::string());
  host.Wait(700);
  return result;
}

// defaultText, or the "404 File Not Found" message for url when the file
// (its first 1,000 bytes) is a web server's error page.
template <class S>
std::string ErrorPageMessage(const S& s, const std::string& path, const std::string& url,
                             const std::string& defaultText) {
  if (!s.files.Exists(path)) return defaultText;
  const uint64_t size = s.files.FileSize(path);
  return net::IsHtmlErrorPage(s.files.ReadFile(path, size < 1000 ? size : 1000)) ? net::ErrorPageText(url)
                                                                                  : defaultText;
}

// The package belongs to this product (the web token), is the very file the
// stub was published with (where it pins one), and carries the publisher's
// signature published beside it (where the stub holds a key).
template <class S>
StepResult Verify(const S& s, const TGFileInfo& own, Source& src) {
  if (src.local && !s.files.Exists(src.packagePath)) {
    DebugPidLine(" ==== the package is not in its folder: " + src.packagePath);
    return Damaged(src.packagePath + "<P><P>File not Found!");
  }
  // What is checked is what is installed: the file is held from here on. A
  // file in the temp folder could have been changed by another process of
  // the user between its download and this moment, so it is hashed again
  // through the held handle and must be what arrived.
  src.held = s.files.OpenRead(src.packagePath, true);
  if (!src.held) return Damaged(src.packagePath + "<P><P>The package cannot be read.");
  const TGFileInfo package(*src.held);
  if (!own.SameWebToken(package)) {
    DebugPidLine(" ==== web token check failed: " + src.packagePath);
    return Damaged(ErrorPageMessage(s, src.packagePath, src.address, "Bad Secret Token!"));
  }
  if (!WantsHash(own)) return StepResult();
  pkg::Digest held;
  if (!s.verifier.Sha256(*src.held, &held))
    return Damaged(own.WebFileName() + ": the package cannot be read.");
  if (src.hashed && held != src.sha256) {
    DebugPidLine(" ==== the package " + src.packagePath + " was changed after it arrived");
    return Damaged(own.WebFileName() + " was changed after it was downloaded.");
  }
  src.sha256 = held;
  src.hashed = true;
  const std::string pin = own.WebPackageSha256();
  pkg::Digest pinned;
  if (!pin.empty() && (!pkg::ParseDigestText(pin, &pinned) || pinned != src.sha256)) {
    DebugPidLine(" ==== the package " + src.packagePath + " is not the pinned one: " + pkg::DigestText(src.sha256));
    return Damaged(own.WebFileName() + " does not match the package this setup was published with.");
  }
  if (own.Download().publicKey.empty()) return StepResult();
  const std::string signature = s.transfers.ReadCompanion(
      sig::SignatureNameOf(src.local ? src.packagePath : src.address), !src.local, sig::kMaxSignatureFile);
  const sig::Check check = s.verifier.CheckDigest(own.Download().publicKey, src.sha256, signature);
  DebugPidLine(" ==== signature " + sig::SignatureNameOf(src.address) + ": " + sig::CheckText(check));
  if (check == sig::Check::Good) return StepResult();
  return Damaged(own.Text("s40", "The package is not signed by the publisher.") + "<P><P>" + own.WebFileName() + ": " +
                 sig::CheckText(check) + ".");
}

// The web stub's run, step by step: validate its download block, leave its
// own agent copy, choose where the package comes from (beside the stub, a
// folder, or the server), fetch it with the window's bars moving, verify it
// (the web token, and the publisher's signature where the stub holds a key),
// install it through the setup run, and clean up.
template <class S>
EngineRun RunWebOver(const TGFileInfo& own, const SetupRequest& base, const S& s, host::Host& host) {
  DebugPidLine(" ==== web-download variant --- URL=" + own.WebUrl() + " File=" + own.WebFileName());
  StepResult result = Validate(own, base);
  Source src;
  bool downloaded = false;
  if (result.GoesOn()) {
    LeaveAgent(s, base);
    src = ChooseSource(s, own);
    if (src.local)
      DebugPidLine(" ==== the package in a folder is used: " + src.packagePath);
    else
      result = Fetch(s, own, base, src, host, &downloaded);
  }
  if (result.GoesOn()) result = Verify(s, own, src);

  EngineRun run;
  if (result.GoesOn()) {
    SetupRequest rq = base;
    rq.packagePath = src.packagePath;
    rq.agentName.clear();  // left above, from the stub itself
    // The setup run maps its own outcome to its exit code.
    run = RunSetupOver(rq, s, host);
  } else {
    run.exitCode = ExitCodeOf(result.outcome, 0);
  }
  src.held.reset();
  if (downloaded) s.files.Delete(src.packagePath);
  if (!result.detail.reason.empty()) ShowPackageError(s, own, result.detail.reason);
  return run;
}

}  // namespace steps
}  // namespace setup
