#include "release.h"

#include <algorithm>
#include <filesystem>

#include "fsutil.h"
#include "hashing.h"
#include "package/digest.h"
#include "package/layout.h"
#include "package/map.h"
#include "package/reader.h"
#include "package/signature.h"
#include "signing.h"
#include "update/rules.h"
#include "util/ini_text.h"
#include "util/text.h"
#include "util/utc_time.h"

namespace stubpack {

namespace {

// A .info file is a small text; the agent reads no larger one either.
constexpr uint64_t kMaxInfoFile = 1u << 20;

std::string Num(uint64_t v) { return ThousandsText(std::to_string(v)); }

class Checker {
 public:
  Checker(const std::string& keyText, int64_t now, ReleaseReport* report)
      : key_(keyText), now_(now), report_(*report) {}

  void Run(const std::string& infoPath);

 private:
  void Row(const std::string& file, const std::string& check, bool ok, const std::string& detail) {
    ReleaseRow r;
    r.file = file;
    r.check = check;
    r.failed = !ok;
    r.detail = detail;
    report_.rows.push_back(r);
  }
  void Skip(const std::string& file, const std::string& check, const std::string& detail) {
    Row(file, check, true, detail);
    report_.rows.back().done = false;
  }
  bool Value(const std::string& section, const std::string& key, std::string* value) {
    return IniText(info_).Get(section, key, value) && !value->empty();
  }
  void Warn(const std::string& file, const std::string& check, const std::string& detail) {
    Row(file, check, true, detail);
    report_.rows.back().warning = true;
  }
  void Signature(const std::string& path);
  void Expiry();
  // The channel the description names against the name its agents fetch
  // (the package's .info name, when the release names a package).
  void Channel(const std::string& package);
  // The file a name key of the .info names, with its size, hash and
  // signature keys; returns its path when it is there.
  std::string NamedFile(const std::string& section, const std::string& nameKey, const std::string& sizeKey,
                        const std::string& hashKey);
  void Map(const std::string& package);
  // The share of installations a staged release reaches; 0 % is said.
  void Rollout(const std::string& infoName);
  // The versions a description recalls, which only a signed description
  // can do with a key in the package; one it offers itself is never
  // offered.
  void Recall(const std::string& infoName, bool signedGood, int64_t versionNew);
  // What mends a size or hash that is not the file's: binding it again.
  static std::string Rebind(const std::string& file) {
    return " (stubpack info " + BaseName(file) + " ... writes the .info anew, then sign it again)";
  }

