#include "update/download_win.h"

#include <windows.h>

#include "env/files.h"
#include "net/abort.h"
#include "net/http_win.h"
#include "package/layout.h"
#include "package/reader.h"
#include "package/signature.h"
#include "stub/stub.h"
#include "stub/window.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "ui/wrappers.h"
#include "update/description_win.h"
#include "update/testmode_win.h"
#include "util/debug.h"
#include "util/sysinfo.h"
#include "util/text.h"
#include "util/trace.h"
#include "util/wait.h"

namespace update {

namespace {

bool g_onDemand = false;

// A description file is a small INI text; a "file" larger than this is not
// one, and is not read into memory.
constexpr uint64_t kMaxInfoFile = 16u << 20;

const char* StatusKey(int kind) { return kind == kInfoFile ? "s31" : kind == kUpdatePackage ? "s32" : "s33"; }
const char* StatusDefault(int kind) {
  return kind == kInfoFile ? "Downloading INFO File..." : kind == kUpdatePackage ? "Downloading UPDATE File..."
                                                                                : "Downloading INFORM File...";
}

// The bars of a local copy: ten steps, 300 ms apart, then an empty range.
void ShowLocalProgress() {
  stub::StubProgress(0, 0, 10, std::string(), 1, 0);
  for (int i = 0; i < 10; ++i) {
    stub::StubProgress(1, 0, 0, std::string(), 0, 0);
    WaitPumping(300);
  }
  stub::StubProgress(0, 0, 0, std::string(), 1, 0);
}

// The signature file published beside a release file: read from the same
// folder, or fetched from the same server, as the file itself. Empty when
// there is none (or it is far too large to be one).
std::string FetchSignature(const std::string& fileSource, bool fromNetwork) {
  const std::string source = sig::SignatureNameOf(fileSource);
  if (!fromNetwork) {
    if (!pkg::FileExists(source) || FileSizeByName(source) > sig::kMaxSignatureFile) return std::string();
    return ReadFilePart(source, 0, 0);
  }
  std::string data, error;
  HTTP_DownloadFile(nullptr, source, std::string(), &data, nullptr, &error);
  return error.empty() ? data : std::string();
}

// Checks a release file against its signature when the agent's package
// carries the publisher's key; without a key every file passes, as before
// releases were signed. `data` is the file in memory, else `path` names it.
bool SignedByPublisher(const std::string& fileSource, bool fromNetwork, const std::string& data,
                       const std::string& path) {
  const std::string& key = stub::OwnPackage().Config().publicKey;
  if (key.empty()) return true;
  const std::string signature = FetchSignature(fileSource, fromNetwork);
  const sig::Check check = path.empty() ? sig::CheckData(key, data, signature) : sig::CheckFile(key, path, signature);
  const std::string line = "Signature " + sig::SignatureNameOf(fileSource) + " --- " + sig::CheckText(check);
  DebugPidLine(" " + line);
  TraceLog(check == sig::Check::Good ? line : "ERROR: " + line);
  return check == sig::Check::Good;
}

}  // namespace

void SetOnDemandCheck(bool onDemand) { g_onDemand = onDemand; }
bool OnDemandCheck() { return g_onDemand; }

bool DownloadFileAU(const std::string& baseGiven, const std::string& nameGiven, int kind, std::string* error) {
  bool ok = false;
  error->clear();
  std::string data, target;
  const bool testMode = IsTestMode();
  const std::string base = testMode ? TestSource() : baseGiven;
  std::string name;
  const bool safe = AgentFileNameOf(nameGiven, &name);
  std::string source = base + "\\" + name;
  DebugPidLine(" DownloadFileAU: " + source);
  TraceLog(std::string("TestMode=") + BoolText(testMode));
  TraceLog("Download START: " + source);
  const BoxLook look = AgentBoxLook();

  // Names from the .info file choose a path in the agent folder: one that
  // is no plain file name fetches nothing.
  if (!safe) {
    *error = "\"" + nameGiven + "\" is not a plain file name";
    TraceLog("ERROR: " + *error);
  }
  const bool showWindow = safe && kind == kUpdatePackage && ConfirmBeforeDownload() && !g_onDemand;
  if (showWindow) stub::ShowStubWindow(true);
  stub::SetStatusText(AgentText(StatusKey(kind), StatusDefault(kind)), look.fontName, look.charset, look.fontSize);

  bool fetched = false;  // a local file was there, or a transfer was made
  bool fromNetwork = false;
  if (!safe) {
    // nothing to fetch
  } else if (pkg::FileExists(source)) {
    fetched = true;
    if (kind == kInfoFile) {
      if (FileSizeByName(source) <= kMaxInfoFile) data = ReadFilePart(source, 0, 0);
      else *error = source + " --- more than " + std::to_string(kMaxInfoFile) + " bytes";
    } else if (FileSizeByName(source) > 0) {
      // Copied, not read whole: an update package may be large.
      target = AgentFolder() + name;
      if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) *error = source + " --- " + LastErrorText(target);
    }
    if (showWindow) ShowLocalProgress();
  } else if (!testMode && IsInternetConnected()) {
    fetched = true;
    fromNetwork = true;
    WaitPumping(500);
    source = base + "/" + name;
    SetDownloadAbort(false);
    if (kind != kInfoFile) target = AgentFolder() + name;
    HTTP_DownloadFile(g_onDemand ? stub::StubWindow() : nullptr, source, target, &data, &EnsureProgressBar(), error);
    WaitPumping(500);
  }
  if (showWindow) stub::ShowStubWindow(false);
  TraceLog("Download END:   " + source);

