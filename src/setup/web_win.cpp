// The web stub's run, step by step: validate its download block, leave its
// own agent copy, choose where the package comes from (beside the stub, a
// folder, or the server), fetch it with the window's bars moving, verify it
// (the web token, and the publisher's signature where the stub holds a key),
// install it through the setup service, and clean up.
#include "setup/web_win.h"

#include <windows.h>

#include <memory>
#include <string>

#include "env/files.h"
#include "env/protected_win.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/layout.h"
#include "package/reader.h"
#include "package/digest.h"
#include "package/signature.h"
#include "ui/markup.h"
#include "ui/progress.h"
#include "ui/wrappers.h"
#include "util/debug.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/wait.h"

namespace setup {

namespace {

// How a step ended: the run goes on, or it ends with an exit code and,
// unless the user chose to end it, a message.
struct Outcome {
  bool goOn = true;
  unsigned exitCode = 0;
  std::string message;  // shown in the package's error box; empty: nothing is shown

  static Outcome GoOn() { return Outcome(); }
  static Outcome End(unsigned code, const std::string& message = std::string()) {
    Outcome o;
    o.goOn = false;
    o.exitCode = code;
    o.message = message;
    return o;
  }
};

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

// The package's SHA-256 matters where the web stub pins its package or
// holds the publisher's key.
bool WantsHash(const TGFileInfo& own) {
  return !own.WebPackageSha256().empty() || !own.Download().publicKey.empty();
}

// A web stub without a usable download block, or whose names are no plain
// file names, is damaged.
Outcome Validate(const TGFileInfo& own, const SetupRequest& base) {
  std::string damage;
  if (own.Trailer().headerBlocks < 3 || own.WebUrl().empty() || own.WebFileName().empty())
    damage = "The web stub names no package to download.";
  else if (!pkg::IsSafeRecordName(own.WebFileName()))
    damage = "The package name \"" + own.WebFileName() + "\" is not a plain file name.";
  else if (!base.agentName.empty() && !pkg::IsSafeRecordName(base.agentName))
    damage = "The agent name \"" + base.agentName + "\" is not a plain file name.";
  else if (sig::PublicKey key; !own.Download().publicKey.empty() && !sig::ParsePublicKey(own.Download().publicKey, &key))
    damage = "The web stub's public key is not usable.";
  if (damage.empty()) return Outcome::GoOn();
  DebugPidLine(" ==== damaged package: " + damage);
  return Outcome::End(kExitDamaged, BadPackageText(own, damage));
}

// The web stub's agent: the stub itself, marked as an agent.
void LeaveAgent(const SetupRequest& base) {
  if (base.agentName.empty()) return;
  const std::string target = FolderWithBackslash(base.folder, true) + base.agentName;
  std::string data = ReadFilePart(base.originExe, 0, 0);
  std::string why;
  // Created new: whatever is already there under that name is never written to.
  if (pkg::MakeWebAgentCopy(&data, &why) && SaveNewFile(target, data, FileDosStamp(base.originExe), &why)) {
    DebugPidLine(" New AU-Agent: " + target);
    return;
  }
  if (why.empty()) why = LastErrorText(target);
  DebugPidLine(" New AU-Agent: " + target + " could not be written: " + why);
}

// A copy of the package beside the stub is used as it is, unless the
// package says it must always come from the server; a base that is a
// folder (a drive or network path) is read from, never fetched over HTTP.
Source ChooseSource(const TGFileInfo& own) {
  Source s;
  const std::string name = own.WebFileName();
  const std::string besideStub = GetExeDir(true) + name;
  if (!own.AlwaysDownload() && pkg::FileExists(besideStub)) {
    s.local = true;
    s.packagePath = besideStub;
  } else if (net::IsFolderSource(own.WebUrl())) {
    s.local = true;
    s.packagePath = FolderWithBackslash(own.WebUrl(), true) + name;
  } else {
    s.address = own.WebUrl() + "/" + name;
    s.packagePath = GetTempDir(true) + name;
  }
  if (s.local) s.address = s.packagePath;
  return s;
}

// Fetches the package from the server: the download question, the
// connection test, the transfer with the bars, and the bars' restart for
// the extraction. *downloaded tells whether a file was fetched (and is to
// be deleted at the end).
Outcome Fetch(const TGFileInfo& own, const SetupRequest& base, Source& src, host::Host& host, bool* downloaded) {
  const bool quiet = !base.foreground;
  host.SetStatusText(own.Text("s10", "Downloading File..."), own.FontName(), own.Charset(), own.FontSize());
  Outcome outcome;
  if (own.ConfirmDownload() && !quiet) {
    const std::string question = ReplaceText(
        own.Text("s11",
                 "<b>INTERNET DOWNLOAD</b><p><p>Ondrix will download the Setup File from the Internet...<p>"
                 "Please make sure your Internet connection is properly set.<p><p>Continue with Setup?<p><P>"
                 "Size: <SIZE> MB<P>"),
        "<SIZE>", MBText(double(StrToInt64Def(own.WebSizeText(), 0))));
    if (!AskYesNo(0, question, own.Text("Confirm", "Confirm"), 0, own.Charset(),
                  own.Text("BtnText", box::kDefaultButtonTexts)))
      outcome = Outcome::End(kExitCancelled);
  }
  std::string reason;
  if (!IsInternetConnected(&reason)) {
    // Said even to a user who declined: the connection is what is wrong.
    std::string text = own.Text("s12", "No valid Internet Connection.<p>Can not Download File!");
    if (!reason.empty()) text += "<P><P>" + reason;
    outcome = Outcome::End(kExitFailed, text);
  }
  SetDownloadAbort(false);
  if (outcome.goOn && host.Gone()) outcome = Outcome::End(kExitCancelled);
  if (outcome.goOn) {
    std::string none;  // the body goes to the file
    std::string error;
    TProgBar bar(host);
    DownloadOptions o;
    o.window = quiet ? nullptr : host.Window();
    // The proxy's password dialog, unless nobody may be asked.
    o.dialogOwner = box::Quiet() ? nullptr : host.Window();
    o.bar = &bar;
    // A broken download's work file lies in the user's temp folder, where
    // any process of the user may have changed it: it is continued only
    // when the package is checked by signature afterwards.
    o.mayResume = !own.Download().publicKey.empty();
    // The hash is computed while the bytes arrive: the checks need no
    // second pass over the package.
    if (WantsHash(own)) o.sha256 = &src.sha256;
    const net::DownloadStatus status = HTTP_Download(src.address, src.packagePath, &none, o, &error);
    src.hashed = status == net::DownloadStatus::Ok && o.sha256;
    switch (status) {
      case net::DownloadStatus::Ok:
        *downloaded = true;
        break;
      case net::DownloadStatus::Aborted:
        // A broken transfer keeps its work file in the temp folder, so that
        // the next run continues it; one the user cancelled leaves nothing.
        DeleteDownloadWorkFiles(src.packagePath);
        outcome = Outcome::End(kExitCancelled, error);
        break;
      case net::DownloadStatus::ErrorPage:
        outcome = Outcome::End(kExitDamaged, error);
        break;
      case net::DownloadStatus::Failed:
        outcome = Outcome::End(kExitFailed, error);
        break;
    }
  }
  WaitPumping(300);
  // Both bars start over for the extraction.
  host.Progress(host::kProgressStart, 10, 1, 0, std::string());
  WaitPumping(700);
  return outcome;
}

// The package belongs to this product (the web token), is the very file the
// stub was published with (where it pins one), and carries the publisher's
// signature published beside it (where the stub holds a key).
Outcome Verify(const TGFileInfo& own, Source& src) {
  if (src.local && !pkg::FileExists(src.packagePath)) {
    DebugPidLine(" ==== the package is not in its folder: " + src.packagePath);
    return Outcome::End(kExitDamaged, src.packagePath + "<P><P>File not Found!");
  }
  // What is checked is what is installed: the file is held from here on. A
  // file in the temp folder could have been changed by another process of
  // the user between its download and this moment, so it is hashed again
  // through the held handle and must be what arrived.
  src.held = pkg::OpenHeldFileSource(src.packagePath);
  if (!src.held) return Outcome::End(kExitDamaged, src.packagePath + "<P><P>The package cannot be read.");
  const TGFileInfo package(*src.held);
  if (!own.SameWebToken(package)) {
    DebugPidLine(" ==== web token check failed: " + src.packagePath);
    return Outcome::End(kExitDamaged, ErrorPageMessage(src.packagePath, "", src.address, "Bad Secret Token!"));
  }
  if (!WantsHash(own)) return Outcome::GoOn();
  pkg::Digest held;
  if (!sig::Sha256OfSource(*src.held, &held))
    return Outcome::End(kExitDamaged, own.WebFileName() + ": the package cannot be read.");
  if (src.hashed && held != src.sha256) {
    DebugPidLine(" ==== the package " + src.packagePath + " was changed after it arrived");
    return Outcome::End(kExitDamaged, own.WebFileName() + " was changed after it was downloaded.");
  }
  src.sha256 = held;
  src.hashed = true;
  const std::string pin = own.WebPackageSha256();
  pkg::Digest pinned;
  if (!pin.empty() && (!pkg::ParseDigestText(pin, &pinned) || pinned != src.sha256)) {
    DebugPidLine(" ==== the package " + src.packagePath + " is not the pinned one: " + pkg::DigestText(src.sha256));
    return Outcome::End(kExitDamaged, own.WebFileName() +
                                          " does not match the package this setup was published with.");
  }
  if (own.Download().publicKey.empty()) return Outcome::GoOn();
  const std::string signature =
      ReadCompanionFile(sig::SignatureNameOf(src.local ? src.packagePath : src.address), !src.local,
                        sig::kMaxSignatureFile);
  const sig::Check check = sig::CheckDigest(own.Download().publicKey, src.sha256, signature);
  DebugPidLine(" ==== signature " + sig::SignatureNameOf(src.address) + ": " + sig::CheckText(check));
  if (check == sig::Check::Good) return Outcome::GoOn();
  return Outcome::End(kExitDamaged, own.Text("s40", "The package is not signed by the publisher.") + "<P><P>" +
                                        own.WebFileName() + ": " + sig::CheckText(check) + ".");
}

}  // namespace

EngineRun RunWebStub(const TGFileInfo& own, const SetupRequest& base, host::Host& host) {
  DebugPidLine(" ==== web-download variant --- URL=" + own.WebUrl() + " File=" + own.WebFileName());
  Outcome outcome = Validate(own, base);
  Source src;
  bool downloaded = false;
  if (outcome.goOn) {
    LeaveAgent(base);
    src = ChooseSource(own);
    if (src.local)
      DebugPidLine(" ==== the package in a folder is used: " + src.packagePath);
    else
      outcome = Fetch(own, base, src, host, &downloaded);
  }
  if (outcome.goOn) outcome = Verify(own, src);

  EngineRun run;
  if (outcome.goOn) {
    SetupRequest rq = base;
    rq.packagePath = src.packagePath;
    rq.agentName.clear();  // left above, from the stub itself
    run = Run(rq, host);
  } else {
    run.exitCode = outcome.exitCode;
  }
  src.held.reset();
  if (downloaded) DeleteFileA(src.packagePath.c_str());
  if (!outcome.message.empty()) ShowPackageError(own, outcome.message);
  return run;
}

}  // namespace setup
