// The web stub's run: its own agent copy, the choice between a package
// beside the stub and the server, the download question, the connection
// test, the download with the window's bars moving, the web token check,
// the installation through the setup service and the clean-up.
#include "setup/web_win.h"

#include <windows.h>

#include <string>

#include "env/files.h"
#include "env/protected_win.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/layout.h"
#include "package/reader.h"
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

// The web stub's agent: the stub itself up to its package end (a code
// signature of 10,000 bytes or more after it stays), marked as an agent in
// byte 69 of the trailer that ends at the package end.
bool WriteWebAgentCopy(const std::string& exePath, const std::string& target, std::string* why) {
  std::string data = ReadFilePart(exePath, 0, 0);
  pkg::MemorySource src(data.data(), data.size());
  const uint64_t end = pkg::PackageEndOf(src);
  uint8_t lengthBytes[4];
  if (end < pkg::kTrailerSize || !src.ReadExact(end - 4, lengthBytes, 4) ||
      pkg::GetU32(lengthBytes) < pkg::kTrailerSize || pkg::GetU32(lengthBytes) > end) {
    *why = "its own package cannot be read";
    return false;
  }
  const uint64_t trailerAt = end - pkg::GetU32(lengthBytes);
  if (end < data.size() && data.size() - end < 10000) data.resize(size_t(end));
  data[size_t(trailerAt + pkg::kTrIsAgent)] = 1;
  return SaveNewFile(target, data, FileDosStamp(exePath), why);
}

}  // namespace

