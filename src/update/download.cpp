// The agent's one way to fetch a file: the .info file of a check, the
// update package or the inform file. A local or network folder is tried
// first, then the web address (never in test mode, where the test source
// stands in for the base). The file ends up in the agent folder; packages
// and inform files must carry the product's token and, where the package
// holds the publisher's key, the publisher's signature.
#include <string>

#include "net/http.h"
#include "package/map.h"
#include "package/reader.h"
#include "package/signature.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

using namespace agent;

namespace {

// A description file is a small INI text; a "file" larger than this is not
// one, and is not read into memory or fetched further.
constexpr uint64_t kMaxInfoFile = 1u << 20;
// The size check lets a release file differ from its announced size by
// less than this many bytes.
constexpr int64_t kSizeSlack = 99;

const char* StatusKey(DownloadKind kind) {
  return kind == kInfoFile ? "s31" : kind == kUpdatePackage ? "s32" : "s33";
}
}  // namespace

// The bars of a local copy: ten steps, 300 ms apart, then an empty range.
void Agent::ShowLocalProgress() {
  host_.Progress(host::kProgressStart, 10, 1, 0, std::string());
  for (int i = 0; i < 10; ++i) {
    host_.Progress(host::kProgressStep, 0, 0, 0, std::string());
    host_.Wait(300);
  }
  host_.Progress(host::kProgressStart, 0, 1, 0, std::string());
}

// Checks a release file against its signature when the agent's package
// carries the publisher's key; without a key every file passes, as before
// releases were signed. `data` is the file in memory, else `sha256` is the
// file's hash (computed once, as it arrived or from its folder).
bool Agent::SignedByPublisher(const std::string& fileSource, bool fromNetwork, const std::string& data,
                              const std::string& sha256) {
  const std::string& key = host_.OwnPackage().Config().publicKey;
  if (key.empty()) return true;
  // Published beside the file: in the same folder, or on the same server.
  const std::string signature =
      sys_.transfers.ReadCompanion(sig::SignatureNameOf(fileSource), fromNetwork, sig::kMaxSignatureFile);
  pkg::Digest digest;
  const sig::Check check = sha256.empty()                           ? verifier_.CheckData(key, data, signature)
                           : !pkg::ParseDigestText(sha256, &digest) ? sig::Check::Unreadable
                                                                    : verifier_.CheckDigest(key, digest, signature);
  const std::string line = "Signature " + sig::SignatureNameOf(fileSource) + " --- " + sig::CheckText(check);
  DebugPidLine(" " + line);
  TraceLog(check == sig::Check::Good ? line : "ERROR: " + line);
  return check == sig::Check::Good;
}