  if (kind == kInfoFile) {
    if (error->empty() && !data.empty()) *error = ErrorPageMessage("", data, source, "");
    ok = error->empty() && !data.empty();
    // An unsigned description is not taken: it counts as not downloaded.
    if (ok && !SignedByPublisher(source, fromNetwork, data, std::string())) {
      ok = false;
      *error = source + " --- not signed by the publisher";
    }
    // Whatever arrived replaces the .info file: a failed check leaves an
    // empty one, so that nothing of an earlier release is judged again.
    if (safe) SaveFile(AgentFolder() + name, ok ? data : std::string(), 0, false);
  } else if (error->empty() && fetched) {
    ok = true;
    if (!stub::OwnPackage().CheckDownloadedToken(AgentFolder() + name, kind)) {
      ok = false;
      const std::string message = ErrorPageMessage(AgentFolder() + name, "", source, "Bad Secret Token!");
      DeleteFileA((AgentFolder() + name).c_str());
      TraceLog("ERROR: " + message);
      ShowError(0, message, look.error, look.charset, look.buttons);
    } else if (!SignedByPublisher(source, fromNetwork, std::string(), AgentFolder() + name)) {
      // Reported like a package of another product: nothing of it stays.
      ok = false;
      const std::string message =
          kind == kUpdatePackage
              ? AgentText("s40", "The update is not signed by the publisher.")
              : AgentText("s41", "The message about the new version is not signed by the publisher.");
      DeleteFileA((AgentFolder() + name).c_str());
      TraceLog("ERROR: " + message);
      ShowError(0, message, look.error, look.charset, look.buttons);
    }
  }

  if (!error->empty() && ConfirmBeforeDownload()) {
    const std::string message =
        DownloadFailureText(source, IsDownloadAborted(), AgentText("s3", "File Download Aborted!"),
                            AgentText("s4", "File not Found!"), AgentText("s5", "Unable to Download File!"));
    if (!message.empty()) {
      TraceLog("ATTENTION: " + message);
      ShowWarning(0, message, look.attention, 0, look.charset, look.buttons);
    }
  }
  return ok;
}

}  // namespace update