EngineRun RunWebStub(const TGFileInfo& own, const SetupRequest& base, SetupUi& ui) {
  DebugPidLine(" ==== web-download variant --- URL=" + own.WebUrl() + " File=" + own.WebFileName());
  // The download block names the package: a web stub without one, or with
  // a name that is no plain file name, is damaged.
  const std::string fileName = own.WebFileName();
  std::string damage;
  if (own.Trailer().headerBlocks < 3 || own.WebUrl().empty() || fileName.empty())
    damage = "The web stub names no package to download.";
  else if (!pkg::IsSafeRecordName(fileName))
    damage = "The package name \"" + fileName + "\" is not a plain file name.";
  else if (!base.agentName.empty() && !pkg::IsSafeRecordName(base.agentName))
    damage = "The agent name \"" + base.agentName + "\" is not a plain file name.";
  else if (sig::PublicKey key; !own.Download().publicKey.empty() && !sig::ParsePublicKey(own.Download().publicKey, &key))
    damage = "The web stub's public key is not usable.";
  if (!damage.empty()) {
    DebugPidLine(" ==== damaged package: " + damage);
    ShowPackageError(own, BadPackageText(own, damage));
    EngineRun run;
    run.exitCode = kExitDamaged;
    return run;
  }

  if (!base.agentName.empty()) {
    const std::string target = FolderWithBackslash(base.folder, true) + base.agentName;
    std::string why;
    if (WriteWebAgentCopy(base.originExe, target, &why))
      DebugPidLine(" New AU-Agent: " + target);
    else
      DebugPidLine(" New AU-Agent: " + target + " could not be written: " + why);
  }

  // A copy of the package beside the stub is used as it is, unless the
  // package says it must always come from the server.
  const std::string exeDir = GetExeDir(true);
  std::string source = own.WebUrl();
  const bool local = !own.AlwaysDownload() && pkg::FileExists(exeDir + fileName);
  if (local) source = RemoveTrailingBackslash(exeDir);
  const std::string url = source + "/" + fileName;

  const bool quiet = !base.foreground;
  const std::string buttons = own.Text("BtnText", box::kDefaultButtonTexts);
  std::string packagePath;
  std::string error;
  unsigned failure = kExitFailed;  // the exit code should `error` end the run
  bool downloaded = false;
  if (local) {
    packagePath = exeDir + fileName;
    DebugPidLine(" ==== the package beside the stub is used: " + packagePath);
  } else {
    ui.SetStatusText(own.Text("s10", "Downloading File..."), own.FontName(), own.Charset(), own.FontSize());
    if (own.ConfirmDownload() && !quiet) {
      const std::string question = ReplaceText(
          own.Text("s11",
                   "<b>INTERNET DOWNLOAD</b><p><p>Ondrix will download the Setup File from the Internet...<p>"
                   "Please make sure your Internet connection is properly set.<p><p>Continue with Setup?<p><P>"
                   "Size: <SIZE> MB<P>"),
          "<SIZE>", MBText(double(StrToInt64Def(own.WebSizeText(), 0))));
      if (!AskYesNo(0, question, own.Text("Confirm", "Confirm"), 0, own.Charset(), buttons)) {
        error = "!";
        failure = kExitCancelled;
      }
    }
    std::string reason;
    if (!IsInternetConnected(&reason)) {
      // Said even to a user who declined: the connection is what is wrong.
      error = own.Text("s12", "No valid Internet Connection.<p>Can not Download File!");
      if (!reason.empty()) error += "<P><P>" + reason;
      failure = kExitFailed;
    }
    SetDownloadAbort(false);
    packagePath = GetTempDir(true) + fileName;
    if (error.empty() && ui.Gone()) {
      error = "!";
      failure = kExitCancelled;
    }
    if (error.empty()) {
      std::string none;  // the body goes to the file
      const net::DownloadStatus status = HTTP_DownloadFile(quiet ? nullptr : ui.Window(), url, packagePath, &none,
                                                           &EnsureProgressBar(), &error);
      if (status == net::DownloadStatus::Ok) downloaded = true;
      // A broken transfer keeps its work file in the temp folder, so that
      // the next run continues it; one the user cancelled leaves nothing.
      if (status == net::DownloadStatus::Aborted) DeleteDownloadWorkFiles(packagePath);
      failure = status == net::DownloadStatus::ErrorPage ? kExitDamaged
                : status == net::DownloadStatus::Aborted ? kExitCancelled
                                                         : kExitFailed;
    }
    WaitPumping(300);
    // Both bars start over for the extraction.
    ui.Progress(0, 0, 10, 1, 0);
    WaitPumping(700);
  }

  EngineRun run;
  if (error.empty()) {
    const TGFileInfo package(packagePath);
    if (!own.SameWebToken(package)) {
      error = ErrorPageMessage(packagePath, "", url, "Bad Secret Token!");
      failure = kExitDamaged;
      DebugPidLine(" ==== web token check failed: " + packagePath);
    }
  }
  if (error.empty() && !own.Download().publicKey.empty()) {
    // The publisher signs the package: its signature is published beside
    // it, on the server or in the stub's folder.
    std::string signature;
    if (local) {
      const std::string sigPath = sig::SignatureNameOf(packagePath);
      if (pkg::FileExists(sigPath) && FileSizeByName(sigPath) <= sig::kMaxSignatureFile)
        signature = ReadFilePart(sigPath, 0, 0);
    } else {
      std::string data, why;
      if (HTTP_DownloadFile(nullptr, sig::SignatureNameOf(url), std::string(), &data, nullptr, &why) ==
          net::DownloadStatus::Ok)
        signature = data;
    }
    const sig::Check check = sig::CheckFile(own.Download().publicKey, packagePath, signature);
    DebugPidLine(" ==== signature " + sig::SignatureNameOf(url) + ": " + sig::CheckText(check));
    if (check != sig::Check::Good) {
      error = own.Text("s40", "The package is not signed by the publisher.") + "<P><P>" + fileName + ": " +
              sig::CheckText(check) + ".";
      failure = kExitDamaged;
    }
  }
  if (error.empty()) {
    SetupRequest rq = base;
    rq.packagePath = packagePath;
    rq.agentName.clear();  // written above, from the stub itself
    run = Run(rq, ui);
  } else {
    run.exitCode = failure;
  }
  if (downloaded) DeleteFileA(packagePath.c_str());
  if (!error.empty() && error != "!") ShowPackageError(own, error);
  return run;
}

}  // namespace setup
