#include "writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "agentfile.h"
#include "fsutil.h"
#include "keys.h"
#include "hashing.h"
#include "package/layout.h"
#include "package/reader.h"
#include "signing.h"
#include "textconv.h"
#include "util/text.h"

namespace stubpack {

namespace {

bool HasAny(const std::string& s, const char* bytes, size_t n) {
  for (char c : s)
    for (size_t i = 0; i < n; ++i)
      if (c == bytes[i]) return true;
  return false;
}

// A field of a "|" list must hold neither the separator nor a NUL.
bool CheckField(const std::string& value, const std::string& what, std::string* error) {
  static const char kBad[] = {'|', '\0'};
  if (HasAny(value, kBad, 2)) {
    *error = what + " must not contain \"|\" or a NUL byte: \"" + value + "\"";
    return false;
  }
  return true;
}

uint32_t Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string U32Bytes(uint32_t v) {
  uint8_t b[4];
  pkg::PutU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// One planned record: which bytes of which file, under which header.
struct PlannedRecord {
  const FileEntry* file = nullptr;
  uint64_t offset = 0;
  uint32_t length = 0;
  std::string header;
  // The bytes themselves, when they were read (and checked) before: the
  // signed agent is packed as it was checked, not read again.
  const std::string* data = nullptr;
  // The record must land in the first part (the stub keeps the signed
  // agent only when it extracted it before it writes the agent copy).
  bool firstPartOnly = false;
};

// The words of a file step's error for the writer's callers, which report
// them; true when the step succeeded.
bool Done(const Error& step, std::string* error) {
  if (step) *error = ErrorText(step);
  return !step;
}

// One output file being written: its bytes go to a work file that is
// renamed into place only when the whole build has succeeded.
class PartWriter {
 public:
  bool Begin(const std::string& path, const std::string* stubImage, const std::string& headerBytes,
             std::string* error) {
    path_ = path;
    out_.reset(new OutputFile);
    if (!Done(out_->Open(path), error)) return false;
    stubImage_ = stubImage != nullptr;
    if (stubImage && !Done(out_->Write(*stubImage), error)) return false;
    packageStart_ = out_->Size();
    if (packageStart_ > UINT32_MAX) {
      *error = "the stub image is too large for the trailer's package start field";
      return false;
    }
    return Done(out_->Write(headerBytes), error);
  }

  uint64_t Size() const { return out_->Size(); }
  uint32_t Records() const { return records_; }

  bool Add(const std::string& block, std::string* error) {
    ++records_;
    return Done(out_->Write(block), error);
  }

  // Writes the trailer, the package end pointer and the padding, then the
  // checksum computed over the finished file.
  bool Finish(pkg::Trailer t, uint64_t padding, WrittenFile* written, std::string* error) {
    t.packageStart = uint32_t(packageStart_);
    t.recordCount = records_;
    t.checksum = pkg::kChecksumOff;  // replaced below; the sum never covers it
    uint8_t tb[pkg::kTrailerSize];
    pkg::SerializeTrailer(t, tb);
    if (!Done(out_->Write(tb, sizeof tb), error)) return false;
    uint64_t end = out_->Size();
    if (stubImage_) {
      uint8_t p[8];
      pkg::PutU32(p, uint32_t(end >> 32));
      pkg::PutU32(p + 4, uint32_t(end));
      if (!Done(out_->WriteAt(pkg::kEndPointerOffset, p, 8), error)) return false;
      std::string pad(size_t(padding < 65536 ? padding : 65536), '\0');
      for (uint64_t left = padding; left > 0;) {
        size_t n = size_t(left < pad.size() ? left : pad.size());
        if (!Done(out_->Write(pad.data(), n), error)) return false;
        left -= n;
      }
    }
    if (!Done(out_->Close(), error)) return false;
    uint32_t sum = Checksum(error);
    if (!error->empty()) return false;
    if (sum != pkg::kChecksumOff) {
      uint8_t c[4];
      pkg::PutU32(c, sum);
      if (!Done(out_->Reopen(), error) || !Done(out_->WriteAt(end - pkg::kTrailerSize + pkg::kTrChecksum, c, 4), error) ||
          !Done(out_->Close(), error))
        return false;
      // The checksum field lies outside the words the sum covers; make sure.
      if (Checksum(error) != sum) {
        if (error->empty()) *error = "internal error: the checksum of " + path_ + " covers its own field";
        return false;
      }
    }
    written->path = path_;
    written->size = out_->Size();
    written->packageEnd = end;
    written->records = records_;
    written->checksum = sum;
    written->stubImage = stubImage_;
    written->continues = t.Option(pkg::kOptContinues);
    return true;
  }

  bool Commit(std::string* error) { return Done(out_->Commit(), error); }
  // The finished file before Commit (after Finish).
  const std::string& WorkPath() const { return out_->WorkPath(); }

 private:
  uint32_t Checksum(std::string* error) {
    error->clear();
    auto src = pkg::OpenFileSource(out_->WorkPath());
    if (!src) {
      *error = "cannot read back " + out_->WorkPath();
      return 0;
    }
    return pkg::ComputeChecksum(*src, pkg::kTrailerSize);
  }

  std::string path_;
  std::unique_ptr<OutputFile> out_;
  bool stubImage_ = false;
  uint64_t packageStart_ = 0;
  uint32_t records_ = 0;
};

// The plain text of a web token as the manifest gives it; false when a
// stored form does not decode.
bool PlainWebToken(const PackageDef& d, std::string* plain) {
  if (!d.webTokenIsStored) {
    *plain = d.webToken;
    return true;
  }
  bool ok = false;
  *plain = pkg::DecodeToken(d.webToken, &ok);
  return ok;
}

// [Download] Package names the built real package. What the manifest leaves
// out is taken from it: the size; the web token; and, for a web stub that
// leaves an agent, the configuration and trace flag that agent runs with,
// since the agent copy is the web stub itself.
bool ApplyRealPackage(PackageDef* d, BuildReport* report, std::string* error) {
  if (d->webPackage.empty()) return true;
  FileFacts facts;
  if (const Error missing = StatFile(d->webPackage, &facts)) {
    *error = "[Download] Package: " + ErrorText(missing) + " (build the real package first)";
    return false;
  }
  const TGFileInfo real(d->webPackage);
  if (!real.HasPackage() || !real.Damage().empty()) {
    *error = "[Download] Package: " + d->webPackage + " holds no sound package" +
             (real.Damage().empty() ? std::string() : " (" + real.Damage() + ")");
    return false;
  }
  if (d->webSizeText.empty() && d->webSizeOf.empty()) d->webSizeText = std::to_string(facts.size);
  if (d->webStub) {
    bool ok = false;
    const std::string realToken = real.WebToken(true, &ok);
    if (!ok || realToken.empty()) {
      *error = "[Download] Package: " + d->webPackage +
               " carries no web token; give its manifest a [Download] section with the same WebToken";
      return false;
    }
    std::string mine;
    if (d->webToken.empty()) {
      d->webToken = real.Download().token;
      d->webTokenIsStored = true;
    } else if (!PlainWebToken(*d, &mine) || mine != realToken) {
      *error = "[Download] WebToken differs from the web token of " + d->webPackage +
               ": the web stub would refuse that package (\"Bad Secret Token!\")";
      return false;
    }
  }
  if (!d->webStub || !d->installsAgent) return true;
  const pkg::ConfigBlock& c = real.Config();
  std::vector<std::string> taken;
  auto take = [&](std::string* mine, const std::string& theirs, const char* key) {
    if (!mine->empty() || theirs.empty()) return;
    *mine = theirs;
    taken.push_back(key);
  };
  take(&d->updateUrl, c.updateUrl, "UpdateURL");
  take(&d->infoFile, c.infoFile, "InfoFile");
  take(&d->agentName, c.agentName, "AgentName");
  if (d->updateToken.empty() && !c.token.empty()) {
    d->updateToken = c.token;
    d->updateTokenIsStored = true;
    taken.push_back("UpdateToken");
  }
  take(&d->publicKey, c.publicKey, "PublicKey");
  if (!d->agentTraceGiven) {
    d->agentTrace = real.AgentTraceOn();
    taken.push_back("AgentTrace");
  }
  if (!taken.empty()) {
    std::string list;
    for (const std::string& k : taken) list += (list.empty() ? "" : ", ") + k;
    report->notes.push_back("the agent of this web stub takes " + list + " from " + d->webPackage);
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// SOURCE_DATE_EPOCH, the reproducible-builds convention: when set (and not
// empty), the time of every file stamp that the files' modification times
// would give, in seconds since 1970.
bool SourceDateEpoch(bool* fixed, time_t* when, std::string* error) {
  *fixed = false;
  const char* env = std::getenv("SOURCE_DATE_EPOCH");
  if (!env || !*env) return true;
  const std::string text = env;
  bool digits = text.size() <= 12;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    *error = "SOURCE_DATE_EPOCH must be a number of seconds since 1970 (as `git log -1 --format=%ct` prints it), "
             "not \"" + text + "\"";
    return false;
  }
  *fixed = true;
  *when = time_t(std::strtoll(text.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool CheckStubImage(const std::string& image, std::string* error) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  if (image.size() < pkg::kPeHeaderOffset + 4 || p[0] != 'M' || p[1] != 'Z') {
    *error = "is not an executable (no \"MZ\" signature)";
    return false;
  }
  uint32_t lfanew = pkg::GetU32(p + 0x3C);
  if (lfanew != pkg::kPeHeaderOffset || std::memcmp(p + pkg::kPeHeaderOffset, "PE\0\0", 4) != 0) {
    *error = "is not a stub image: its PE header stands at offset " + std::to_string(lfanew) +
             ", not 256 (the package end pointer needs bytes 248..255; build stub.exe with the project's build)";
    return false;
  }
  if (pkg::GetPackageEnd(p, image.size()) != 0) {
    *error = "already carries a package (its package end pointer is set); give the plain stub.exe";
    return false;
  }
  return true;
}

std::string LengthPrefixed(const std::string& bytes, bool stored) {
  int64_t n = int64_t(bytes.size());
  return U32Bytes(uint32_t(int32_t(stored ? -n : n))) + bytes;
}

std::string StoredToken(const std::string& plain, const std::string& purpose) {
  return pkg::EncodeToken(plain, Fnv1a(purpose + '\0' + plain));
}

bool BuildLanguageBlock(const PackageDef& def, std::string* block, std::vector<std::string>* warnings,
                        std::string* error) {
  block->clear();
  if (def.languages.empty()) return true;
  static const char kBad[] = {'\0', '\x01', '\x02'};
  *block = "\x02";
  for (const LanguageSection& sec : def.languages) {
    std::string where = sec.origin + ": [Language " + sec.name + "]";
    int codePage = 0;
    if (def.textIsUtf8) {
      std::string charset = "0";
      for (const auto& kv : sec.entries)
        if (SameText(kv.first, "Charset")) charset = kv.second;
      int64_t cs = 0;
      if (!TextToInt64(charset, &cs)) {
        *error = where + ": Charset must be a number, not \"" + charset + "\"";
        return false;
      }
      codePage = CodePageOfCharset(int(cs));
      if (codePage == 0) {
        *error = where + ": no code page is known for Charset=" + charset +
                 "; write this section in its own code page and set TextEncoding = ansi";
        return false;
      }
    }
    auto convert = [&](const std::string& in, std::string* out, const std::string& what) {
      if (!def.textIsUtf8) {
        *out = in;
        return true;
      }
      std::string why;
      if (!Utf8ToCodePage(in, codePage, out, &why)) {
        *error = where + ": " + what + ": " + why;
        return false;
      }
      return true;
    };
    std::string name;
    if (!convert(sec.name, &name, "the section name")) return false;
    if (HasAny(name, kBad, 3) || name.find('=') != std::string::npos) {
      *error = where + ": a language name must not contain \"=\" or control bytes 0, 1, 2";
      return false;
    }
    std::string section = "\x01" + name + "\x01";
    std::set<std::string> keys;
    for (const auto& kv : sec.entries) {
      std::string value;
      if (!convert(kv.second, &value, "the value of " + kv.first)) return false;
      if (HasAny(kv.first, kBad, 3) || HasAny(value, kBad, 3) || kv.first.find('=') != std::string::npos) {
        *error = where + ": " + kv.first + " holds a byte that would break the language block (0, 1 or 2)";
        return false;
      }
      if (!FindLanguageKey(kv.first))
        warnings->push_back(where + ": the stub does not use the key " + kv.first);
      section += kv.first + "=" + value + "\x01";
    }
    *block += section + "\x02";
  }
  return true;
}

bool BuildConfigBlock(const PackageDef& def, std::string* block, std::string* error) {
  std::string token;
  if (!def.updateToken.empty())
    token = def.updateTokenIsStored ? def.updateToken : StoredToken(def.updateToken, "update");
  pkg::ConfigBlock b;
  b.updateUrl = def.updateUrl;
  b.infoFile = def.infoFile;
  b.agentName = def.agentName;
  b.token = token;
  b.hidden = def.hidden ? "1" : "0";
  if (!def.publicKey.empty() && !ReadPublicKey(def.publicKey, &b.publicKey, error)) {
    *error = "[Config] PublicKey: " + *error;
    return false;
  }
  static const char* const kKeys[pkg::ConfigBlock::kFieldCount] = {"UpdateURL", "InfoFile", "AgentName",
                                                                   "UpdateTokenStored", "Hidden", "PublicKey"};
  const std::string* const values[pkg::ConfigBlock::kFieldCount] = {&b.updateUrl, &b.infoFile, &b.agentName,
                                                                    &b.token, &b.hidden, &b.publicKey};
  const int bad = b.Write(block);
  return bad < 0 || CheckField(*values[bad], kKeys[bad], error);
}

bool BuildDownloadBlock(const PackageDef& def, std::string* block, std::string* error) {
  std::string token;
  if (!def.webToken.empty()) token = def.webTokenIsStored ? def.webToken : StoredToken(def.webToken, "web");
  std::string size = def.webSizeText;
  // The size of SizeOf, else of the real package named by Package.
  const std::string& sizeOf = !def.webSizeOf.empty() || !size.empty() ? def.webSizeOf : def.webPackage;
  if (!sizeOf.empty()) {
    FileFacts facts;
    if (const Error missing = StatFile(sizeOf, &facts)) {
      *error = std::string(sizeOf == def.webSizeOf ? "[Download] SizeOf: " : "[Download] Package: ") +
               ErrorText(missing);
      return false;
    }
    size = std::to_string(facts.size);
  }
  std::string pin = def.webPackageSha256;
  if (!def.webPackage.empty()) {
    pkg::Digest d;
    if (const Error unread = Sha256OfFile(def.webPackage, &d)) {
      *error = "[Download] Package: " + ErrorText(unread);
      return false;
    }
    pin = pkg::DigestText(d);
  }
  pkg::DownloadBlock b;
  b.url = def.webUrl;
  b.fileName = def.webFileName;
  b.alwaysDownload = def.alwaysDownload ? "1" : "0";
  b.token = token;
  b.sizeText = size;
  b.packageSha256 = pin;
  if (!def.webPublicKey.empty() && !ReadPublicKey(def.webPublicKey, &b.publicKey, error)) {
    *error = "[Download] PublicKey: " + *error;
    return false;
  }
  static const char* const kKeys[pkg::DownloadBlock::kFieldCount] = {
      "[Download] URL", "[Download] FileName", "AlwaysDownload",         "WebTokenStored",
      "Size",           "[Download] PublicKey", "[Download] PackageSHA256"};
  const std::string* const values[pkg::DownloadBlock::kFieldCount] = {
      &b.url, &b.fileName, &b.alwaysDownload, &b.token, &b.sizeText, &b.publicKey, &b.packageSha256};
  const int bad = b.Write(block);
  return bad < 0 || CheckField(*values[bad], kKeys[bad], error);
}

bool MakeRecordBlock(const std::string& header, const std::string& data, int level, std::string* block,
                     std::string* error) {
  std::string contents;
  contents.reserve(header.size() + 1 + data.size());
  contents += header;
  contents.push_back('\0');
  contents += data;
  if (contents.size() > uint64_t(INT32_MAX)) {
    *error = "record " + header + " is too large for a record length";
    return false;
  }
  if (level == kStored) {
    *block = LengthPrefixed(contents, true);
    return true;
  }
  uLongf bound = compressBound(uLong(contents.size()));
  std::string z(size_t(bound), '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(&z[0]), &bound, reinterpret_cast<const Bytef*>(contents.data()),
                     uLong(contents.size()), level);
  if (rc != Z_OK) {
    *error = "deflate failed for record " + header + ": " + zError(rc);
    return false;
  }
  z.resize(size_t(bound));
  *block = LengthPrefixed(z);
  return true;
}

void ComputeSpaceTable(const std::vector<uint64_t>& fileSizes, uint64_t extra, uint32_t out[pkg::kSpaceEntries],
                       bool* clamped) {
  *clamped = false;
  for (int i = 0; i < pkg::kSpaceEntries; ++i) {
    uint64_t cluster = i == 0 ? 1 : uint64_t(256) << i;
    uint64_t total = extra;
    for (uint64_t size : fileSizes) total += (size + cluster - 1) / cluster * cluster;
    if (total > UINT32_MAX || total < extra) {
      total = UINT32_MAX;
      *clamped = true;
    }
    out[i] = uint32_t(total);
  }
}

// Options that depend on each other: what cannot be built fails, what
// builds but would not work as meant is a warning.
bool CheckOptions(const PackageDef& def, BuildReport* report, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what;
    return false;
  };
  if (def.writeMap && def.partSize != 0)
    return fail("Map = 1 needs a package of one file: an update package is never spanned; remove [Span] or Map");
  if (def.webStub && !def.hasDownload)
    return fail("WebStub = 1 needs a [Download] section naming the real package");
  if (def.webStub && !def.files.empty())
    return fail("a web stub carries no files (it downloads the real package); remove the [File] sections or set "
                "WebStub = 0");
  if (def.webStub && def.partSize != 0) return fail("a web stub cannot be spanned; remove [Span]");
  if (def.partSize != 0 && def.updateToken.empty())
    return fail("a spanned package needs [Config] UpdateToken: the stub takes a part file only when it carries the "
                "product token of the first");
  if (def.installsAgent && def.agentName.empty())
    return fail("InstallsAgent = 1 needs [Config] AgentName = the agent's file name");
  if (!def.agentName.empty() && !pkg::IsSafeRecordName(def.agentName))
    return fail("AgentName \"" + def.agentName + "\" is not a plain file name");
  if (def.confirmDownload && !def.webStub)
    report->warnings.push_back("ConfirmDownload = 1 matters only for a web stub (WebStub = 1)");
  if (def.hasDownload && def.webToken.empty())
    report->warnings.push_back("[Download] has no WebToken: a web stub and its package never match without one");
  if (def.webStub && def.webSizeText.empty() && def.webSizeOf.empty() && def.webPackage.empty())
    report->warnings.push_back("[Download] gives no Size or SizeOf: the download question shows 0.0 MB");
  const bool spanned = def.partSize != 0;
  const bool relaunchLayout = spanned && def.layout == SpanLayout::Relaunch;
  if (def.relaunchFromTemp == 1 && !relaunchLayout)
    report->warnings.push_back("RelaunchFromTemp = 1 without [Span] Layout = relaunch: the stub will look for its "
                               "package in " + def.output + ".001");
  if (def.relaunchFromTemp == 0 && relaunchLayout)
    report->warnings.push_back("RelaunchFromTemp = 0 with Layout = relaunch: the setup file carries no records and "
                               "will not hand over to " + def.output + ".001");
  if (def.installsAgent) {
    // The agent copy carries this package's configuration block: without
    // these it never finds, or never accepts, an update.
    std::string missing;
    if (def.updateUrl.empty()) missing += ", UpdateURL";
    if (def.infoFile.empty()) missing += ", InfoFile";
    if (def.updateToken.empty()) missing += ", UpdateToken";
    if (!missing.empty())
      report->warnings.push_back(
          "InstallsAgent = 1, but [Config] gives no " + missing.substr(2) +
          ": the agent this package leaves never installs an update" +
          (def.webStub ? std::string("; the agent copy is the web stub itself, so give them here, or name the real "
                                     "package with [Download] Package = to take them from it")
                       : std::string()));
  }
  if (def.installsAgent && !EndsWith(".exe", def.output, true))
    report->warnings.push_back("Output does not end in .exe: the stub writes the agent copy only from a package file "
                               "named *.exe or *.exe.001");

  return true;
}

// The records of the files, in order: their names (the launch record
// first), chunks of at most 5 MiB and stamps; *extracted gets the bytes the
// stub writes per file name (upper-cased), for the space table.
bool PlanRecords(const PackageDef& def, bool fixedTime, time_t stampTime, std::vector<PlannedRecord>* plan,
                 std::map<std::string, uint64_t>* extracted, BuildReport* report, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what;
    return false;
  };
  std::string why;
  std::map<std::string, std::string> owner;   // upper-cased record name -> where it came from
  std::set<std::string> chunked;
  for (size_t i = 0; i < def.files.size(); ++i) {
    const FileEntry& f = def.files[i];
    const std::string at = f.origin.empty() ? "file " + std::to_string(i + 1) : f.origin;
    size_t star = f.name.find('*');
    std::string base = f.name.substr(0, star);
    std::string extra = star == std::string::npos ? "" : f.name.substr(star + 1);
    if (!pkg::IsSafeRecordName(base))
      return fail(at + ": record name \"" + base +
                  "\" is not a plain file name (no folders, no \\ / : * ? \" < > |, no control characters, no "
                  "trailing dot or space, no device name such as CON or LPT1)");
    // The stub runs with UTF-8 as its code page and creates the file under
    // the name as UTF-8: a name in another encoding would come out garbled.
    if (!IsValidUtf8(base))
      return fail(at + ": record name \"" + base +
                  "\" is not UTF-8: save the manifest as UTF-8 (the stub creates every file under its UTF-8 name)");
    if (!CheckField(extra, at + ": the command text after \"*\"", error)) return false;
    if (i == 0 && star == std::string::npos)
      return fail(at + ": the first file must be the launch record: mark its Name with \"*\" (e.g. Engine.exe*)");
    if (i != 0 && star != std::string::npos)
      return fail(at + ": only the first file, the launch record, may carry \"*\" in its Name");
    if (f.level != kStored && (f.level < 0 || f.level > 9)) return fail(at + ": bad compression level");
    FileFacts facts;
    if (const Error missing = StatFile(f.source, &facts)) return fail(at + ": " + ErrorText(missing));
    uint32_t stamp = f.hasStamp ? f.stamp : DosStampFromTime(fixedTime ? stampTime : facts.mtime);
    uint64_t chunks = facts.size == 0 ? 1 : (facts.size + pkg::kChunkSize - 1) / pkg::kChunkSize;
    if (i == 0 && chunks > 1)
      return fail(at + ": the launch record is larger than 5 MiB; the stub would start its first chunk only");
    for (uint64_t c = 0; c < chunks; ++c) {
      std::string name = pkg::ChunkName(base, uint32_t(c));
      std::string key = UpperCase(name);
      auto prev = owner.find(key);
      if (prev != owner.end() && (chunks > 1 || chunked.count(key)))
        return fail(at + ": record " + name + " collides with a record of " + prev->second +
                    " (a file split into chunks must not share a name with another record)");
      owner[key] = at;
      if (chunks > 1) chunked.insert(key);
      PlannedRecord r;
      r.file = &f;
      r.offset = c * pkg::kChunkSize;
      uint64_t left = facts.size - r.offset;
      r.length = uint32_t(left < pkg::kChunkSize ? left : pkg::kChunkSize);
      r.header = pkg::MakeRecordHeader(c == 0 ? f.name : name, stamp);
      if (r.header.size() > pkg::kMaxRecordHeader)
        return fail(at + ": the record header is longer than " + std::to_string(pkg::kMaxRecordHeader) + " bytes");
      (*extracted)[key] += r.length;
      plan->push_back(r);
    }
  }
  if (plan->size() > UINT32_MAX) return fail("too many records");
  if (def.files.empty() && !def.webStub && !def.isAgent)
    report->warnings.push_back("no [File] sections: the stub will extract nothing and start no engine");

  return true;
}

// The header blocks as they follow the stub image in every part file.
bool BuildHeaderBytes(const PackageDef& def, BuildReport* report, std::string* headerBytes, std::string* error) {
  std::string language, config, download;
  if (!BuildLanguageBlock(def, &language, &report->warnings, error)) return false;
  if (def.languages.empty())
    report->warnings.push_back("no [Language ...] section: the stub shows its English defaults");
  if (!BuildConfigBlock(def, &config, error)) return false;
  if (def.hasDownload && !BuildDownloadBlock(def, &download, error)) return false;
  *headerBytes = LengthPrefixed(language) + LengthPrefixed(config);
  if (def.hasDownload) *headerBytes += LengthPrefixed(download);
  return true;
}

// The space table: the manifest's own, or computed from what the stub
// writes (the agent copy, agentCopySize bytes, is written beside the files).
void FillSpaceTable(const PackageDef& def, const std::map<std::string, uint64_t>& extracted, uint64_t agentCopySize,
                    BuildReport* report) {
  if (def.hasSpaceTable) {
    std::memcpy(report->space, def.spaceTable, sizeof report->space);
    return;
  }
  std::vector<uint64_t> sizes;
  for (const auto& kv : extracted) sizes.push_back(kv.second);
  if (def.installsAgent && def.signedAgent.empty()) sizes.push_back(agentCopySize);
  bool clamped = false;
  ComputeSpaceTable(sizes, def.extraSpace, report->space, &clamped);
  if (clamped) report->warnings.push_back("the space needed exceeds 4 GiB; the space table holds 4294967295");
}

// The trailer every file shares; its option bits other than the part
// bits in *options.
pkg::Trailer BaseTrailer(const PackageDef& def, const BuildReport& report, uint8_t* options) {
  pkg::Trailer base;
  base.format = 1;
  base.headerBlocks = def.hasDownload ? 3 : 2;
  base.magic = pkg::kMagic;
  std::memcpy(base.space, report.space, sizeof base.space);
  base.reserved64 = 1;
  *options = 0;
  if (def.confirmExtraction) *options |= pkg::kOptConfirmExtraction;
  if (def.showActivityBar) *options |= pkg::kOptShowActivityBar;
  if (def.agentTrace) *options |= pkg::kOptAgentTrace;
  if (!def.signedAgent.empty()) *options |= pkg::kOptSignedAgent;
  base.webStub = def.webStub;
  base.confirmDownload = def.confirmDownload;
  base.installsAgent = def.installsAgent;
  base.isAgent = def.isAgent;
  base.length = pkg::kTrailerSize;
  return base;
}

// Whether the setup file carries the relaunch-from-temp bit.
bool RelaunchBit(const PackageDef& def) {
  const bool relaunchLayout = def.partSize != 0 && def.layout == SpanLayout::Relaunch;
  return def.relaunchFromTemp == -1 ? relaunchLayout : def.relaunchFromTemp == 1;
}

// The option bits of the first part that holds records (the part the stub
// makes the agent copy from), "continues" aside: in the relaunch layout
// setup.exe.001, which the relaunch bit would send to a part of its own.
uint8_t FirstPartOptions(const PackageDef& def, uint8_t options) {
  const bool relaunchLayout = def.partSize != 0 && def.layout == SpanLayout::Relaunch;
  return uint8_t(options | (!relaunchLayout && RelaunchBit(def) ? pkg::kOptRelaunchFromTemp : 0));
}

// The part files of one build, written as work files and committed
// together: one file, or a spanned package's parts (with the relaunch
// layout, setup.exe first, holding only the stub image and the header
// blocks).
class PartSet {
 public:
  PartSet(const PackageDef& def, const std::string& stub, const std::string& headerBytes, const pkg::Trailer& base,
          uint8_t options, BuildReport* report)
      : def_(def), stub_(stub), headerBytes_(headerBytes), base_(base), options_(options), report_(report) {
    const bool spanned = def.partSize != 0;
    relaunchLayout_ = spanned && def.layout == SpanLayout::Relaunch;
    relaunchBit_ = RelaunchBit(def);
    limit_ = spanned ? def.partSize : UINT64_MAX;
    firstPart_ = relaunchLayout_ ? def.output + ".001" : def.output;
    partBase_ = pkg::PartBaseName(firstPart_);
  }

  // Writes every record of the plan, starting a new part where the next
  // would not fit.
  bool Write(const std::vector<PlannedRecord>& plan, std::string* error) {
    if (relaunchLayout_ && !WriteLauncher(error)) return false;
    if (!OpenPart(error)) return false;
    for (const PlannedRecord& r : plan) {
      std::string data, block, why;
      if (r.data) {
        data = *r.data;
      } else if (const Error unread = ReadFileRange(r.file->source, r.offset, r.length, &data)) {
        *error = r.file->origin + ": " + ErrorText(unread);
        return false;
      }
      if (!MakeRecordBlock(r.header, data, r.file->level, &block, error)) return false;
      if (parts_.back()->Records() > 0 && parts_.back()->Size() + block.size() + pkg::kTrailerSize > limit_) {
        if (!FinishPart(true, error)) return false;
        ++partNo_;
        if (partNo_ > 999) {
          *error = "more than 999 part files; choose a larger PartSize";
          return false;
        }
        if (!OpenPart(error)) return false;
      }
      if (r.firstPartOnly && partNo_ != 1) {
        *error = r.file->origin + ": " + r.file->name + " does not fit into the first part beside the launch record; "
                 "choose a larger PartSize";
        return false;
      }
      if (!parts_.back()->Add(block, error)) return false;
      ++report_->totalRecords;
    }
    return FinishPart(false, error);
  }

  // The last part written (the map describes it).
  const PartWriter& Last() const { return *parts_.back(); }

  bool Commit(std::string* error) {
    for (auto& p : parts_)
      if (!p->Commit(error)) return false;
    return true;
  }

  // A part file beyond the last one, left by an earlier build; empty when none.
  std::string StalePart() const {
    if (def_.partSize == 0) return std::string();
    std::string stale = pkg::PartFileName(partBase_, partNo_ + 1);
    return pkg::FileExists(stale) ? stale : std::string();
  }
  uint32_t PartCount() const { return partNo_; }

 private:
  // setup.exe: the stub image, its header blocks and a trailer that hands
  // the run over to a temporary copy reading setup.exe.001.
  bool WriteLauncher(std::string* error) {
    parts_.emplace_back(new PartWriter);
    pkg::Trailer t = base_;
    t.options = uint8_t(options_ | (relaunchBit_ ? pkg::kOptRelaunchFromTemp : 0));
    WrittenFile w;
    if (!parts_.back()->Begin(def_.output, &stub_, headerBytes_, error) ||
        !parts_.back()->Finish(t, def_.padding, &w, error))
      return false;
    report_->files.push_back(w);
    return true;
  }

  bool OpenPart(std::string* error) {
    parts_.emplace_back(new PartWriter);
    std::string path = partNo_ == 1 ? firstPart_ : pkg::PartFileName(partBase_, partNo_);
    // The first part is a stub image (so an agent copy can be made from it);
    // the others start with the header blocks.
    if (!parts_.back()->Begin(path, partNo_ == 1 ? &stub_ : nullptr, headerBytes_, error)) return false;
    if (parts_.back()->Size() + pkg::kTrailerSize > limit_) {
      *error = "PartSize " + std::to_string(limit_) + " is smaller than part " + std::to_string(partNo_) +
               "'s fixed contents (" + std::to_string(parts_.back()->Size() + pkg::kTrailerSize) +
               " bytes: " + (partNo_ == 1 ? "stub image, " : "") + "header blocks and trailer)";
      return false;
    }
    return true;
  }

  bool FinishPart(bool continues, std::string* error) {
    pkg::Trailer t = base_;
    t.options = partNo_ == 1 ? FirstPartOptions(def_, options_) : options_;
    if (continues) t.options |= pkg::kOptContinues;
    WrittenFile w;
    if (!parts_.back()->Finish(t, partNo_ == 1 ? def_.padding : 0, &w, error)) return false;
    report_->files.push_back(w);
    return true;
  }

  const PackageDef& def_;
  const std::string& stub_;
  const std::string& headerBytes_;
  const pkg::Trailer base_;
  const uint8_t options_;
  BuildReport* report_;
  bool relaunchLayout_ = false;
  bool relaunchBit_ = false;
  uint64_t limit_ = UINT64_MAX;
  std::string firstPart_, partBase_;
  uint32_t partNo_ = 1;
  std::vector<std::unique_ptr<PartWriter>> parts_;
};

// What every file of one manifest starts from: the definition completed
// from the real package, the stub image and the header blocks.
struct Prepared {
  PackageDef def;
  std::string stub;
  std::string headerBytes;
};

bool Prepare(const PackageDef& given, BuildReport* report, Prepared* p, std::string* error) {
  p->def = given;
  PackageDef& def = p->def;
  if (!ApplyRealPackage(&def, report, error)) return false;
  std::string why;
  if (const Error unread = ReadWholeFile(def.stubPath, &p->stub, 64u << 20)) {
    *error = "the stub: " + ErrorText(unread);
    return false;
  }
  if (!CheckStubImage(p->stub, &why)) {
    *error = def.stubPath + " " + why;
    return false;
  }
  if (SameFile(def.stubPath, def.output)) {
    *error = "Output names the stub itself (" + def.output + ")";
    return false;
  }
  // An agent asks for no rights of its own, like the agent copy a setup
  // package writes: a log-on task gives an agent installed for all users
  // its rights (docs/agent.md).
  if (def.isAgent) pkg::SetInvokerLevel(reinterpret_cast<uint8_t*>(&p->stub[0]), p->stub.size());
  return CheckOptions(def, report, error) && BuildHeaderBytes(def, report, &p->headerBytes, error);
}

// The agent file of a prepared build: the copy the stub would make from
// the first part, standing on its own (agentfile.h). The space table and
// record count do not matter: the agent file fixes them.
std::string AgentFileOf(const Prepared& p) {
  uint8_t options = 0;
  pkg::Trailer t = BaseTrailer(p.def, BuildReport(), &options);
  t.options = FirstPartOptions(p.def, options);
  t.packageStart = uint32_t(p.stub.size());  // as PartWriter writes it: the header blocks follow the image
  uint8_t bytes[pkg::kTrailerSize];
  pkg::SerializeTrailer(t, bytes);
  pkg::Trailer read;
  pkg::ParseTrailer(bytes, pkg::kTrailerSize, &read);
  return MakeAgentFile(p.stub + p.headerBytes, read);
}

// [Config] SignedAgent: checks the file against the agent this build
// writes and plans it as the record AgentName, second after the launch
// record (so that it lies in the first part of a spanned package).
bool PlanSignedAgent(const Prepared& p, bool fixedTime, time_t stampTime, FileEntry* entry, std::string* bytes,
                     std::vector<PlannedRecord>* plan, std::map<std::string, uint64_t>* extracted,
                     BuildReport* report, std::string* error) {
  const PackageDef& def = p.def;
  const std::string at = (def.signedAgentOrigin.empty() ? def.origin : def.signedAgentOrigin) + ": SignedAgent ";
  auto fail = [&](const std::string& what) {
    *error = at + what;
    return false;
  };
  if (!def.installsAgent) return fail("needs InstallsAgent = 1: only a package that leaves an agent carries one");
  if (def.webStub)
    return fail("cannot be carried by a web stub: its agent is the web stub itself; sign the web stub instead");
  if (plan->empty()) return fail("needs a launch record ([File] with Name = Engine.exe*) to follow");
  const std::string name = def.agentName;
  if (extracted->count(UpperCase(name)))
    return fail("would share the name " + name + " with a [File] record; the signed agent is extracted under it");
  FileFacts facts;
  if (const Error missing = StatFile(def.signedAgent, &facts)) return fail(ErrorText(missing));
  if (const Error unread = ReadWholeFile(def.signedAgent, bytes, pkg::kChunkSize))
    return fail(ErrorText(unread));
  bool isSigned = false;
  const std::string differs = CompareSignedAgent(AgentFileOf(p), *bytes, &isSigned);
  if (!differs.empty())
    return fail(def.signedAgent + " is not the agent this build writes: " + differs + ". Make it anew with `stubpack agent " +
                def.origin + " -o " + def.signedAgent + "` (with this build's -D values and --public-key) and sign it again");
  if (!isSigned)
    report->warnings.push_back(at + def.signedAgent + " carries no code signature; it is packed as it is");
  entry->source = def.signedAgent;
  entry->name = name;
  entry->level = def.signedAgentLevel;
  entry->origin = at + def.signedAgent;
  PlannedRecord r;
  r.file = entry;
  r.length = uint32_t(bytes->size());
  r.header = pkg::MakeRecordHeader(name, DosStampFromTime(fixedTime ? stampTime : facts.mtime));
  r.data = bytes;
  r.firstPartOnly = true;
  plan->insert(plan->begin() + 1, r);
  (*extracted)[UpperCase(name)] += bytes->size();
  report->notes.push_back("the package carries the signed agent " + def.signedAgent + " as " + name);
  return true;
}

bool BuildAgentFile(const PackageDef& given, BuildReport* report, std::string* agent, std::string* error) {
  *report = BuildReport();
  Prepared p;
  if (!Prepare(given, report, &p, error)) return false;
  if (!p.def.installsAgent || p.def.webStub) {
    *error = p.def.webStub ? "a web stub's agent is the web stub itself: sign the web stub, no agent file"
                           : "the package leaves no agent: the manifest needs InstallsAgent = 1 and AgentName";
    return false;
  }
  *agent = AgentFileOf(p);
  return true;
}

bool BuildPackage(const PackageDef& given, BuildReport* report, std::string* error) {
  *report = BuildReport();
  Prepared p;
  if (!Prepare(given, report, &p, error)) return false;
  const PackageDef& def = p.def;
  const std::string& stub = p.stub;
  const std::string& headerBytes = p.headerBytes;

  // ---- the time of every file stamp, when the environment fixes one
  bool fixedTime = false;
  time_t stampTime = 0;
  if (!SourceDateEpoch(&fixedTime, &stampTime, error)) return false;

  // ---- records, space
  std::vector<PlannedRecord> plan;
  std::map<std::string, uint64_t> extracted;  // upper-cased file name -> bytes the stub writes
  if (!PlanRecords(def, fixedTime, stampTime, &plan, &extracted, report, error)) return false;
  FileEntry agentEntry;
  std::string agentBytes;
  if (!def.signedAgent.empty() &&
      !PlanSignedAgent(p, fixedTime, stampTime, &agentEntry, &agentBytes, &plan, &extracted, report, error))
    return false;
  FillSpaceTable(def, extracted, stub.size() + headerBytes.size() + pkg::kTrailerSize, report);

  // ---- write
  uint8_t options = 0;
  const pkg::Trailer base = BaseTrailer(def, *report, &options);
  PartSet parts(def, stub, headerBytes, base, options, report);
  if (!parts.Write(plan, error)) return false;

  // The map describes the finished file, so it is made from it before
  // anything is renamed into place.
  OutputFile mapFile;
  if (def.writeMap) {
    pkg::PackageMap map;
    if (!Done(MapOfFile(parts.Last().WorkPath(), &map), error) || !Done(mapFile.Open(MapNameOf(def.output)), error) ||
        !Done(mapFile.Write(pkg::WriteMap(map)), error))
      return false;
    report->mapPath = MapNameOf(def.output);
    report->mapRanges = map.ranges.size();
  }

  if (!parts.Commit(error)) return false;
  if (def.writeMap && !Done(mapFile.Commit(), error)) return false;
  // Files that are stub images keep the stub's permissions (executable).
  struct stat st;
  if (stat(def.stubPath.c_str(), &st) == 0)
    for (const WrittenFile& w : report->files)
      if (w.stubImage) chmod(w.path.c_str(), st.st_mode & 07777);
  const std::string stale = parts.StalePart();
  if (!stale.empty())
    report->warnings.push_back(stale + " is left from an earlier build; this package ends at part " +
                               std::to_string(parts.PartCount()) + " and the stub never reads it");
  return true;
}

}  // namespace stubpack