// A differential update: when the description binds the package's SHA-256
// and its map and a package is kept from the last installation, the map is
// fetched (and checked against its bound hash), every range whose bytes the
// kept package holds is copied from it, and only the rest is fetched, with
// one Range request per run of adjacent ranges. The result must be the
// bound package before anything else happens. False (nothing left at
// target) whenever any of this is not possible.
bool Agent::FetchDifferential(const std::string& url, const std::string& target, std::string* sha256) {
  const std::string kept = d_.KeptPackagePath();
  const std::string boundMap = d_.SHA256OfUpdateMap();
  const std::string boundFile = d_.SHA256OfUpdateFile();
  std::string why;
  auto fallBack = [&](const std::string& reason) {
    TraceLog("Differential download not possible: " + reason + "; the whole package is fetched");
    files_.DeleteEvenReadOnly(target);
    return false;
  };
  // A release without a map is simply fetched whole; one with a map says
  // why it could not be used (the first update after an installation has
  // no kept package: the installer's own package is not kept).
  if (boundMap.empty() || boundFile.empty()) return false;
  if (!files_.Exists(kept)) return fallBack("no package of an earlier update is kept (" + ExtractFileName(kept) + ")");
  sys::Fetch mapFetch;
  std::string text;
  mapFetch.url = url + ".map";
  mapFetch.data = &text;
  mapFetch.progress = false;
  mapFetch.mayResume = true;
  mapFetch.maxBytes = pkg::kMaxMapText;
  if (Download(mapFetch, nullptr, &why) != net::DownloadStatus::Ok) return fallBack(why);
  pkg::PackageMap next, before;
  pkg::Digest file;
  if (!MatchesRelease(text.size(), verifier_.HashData(text), int64_t(text.size()), boundMap))
    return fallBack("the map is not the one the description binds");
  if (const Error bad = pkg::ParseMap(text, &next)) return fallBack("the map cannot be read: " + bad.reason);
  if (!pkg::ParseDigestText(boundFile, &file) || next.fileSha256 != file ||
      int64_t(next.fileSize) != d_.SizeOfUpdateFile())
    return fallBack("the map describes another package");
  if (!sys_.transfers.MapOfFile(kept, &before)) return fallBack("the kept package cannot be read");
  const pkg::DeltaPlan plan = pkg::PlanDelta(next, before);
  pkg::Digest assembled;
  if (!sys_.transfers.Assemble(plan, kept, url, next.fileSize, target, host_, &assembled, &why)) return fallBack(why);
  *sha256 = pkg::DigestText(assembled);
  if (!MatchesRelease(files_.FileSize(target), *sha256, d_.SizeOfUpdateFile(), boundFile))
    return fallBack("the assembled package is not the published one");
  const std::string line = "Differential download: reused " + UIntToStr(plan.reusedBytes) + " bytes, fetched " +
                           UIntToStr(plan.fetchedBytes) + " bytes in " + IntToStr(plan.fetchRequests) +
                           " requests";
  DebugPidLine(" " + line);
  TraceLog(line);
  return true;
}

// Whether the file in the agent folder is exactly the release file the
// signed description binds: its announced size and its SHA-256. *sha256 is
// the hash computed while it arrived; a file from a folder is hashed here,
// once.
bool Agent::IsReleaseFile(agent::DownloadKind kind, const std::string& path, std::string* sha256) {
  if (sha256->empty()) *sha256 = verifier_.HashFile(path);
  const bool inform = kind == kInformFile;
  const int64_t announced = inform ? d_.SizeOfInformFile() : d_.SizeOfUpdateFile();
  const std::string bound = inform ? d_.SHA256OfInformFile() : d_.SHA256OfUpdateFile();
  const uint64_t size = files_.FileSize(path);
  if (MatchesRelease(size, *sha256, announced, bound)) return true;
  TraceLog("ERROR: " + ExtractFileName(path) + " is " + UIntToStr(size) + " bytes, SHA-256 " + *sha256 +
           "; the description binds " + IntToStr(announced) + " bytes, SHA-256 " + bound);
  return false;
}

// With a key, a signed description must also bind the files it names by
// their SHA-256 and may not have expired.
bool Agent::DescriptionHolds(std::string* error) {
  SignedDescriptionFacts f;
  f.inform = d_.AutoInform() == 1;
  f.updateName = d_.NameOfUpdateFile();
  f.updateSha256 = d_.SHA256OfUpdateFile();
  f.informName = d_.NameOfInformFile();
  f.informSha256 = d_.SHA256OfInformFile();
  f.expires = d_.Expires();
  f.channel = d_.InfoChannelText();
  f.fetchedChannel = channel_;
  f.nowUtc = clock_.NowUtc();
  std::string why;
  const DescriptionVerdict verdict = JudgeSignedDescription(f, &why);
  if (verdict == DescriptionVerdict::Good) return true;
  DebugPidLine(" " + why);
  TraceLog("ERROR: " + why);
  infoRefusal_ = why;
  // An expired description tells the user who asked for the check to try
  // later; the others read like a description that is not signed.
  *error = verdict == DescriptionVerdict::Expired ? d_.AgentText("s42") : why;
  return false;
}

net::DownloadStatus Agent::Download(sys::Fetch& fetch, std::string* sha256, std::string* error) {
  // The window and a proxy's password dialog only where the user watches
  // the transfer.
  fetch.shown = fetch.askProxy = fetch.shown && !sys_.boxes.Quiet();
  pkg::Digest digest;
  if (sha256) fetch.sha256 = &digest;
  const net::DownloadStatus status = sys_.transfers.Download(fetch, host_, error);
  if (sha256) *sha256 = status == net::DownloadStatus::Ok ? pkg::DigestText(digest) : "";
  return status;
}