  std::string key_;
  int64_t now_;
  ReleaseReport& report_;
  std::string dir_;
  std::string info_;
};

void Checker::Signature(const std::string& path) {
  const std::string name = BaseName(path), sigPath = sig::SignatureNameOf(path);
  std::string content, error;
  if (!pkg::FileExists(sigPath)) {
    Row(name, "signature", false, "no " + BaseName(sigPath) + " (stubpack sign " + name + " --key KEY)");
    return;
  }
  if (const Error unread = ReadWholeFile(sigPath, &content, sig::kMaxSignatureFile)) {
    Row(name, "signature", false,
        BaseName(sigPath) + " is no signature file: " + ErrorText(unread) + " (stubpack sign " + name + " --key KEY)");
    return;
  }
  const bool good = CheckFileSignature(path, key_, content, &error);
  Row(name, "signature", good,
      good ? "good (" + BaseName(sigPath) + ")" : error + " (stubpack sign " + name + " --key KEY)");
}

void Checker::Expiry() {
  const std::string name = BaseName(report_.infoPath);
  std::string text;
  if (!Value("General", "Expires", &text)) {
    Warn(name, "expiry",
         "no [General] Expires: the signed description never expires and can be served again for ever "
         "(stubpack info --sign writes one)");
    return;
  }
  int64_t at = 0;
  if (!ParseUtcTimestamp(text, &at)) {
    Row(name, "expiry", false,
        "Expires=" + text + " is not a UTC time of the form 2027-01-31T00:00:00Z (stubpack info ... --expires-in DAYS)");
    return;
  }
  if (at <= now_) {
    Row(name, "expiry", false,
        "expired " + text + " (stubpack info ... --expires-in DAYS --sign KEY.key writes it again)");
    return;
  }
  // Whole days to the nearest: a description signed for 30 days reads "in
  // 30 days" however many seconds ago it was written.
  const int64_t left = at - now_;
  const int64_t hours = left / 3600;
  Row(name, "expiry", true,
      "expires " + text + " (in " +
          (hours >= 48 ? std::to_string((left + 43200) / 86400) + " days" : std::to_string(hours) + " hours") + ")");
}

void Checker::Rollout(const std::string& infoName) {
  std::string text;
  int64_t percent = 100;
  if (!Value("NewSetup", "RolloutPercent", &text)) return;
  if (!TextToInt64(Trim(text), &percent) || percent < 0 || percent > 100) {
    Row(infoName, "rollout", false,
        "RolloutPercent=" + text + " is no percentage from 0 to 100 (stubpack info ... --rollout PERCENT)");
  } else if (percent == 0) {
    Warn(infoName, "rollout",
         "RolloutPercent=0: no installation is offered this release yet (raise it with stubpack info ... "
         "--rollout PERCENT and the same --stamp)");
  } else {
    Row(infoName, "rollout", true, "offered to " + std::to_string(percent) + " % of the installations");
  }
}

void Checker::Channel(const std::string& package) {
  const std::string name = BaseName(report_.infoPath);
  std::string value;
  const bool given = IniText(info_).Get("General", "Channel", &value);
  bool valid = true;
  const std::string channel = update::ChannelOf(value, &valid);
  if (!valid) {
    Row(name, "channel", false,
        "Channel=" + value + " is no channel name: every agent refuses it (stubpack info ... --channel NAME)");
    return;
  }
  const std::string said = channel.empty() ? std::string("the default channel") : "the channel " + channel;
  std::string infoName, fetchedBy;
  if (!package.empty()) infoName = TGFileInfo(package).InfoFileName();
  if (!infoName.empty() && update::ChannelOfInfoName(infoName, name, &fetchedBy) && fetchedBy != channel) {
    Row(name, "channel", false,
        (given ? "Channel=" + channel : std::string("no [General] Channel (the default channel)")) + ", but " + name +
            " is fetched by the agents on " +
            (fetchedBy.empty() ? std::string("the default channel") : "the channel " + fetchedBy) +
            ", which refuse it (publish it as " + update::ChannelInfoName(infoName, channel) + ")");
    return;
  }
  if (infoName.empty() && !channel.empty() && !EndsWith("." + channel + ".info", name, true)) {
    Row(name, "channel", false,
        "Channel=" + channel + ", but the name is no .info name of that channel (publish it as <name>." + channel +
            ".info)");
    return;
  }
  if (!given)
    Warn(name, "channel", "no [General] Channel: agents take it for the default channel's (stubpack info --sign "
                          "writes it)");
  else
    Row(name, "channel", true, "for " + said);
}

std::string Checker::NamedFile(const std::string& section, const std::string& nameKey, const std::string& sizeKey,
                               const std::string& hashKey) {
  const std::string infoName = BaseName(report_.infoPath);
  std::string given;
  if (!Value(section, nameKey, &given)) {
    Row(infoName, "names", false,
        "[" + section + "] " + nameKey + " is empty: the release offers nothing (stubpack info FILE writes it)");
    return std::string();
  }
  // The agent keeps only the file-name part, and only a plain file name.
  const size_t cut = given.find_last_of("\\:/");
  const std::string name = cut == std::string::npos ? given : given.substr(cut + 1);
  if (!pkg::IsSafeRecordName(name)) {
    Row(infoName, "names", false,
        "[" + section + "] " + nameKey + "=" + given + " is no plain file name (stubpack info FILE writes it)");
    return std::string();
  }
  const std::string path = JoinPath(dir_, name);
  FileFacts facts;
  std::string error;
  if (const Error missing = StatFile(path, &facts)) {
    Row(name, "present", false, ErrorText(missing) + " (put " + name + " beside " + infoName + ")");
    return std::string();
  }
  Row(name, "present", true, "beside " + infoName);

  std::string sizeText;
  int64_t size = -1;
  if (!Value(section, sizeKey, &sizeText) || !TextToInt64(sizeText, &size) || uint64_t(size) != facts.size)
    Row(name, "size", false,
        "[" + section + "] " + sizeKey + "=" + sizeText + ", the file holds " + Num(facts.size) + " bytes" + Rebind(name));
  else
    Row(name, "size", true, Num(facts.size) + " bytes");

  std::string hashText;
  pkg::Digest bound, actual;
  if (!Value(section, hashKey, &hashText)) {
    Row(name, "sha256", false,
        "[" + section + "] " + hashKey + " is missing: an agent with a key refuses the release" + Rebind(name));
  } else if (!pkg::ParseDigestText(hashText, &bound)) {
    Row(name, "sha256", false, "[" + section + "] " + hashKey + "=" + hashText + " is not 64 hex digits" + Rebind(name));
  } else if (const Error unread = Sha256OfFile(path, &actual)) {
    Row(name, "sha256", false, ErrorText(unread));
  } else {
    Row(name, "sha256", actual == bound,
        actual == bound ? pkg::DigestText(actual)
                        : "the file's SHA-256 is " + pkg::DigestText(actual) + ", not " + hashText + Rebind(name));
  }
  Signature(path);
  return path;
}

void Checker::Map(const std::string& package) {
  const std::string mapPath = MapNameOf(package), name = BaseName(mapPath);
  std::string hashText;
  if (!Value("NewSetup", "SHA256OfUpdateMap", &hashText)) {
    Skip(name, "map", pkg::FileExists(mapPath) ? "not bound by the .info: agents download the whole package"
                                               : "none: agents download the whole package");
    return;
  }
  std::string text, error;
  pkg::Digest bound, actual;
  pkg::PackageMap map;
  if (!pkg::ParseDigestText(hashText, &bound)) {
    Row(name, "map", false, "[NewSetup] SHA256OfUpdateMap=" + hashText + " is not 64 hex digits" + Rebind(package));
  } else if (const Error unread = ReadWholeFile(mapPath, &text, pkg::kMaxMapText)) {
    Row(name, "map", false, ErrorText(unread) + " (stubpack map " + BaseName(package) + ", or stubpack info --no-map)");
  } else if (const Error unread = Sha256OfFile(mapPath, &actual)) {
    Row(name, "map", false, ErrorText(unread));
  } else if (actual != bound) {
    Row(name, "map", false, "its SHA-256 is " + pkg::DigestText(actual) + ", not " + hashText + Rebind(package));
  } else if (const Error bad = pkg::ParseMap(text, &map)) {
    Row(name, "map", false, "not a sound map: " + ErrorText(bad) + " (stubpack map " + BaseName(package) + ")");
  } else if (const Error differs = MapMatchesFile(map, package)) {
    Row(name, "map", false, "does not describe " + BaseName(package) + ": " + ErrorText(differs) + " (stubpack map " +
                                BaseName(package) + ")");
  } else {
    Row(name, "map", true, Num(map.ranges.size()) + " ranges, SHA-256 as bound");
  }
}

void Checker::Recall(const std::string& infoName, bool signedGood, int64_t versionNew) {
  std::string text;
  if (!Value("NewSetup", "Recall", &text)) return;
  if (!signedGood) {
    Row(infoName, "recall", false,
        "Recall=" + text + ": the description is not signed, so no agent with the key recalls anything (stubpack "
        "info ... --recall VERSIONS --sign KEY.key)");
    return;
  }
  if (versionNew > 0 && update::RecallsVersion(text, versionNew)) {
    Warn(infoName, "recall",
         "Recall=" + text + " recalls VersionNew=" + std::to_string(versionNew) + ": no installation is offered it");
    return;
  }
  Row(infoName, "recall", true,
      "recalls version " + text + " (signed: an installation on it that holds the package installed before goes "
      "back to it)");
}

void Checker::Run(const std::string& infoPath) {
  report_.infoPath = infoPath;
  dir_ = DirName(infoPath);
  const std::string infoName = BaseName(infoPath);
  std::string error;
  if (const Error unread = ReadWholeFile(infoPath, &info_, kMaxInfoFile)) {
    Row(infoName, "present", false, ErrorText(unread));
    return;
  }
  Signature(infoPath);
  const bool infoSigned = !report_.rows.back().failed;
  Expiry();
  std::string versionText;
  int64_t version = 0;
  const bool versionOk = Value("NewSetup", "VersionNew", &versionText) && TextToInt64(versionText, &version) &&
                         version > 0 && version <= INT32_MAX;
  Row(infoName, "version", versionOk,
      versionOk ? "VersionNew=" + versionText
                : "[NewSetup] VersionNew=" + versionText + " offers no version (stubpack info ... --version N)");
  Rollout(infoName);
  Recall(infoName, infoSigned, versionOk ? version : 0);

  std::string autoInform;
  const bool inform = Value("General", "AutoInform", &autoInform) && Trim(autoInform) == "1";
  if (inform) {
    NamedFile("AutoInform", "NameOfInformFile", "SizeOfInformFile", "SHA256OfInformFile");
    Channel(std::string());
    return;
  }
  std::string url;
  if (!Value("NewSetup", "DownloadURL_UPDATE", &url))
    Row(infoName, "names", false,
        "[NewSetup] DownloadURL_UPDATE is empty: agents see no update (stubpack info ... --url BASE)");
  const std::string package = NamedFile("NewSetup", "NameOfUpdateFile", "SizeOfUpdateFile", "SHA256OfUpdateFile");
  Channel(package);
  if (package.empty()) return;
  TGFileInfo p(package);
  Row(BaseName(package), "package", p.HasPackage(),
      p.HasPackage() ? std::string("a package") + (p.UpdateToken(false).empty() ? " without an update token" : "")
                     : "holds no package: no agent installs it (publish the file stubpack build wrote)");
  Map(package);
}

}  // namespace

int ReleaseReport::Failures() const {
  int n = 0;
  for (const ReleaseRow& r : rows) n += r.failed;
  return n;
}

bool CheckRelease(const std::string& keyText, const std::string& target, int64_t now, ReleaseReport* report,
                  std::string* error) {
  *report = ReleaseReport();
  std::error_code ec;
  std::string infoPath = target;
  if (std::filesystem::is_directory(target, ec)) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(target, ec))
      if (e.is_regular_file(ec) && EndsWith(".info", e.path().filename().string(), true))
        found.push_back(e.path().string());
    if (found.size() != 1) {
      *error = target + " holds " + std::to_string(found.size()) +
               " .info files; give the release's .info file instead of the folder";
      return false;
    }
    infoPath = found[0];
  } else if (!pkg::FileExists(target)) {
    *error = "cannot find " + target + " (give a release folder or its .info file)";
    return false;
  }
  Checker(keyText, now, report).Run(infoPath);
  return true;
}