bool Agent::DownloadFileAU(const std::string& baseGiven, const std::string& nameGiven, DownloadKind kind,
                           std::string* error) {
  error->clear();
  const bool testMode = sys_.own.TestMode();
  const std::string base = testMode ? sys_.own.TestSource() : baseGiven;
  std::string name;
  const bool safe = AgentFileNameOf(nameGiven, &name);
  Fetching f;
  f.kind = kind;
  // A folder's path takes a backslash, an address a slash (as the trace
  // shows it, and as the server is asked).
  f.source = base + (net::IsFolderSource(base) ? "\\" : "/") + name;
  f.target = d_.AgentFolder() + name;
  DebugPidLine(" DownloadFileAU: " + f.source);
  TraceLog(std::string("TestMode=") + BoolText(testMode));
  TraceLog("Download START: " + f.source);
  const BoxLook look = d_.AgentBoxLook();
  f.signedReleases = !host_.OwnPackage().Config().publicKey.empty();

  // Names from the .info file choose a path in the agent folder: one that
  // is no plain file name fetches nothing.
  if (!safe) {
    *error = "\"" + nameGiven + "\" is not a plain file name";
    TraceLog("ERROR: " + *error);
  }
  const bool showWindow = safe && kind == kUpdatePackage && d_.ConfirmBeforeDownload() && !onDemand_;
  if (showWindow) host_.Show(true);
  host_.SetStatusText(d_.AgentText(StatusKey(kind)), look.fontName, look.charset,
                      look.fontSize);

  // What the token check looks at must be what this download wrote: a file
  // of the same name left from before (an inform file stays by design) goes
  // first, unless it is itself the source.
  const bool local = safe && files_.Exists(f.source);
  if (safe && kind != kInfoFile && !(local && files_.SameFile(f.source, f.target)))
    files_.DeleteEvenReadOnly(f.target);

  bool fetched = false;  // a local file was there, or a transfer was made
  if (!safe) {
    // nothing to fetch
  } else if (local) {
    fetched = true;
    ReadFromFolder(f, error);
    if (showWindow) ShowLocalProgress();
  } else if (!testMode && sys_.transfers.Connected(nullptr)) {
    fetched = true;
    FetchFromServer(f, base + "/" + name, error);
  }
  if (safe && !local && net::IsFolderSource(base)) f.missing = true;
  if (showWindow) host_.Show(false);
  TraceLog("Download END:   " + f.source);

  bool ok = false;
  if (kind == kInfoFile) ok = TakeDescription(f, safe, error);
  else if (error->empty() && fetched) ok = TakeReleaseFile(f, look);
  // A channel's description that is not there: the default one's instead,
  // in the same check (nothing to tell the user).
  if (kind == kInfoFile && !ok && f.missing && !channel_.empty()) return FallBackToDefaultChannel(baseGiven, error);
  if (!error->empty() && d_.ConfirmBeforeDownload()) TellDownloadFailure(f.source, look);
  return ok;
}

void Agent::ReadFromFolder(Fetching& f, std::string* error) {
  if (f.kind == kInfoFile) {
    if (files_.FileSize(f.source) <= kMaxInfoFile) f.data = files_.ReadFile(f.source, 0);
    else *error = f.source + " --- more than " + UIntToStr(kMaxInfoFile) + " bytes";
  } else if (files_.FileSize(f.source) > 0) {
    // Read and written anew, not copied: a read-only source must not
    // give a read-only file that the next update cannot replace.
    std::string why;
    if (!files_.CopyIn(f.source, f.target, &why)) *error = f.source + " --- " + why;
  }
}

void Agent::FetchFromServer(Fetching& f, const std::string& url, std::string* error) {
  f.fromNetwork = true;
  host_.Wait(500);
  f.source = url;
  sys_.transfers.SetAbort(false);
  sys::Fetch transfer;
  transfer.url = url;
  if (f.kind != kInfoFile) transfer.destination = f.target;
  transfer.data = &f.data;
  transfer.shown = onDemand_;
  // What the release announces bounds what is fetched: an elevated
  // process must not fill a drive for a hostile server.
  const int64_t announced = f.kind == kUpdatePackage ? d_.SizeOfUpdateFile()
                            : f.kind == kInformFile  ? d_.SizeOfInformFile()
                                                     : 0;
  transfer.maxBytes = f.kind == kInfoFile ? kMaxInfoFile : uint64_t(announced > 0 ? announced : 0) + kSizeSlack;
  // A work file left by a broken attempt lies in the agent folder; it is
  // continued only when the release is checked by signature afterwards,
  // so that a part planted there can never be installed.
  transfer.mayResume = f.signedReleases;
  // With a key, the file's hash is computed as it arrives: the checks
  // afterwards need no second pass over a large package.
  std::string* hash = f.signedReleases && f.kind != kInfoFile ? &f.sha256 : nullptr;
  // An update package may be assembled from the one kept from the last
  // installation and the ranges that changed; on any failure it is
  // fetched whole, once.
  if (f.kind != kUpdatePackage || !FetchDifferential(url, f.target, &f.sha256))
    f.missing = Download(transfer, hash, error) == net::DownloadStatus::ErrorPage;
  if (!error->empty()) TraceLog("ERROR: " + *error);
  host_.Wait(500);
}

bool Agent::TakeDescription(const Fetching& f, bool safe, std::string* error) {
  // A web page is no description: a missing file's page, or a captive
  // portal's or a proxy's answer in its place.
  if (error->empty() && !f.data.empty()) *error = net::ReceivedPageText(f.data, f.source);
  bool ok = error->empty() && !f.data.empty();
  // An unsigned description is not taken: it counts as not downloaded.
  if (ok && !SignedByPublisher(f.source, f.fromNetwork, f.data, std::string())) {
    ok = false;
    *error = f.source + " --- not signed by the publisher";
  }
  // Whatever arrived replaces the .info file: a failed check empties it,
  // so that nothing of an earlier release is judged again; where there
  // was none, a failed check leaves none.
  std::string why;
  if (safe && (ok || files_.Exists(f.target))) files_.WriteFile(f.target, ok ? f.data : std::string(), &why);
  if (ok && f.signedReleases && !DescriptionHolds(error)) {
    ok = false;
    files_.WriteFile(f.target, std::string(), &why);
  }
  return ok;
}

bool Agent::TakeReleaseFile(Fetching& f, const BoxLook& look) {
  // A refused file: nothing of it stays, and the user is told why.
  std::string refused;
  if (!verifier_.TokenMatches(host_.OwnPackage(), f.target, f.kind == kInformFile)) {
    std::string head;
    if (files_.Exists(f.target)) head = files_.ReadFile(f.target, 1000);
    refused = net::ReceivedPageText(head, f.source);
    if (refused.empty()) refused = "Bad Secret Token!";
  } else if (f.signedReleases && !IsReleaseFile(f.kind, f.target, &f.sha256)) {
    // An old signed file under the current name, or a file one byte
    // longer: not the release the signed description names.
    refused = Named(d_.AgentText("s43"), d_.NewProgramName());
  } else if (!SignedByPublisher(f.source, f.fromNetwork, std::string(), f.sha256)) {
    // Reported like a package of another product.
    refused = f.kind == kUpdatePackage ? Named(d_.AgentText("s40"), d_.NewProgramName()) : d_.AgentText("s41");
  } else {
    return true;
  }
  files_.DeleteEvenReadOnly(f.target);
  TraceLog("ERROR: " + refused);
  fileRefusal_ = MarkupToText(refused);
  Show(BoxKind::Error, 0, refused, look.error, look);
  return false;
}

void Agent::TellDownloadFailure(const std::string& source, const BoxLook& look) {
  const std::string message = DownloadFailureText(source, sys_.transfers.Aborted(), d_.AgentText("s3"),
                                                  d_.AgentText("s4"), d_.AgentText("s5"));
  if (!message.empty()) {
    TraceLog("ATTENTION: " + message);
    Show(BoxKind::Warning, 0, message, look.attention, look);
  }
}

}  // namespace update