std::string ReleaseTable(const ReleaseReport& report) {
  std::vector<ReleaseRow> rows = report.rows;
  ReleaseRow head;
  head.file = "FILE";
  head.check = "CHECK";
  head.detail = "DETAIL";
  size_t w0 = head.file.size(), w1 = head.check.size();
  for (const ReleaseRow& r : rows) {
    w0 = std::max(w0, r.file.size());
    w1 = std::max(w1, r.check.size());
  }
  auto pad = [](const std::string& s, size_t w) { return s + std::string(w - s.size() + 2, ' '); };
  std::string out = pad(head.file, w0) + pad(head.check, w1) + pad("RESULT", 6) + head.detail + "\n";
  for (const ReleaseRow& r : rows)
    out += pad(r.file, w0) + pad(r.check, w1) + pad(!r.done ? "-" : r.failed ? "FAIL" : r.warning ? "warn" : "ok", 6) + r.detail + "\n";
  const int failures = report.Failures();
  int checks = 0;
  for (const ReleaseRow& r : rows) checks += r.done;
  out += failures == 0 ? "Verdict: the release is sound (" + std::to_string(checks) + " checks passed)\n"
                       : "Verdict: " + std::to_string(failures) + " of " + std::to_string(checks) +
                             " checks FAILED: do not publish this release\n";
  return out;
}

}  // namespace stubpack
