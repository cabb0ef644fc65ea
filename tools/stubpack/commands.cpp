#include "commands.h"

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <random>

#include "fsutil.h"
#include "hashing.h"
#include "inspect.h"
#include "manifest.h"
#include "package/digest.h"
#include "package/layout.h"
#include "package/map.h"
#include "package/signature.h"
#include "release.h"
#include "signing.h"
#include "update/rules.h"
#include "update/texts.h"
#include "util/ini_text.h"
#include "util/scramble.h"
#include "util/text.h"
#include "util/utc_time.h"
#include "writer.h"

namespace stubpack {

namespace {

constexpr uint64_t kMaxTextFile = 64u << 20;  // inform files are small texts

struct Io {
  std::string* out;
  std::string* err;
  void Error(const std::string& what) { *err += "stubpack: " + what + "\n"; }
  void Warning(const std::string& what) { *err += "stubpack: warning: " + what + "\n"; }
  int Usage(const std::string& what) {
    Error(what + " (see stubpack --help)");
    return kExitUsage;
  }
};

std::string Num(uint64_t v) { return ThousandsText(std::to_string(v)); }

bool IsHelp(const std::string& a) { return a == "-h" || a == "--help" || a == "help"; }

// The command line of build and agent: a manifest, -D definitions,
// --public-key, and build's --map or agent's -o.
struct ManifestArgs {
  std::string manifest, publicKey, output;
  bool writeMap = false;
  Definitions defs;
};

bool ParseManifestArgs(const std::vector<std::string>& args, const std::string& cmd, ManifestArgs* m, Io& io,
                       int* rc) {
  auto usage = [&](const std::string& what) {
    *rc = io.Usage(what);
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string def;
    if (a == "--map" && cmd == "build") {
      m->writeMap = true;
      continue;
    } else if ((a == "-o" || a == "--output") && cmd == "agent") {
      if (i + 1 >= args.size()) return usage("agent: -o needs a file name");
      m->output = args[++i];
      continue;
    } else if (a == "-D" || a == "--define") {
      if (i + 1 >= args.size()) return usage(a + " needs NAME=VALUE");
      def = args[++i];
    } else if (a.compare(0, 2, "-D") == 0) {
      def = a.substr(2);
    } else if (a == "--public-key") {
      if (i + 1 >= args.size()) return usage("--public-key needs a key file (or its 128 hex digits)");
      m->publicKey = args[++i];
      continue;
    } else if (!a.empty() && a[0] == '-') {
      return usage(cmd + ": unknown option " + a);
    } else if (m->manifest.empty()) {
      m->manifest = a;
      continue;
    } else {
      return usage(cmd + " takes one manifest, found a second: " + a);
    }
    size_t eq = def.find('=');
    std::string name = def.substr(0, eq);
    bool good = eq != std::string::npos && !name.empty();
    for (char c : name)
      good = good && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!good) return usage("-D needs NAME=VALUE (NAME of letters, digits and _), not \"" + def + "\"");
    m->defs[name] = def.substr(eq + 1);
  }
  if (m->manifest.empty())
    return usage(cmd == "build" ? "build needs a manifest: stubpack build MANIFEST [-D NAME=VALUE]..."
                                : "agent needs a manifest: stubpack agent MANIFEST [-D NAME=VALUE]... -o AGENT.exe");
  if (cmd == "agent" && m->output.empty())
    return usage("agent needs -o AGENT.exe: the file to write (and then sign)");
  return true;
}

// Reads the manifest and applies --public-key; false when it failed (and
// said why).
bool LoadManifest(const ManifestArgs& m, PackageDef* def, Io& io) {
  std::string error;
  const bool parsed = ParseManifest(m.manifest, m.defs, def, &error);
  for (const std::string& w : def->warnings) io.Warning(w);
  if (!parsed) {
    io.Error(error);
    return false;
  }
  // The key of the command line signs whatever the manifest leaves open:
  // the agent's releases and, for a web stub, its package. It is read here,
  // so that a message about it names the option, not the manifest.
  if (!m.publicKey.empty()) {
    std::string keyText;
    if (!ReadPublicKey(m.publicKey, &keyText, &error)) {
      io.Error("--public-key " + m.publicKey + ": " + error);
      return false;
    }
    if (def->publicKey.empty()) def->publicKey = keyText;
    if (def->hasDownload && def->webPublicKey.empty()) def->webPublicKey = keyText;
  }
  return true;
}

// Writes the agent file a package's build would leave, for the publisher to
// sign and name in [Config] SignedAgent.
int Agent(const std::vector<std::string>& args, Io& io) {
  ManifestArgs m;
  int rc = 0;
  if (!ParseManifestArgs(args, "agent", &m, io, &rc)) return rc;
  PackageDef def;
  if (!LoadManifest(m, &def, io)) return kExitFailure;
  // The agent file is what the build takes; a stale one named there must
  // not stop it from being made anew.
  def.signedAgent.clear();
  BuildReport report;
  std::string agent, error;
  const bool ok = BuildAgentFile(def, &report, &agent, &error);
  for (const std::string& w : report.warnings) io.Warning(w);
  if (!ok) {
    io.Error(m.manifest + ": " + error);
    return kExitFailure;
  }
  struct stat stubStat, outStat;
  const bool haveStub = stat(def.stubPath.c_str(), &stubStat) == 0;
  if (haveStub && stat(m.output.c_str(), &outStat) == 0 && stubStat.st_dev == outStat.st_dev &&
      stubStat.st_ino == outStat.st_ino) {
    io.Error("-o names the stub itself (" + m.output + ")");
    return kExitFailure;
  }
  OutputFile out;
  if (const Error failed = out.Open(m.output)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  if (const Error failed = out.Write(agent)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  if (const Error failed = out.Commit()) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  // An executable, as the stub is.
  if (haveStub) chmod(m.output.c_str(), stubStat.st_mode & 07777);
  *io.out += "wrote " + m.output + " (" + Num(agent.size()) + " bytes): the agent " + def.agentName +
             "; sign it, then name it in [Config] SignedAgent\n";
  return kExitOk;
}

int Build(const std::vector<std::string>& args, Io& io) {
  ManifestArgs m;
  int rc = 0;
  if (!ParseManifestArgs(args, "build", &m, io, &rc)) return rc;
  const std::string& manifest = m.manifest;
  const bool writeMap = m.writeMap;
  PackageDef def;
  std::string error;
  if (!LoadManifest(m, &def, io)) return kExitFailure;
  if (writeMap) def.writeMap = true;
  BuildReport report;
  bool ok = BuildPackage(def, &report, &error);
  for (const std::string& w : report.warnings) io.Warning(w);
  for (const std::string& n : report.notes) *io.out += n + "\n";
  if (!ok) {
    io.Error(manifest + ": " + error);
    return kExitFailure;
  }
  for (const WrittenFile& w : report.files) {
    std::string sum = w.checksum == pkg::kChecksumOff ? "checksum off (1234)" : "checksum " + std::to_string(w.checksum);
    *io.out += "wrote " + w.path + " (" + Num(w.size) + " bytes, " + Num(w.records) + " record" +
               (w.records == 1 ? "" : "s") + ", " + sum + (w.continues ? ", continues" : "") + ")\n";
  }
  if (!report.mapPath.empty())
    *io.out += "wrote " + report.mapPath + " (" + Num(report.mapRanges) + " ranges)\n";
  *io.out += "space needed: " + Num(report.space[0]) + " bytes (" + Num(report.space[4]) + " on 4 KiB clusters)\n";
  return kExitOk;
}

// Writes the map of a finished package (after code signing, say) beside it.
int Map(const std::vector<std::string>& args, Io& io) {
  std::string package, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) return io.Usage("map: -o needs a file name");
      output = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return io.Usage("map: unknown option " + a);
    } else if (package.empty()) {
      package = a;
    } else {
      return io.Usage("map takes one package, found a second: " + a);
    }
  }
  if (package.empty()) return io.Usage("map needs the package: stubpack map PACKAGE [-o OUT]");
  pkg::PackageMap map;
  if (const Error failed = MapOfFile(package, &map)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  const std::string text = pkg::WriteMap(map);
  if (output == "-") {
    *io.out += text;
    return kExitOk;
  }
  if (output.empty()) output = MapNameOf(package);
  if (const Error failed = WriteWholeFile(output, text)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  *io.out += "wrote " + output + " (" + Num(map.ranges.size()) + " ranges over " + Num(map.fileSize) + " bytes)\n";
  return kExitOk;
}

int Inspect(const std::vector<std::string>& args, Io& io) {
  InspectOptions options;
  std::string path;
  bool quiet = false;
  for (const std::string& a : args) {
    if (a == "--single") {
      options.followParts = false;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      return io.Usage("inspect: unknown option " + a);
    } else if (path.empty()) {
      path = a;
    } else {
      return io.Usage("inspect takes one file, found a second: " + a);
    }
  }
  if (path.empty()) return io.Usage("inspect needs a file: stubpack inspect FILE");
  std::string report;
  InspectResult r = InspectPackage(path, options, &report);
  if (!quiet) *io.out += report;
  for (const std::string& w : r.warnings) io.Warning(w);
  if (r.filesInspected == 0) {
    io.Error("cannot open " + path + " (missing, not a regular file, or not readable)");
    return kExitFailure;
  }
  if (!r.Sound()) {
    for (const std::string& p : r.problems) io.Error("damage: " + p);
    io.Error(path + " is damaged (" + std::to_string(r.problems.size()) + " problem" +
             (r.problems.size() == 1 ? "" : "s") + "); rebuild it or fetch an intact copy");
    return kExitFailure;
  }
  *io.out += "Verdict: sound (" + std::to_string(r.filesInspected) + " file" + (r.filesInspected == 1 ? "" : "s") +
             " inspected)\n";
  return kExitOk;
}

uint32_t RandomSeed() {
  std::random_device rd;
  return uint32_t(rd()) | 1u;
}

int Token(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return io.Usage("token needs encode TEXT or decode STORED");
  const std::string& what = args[0];
  if (what == "encode") {
    std::string text;
    bool haveText = false;
    uint32_t seed = 0;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--seed") {
        int64_t v = 0;
        if (i + 1 >= args.size() || !TextToInt64(args[i + 1], &v) || v < 1 || v > int64_t(UINT32_MAX))
          return io.Usage("--seed needs a number from 1 to 4294967295");
        seed = uint32_t(v);
        ++i;
      } else if (!haveText) {
        text = args[i];
        haveText = true;
      } else {
        return io.Usage("token encode takes one TEXT (quote it when it holds spaces)");
      }
    }
    if (!haveText) return io.Usage("token encode needs the plain TEXT");
    *io.out += pkg::EncodeToken(text, seed ? seed : RandomSeed()) + "\n";
    return kExitOk;
  }
  if (what == "decode") {
    if (args.size() != 2) return io.Usage("token decode needs exactly one STORED token");
    bool ok = false;
    std::string plain = pkg::DecodeToken(args[1], &ok);
    if (!ok) {
      io.Error("the token does not decode (it is damaged, or not a stored token)");
      return kExitFailure;
    }
    *io.out += plain + "\n";
    return kExitOk;
  }
  return io.Usage("token: unknown action " + what + " (encode or decode)");
}

// FILE [-o OUT] and the options a text command shares.
struct TextArgs {
  std::string input;
  std::string output;
  std::vector<std::string> rest;
};

bool ParseTextArgs(const std::vector<std::string>& args, const char* command, size_t positional, TextArgs* t,
                   std::vector<std::string>* extraOptions, Io& io, int* rc) {
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) {
        *rc = io.Usage(std::string(command) + ": -o needs a file name");
        return false;
      }
      t->output = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      extraOptions->push_back(a);
      if (a == "--key" && i + 1 < args.size()) extraOptions->push_back(args[++i]);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != positional) {
    *rc = io.Usage(std::string(command) + " needs " + std::to_string(positional) + " argument" +
                   (positional == 1 ? "" : "s") + ", found " + std::to_string(pos.size()));
    return false;
  }
  t->input = pos.back();
  t->rest.assign(pos.begin(), pos.end() - 1);
  return true;
}

int Emit(const std::string& data, const std::string& output, Io& io) {
  if (output.empty() || output == "-") {
    *io.out += data;
    return kExitOk;
  }
  std::string error;
  if (const Error failed = WriteWholeFile(output, data)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  return kExitOk;
}

int Scramble(const std::vector<std::string>& args, bool scramble, Io& io) {
  const char* cmd = scramble ? "scramble" : "unscramble";
  TextArgs t;
  std::vector<std::string> opts;
  int rc = 0;
  if (!ParseTextArgs(args, cmd, 1, &t, &opts, io, &rc)) return rc;
  int key = 0;
  for (size_t i = 0; i < opts.size(); ++i) {
    int64_t v = 0;
    if (scramble && opts[i] == "--key" && i + 1 < opts.size() && TextToInt64(opts[i + 1], &v) && v >= 33 && v <= 122) {
      key = int(v);
      ++i;
    } else {
      return io.Usage(std::string(cmd) + ": unknown option " + opts[i] + (scramble ? " (--key takes 33 to 122)" : ""));
    }
  }
  std::string text, error;
  if (const Error failed = ReadWholeFile(t.input, &text, kMaxTextFile)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  bool marked = text.compare(0, 12, "Scrambled=01") == 0;
  if (scramble && marked) io.Warning(t.input + " is already scrambled; written unchanged");
  if (!scramble && !marked) io.Warning(t.input + " is not scrambled (no Scrambled=01 marker); written unchanged");
  if (scramble && text.empty()) io.Warning(t.input + " is empty; written unchanged");
  std::string result = scramble ? (key ? ScrambleTextWithKey(text, key) : ScrambleText(text, true))
                                : ScrambleText(text, false);
  return Emit(result, t.output, io);
}

int Inform(const std::vector<std::string>& args, Io& io) {
  TextArgs t;
  std::vector<std::string> opts;
  int rc = 0;
  if (!ParseTextArgs(args, "inform", 2, &t, &opts, io, &rc)) return rc;
  bool plain = false;
  for (const std::string& o : opts) {
    if (o == "--plain")
      plain = true;
    else
      return io.Usage("inform: unknown option " + o);
  }
  std::string text, error;
  if (const Error failed = ReadWholeFile(t.input, &text, kMaxTextFile)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  // The agent reads: anything | token | (ignored) | (ignored) | the text.
  std::string body = "Inform|" + StoredToken(t.rest[0], "inform") + "|||" + text;
  // The scrambling key comes from the text, so the same inputs give the
  // same inform file (a published file that changes only when it must).
  uint32_t h = 2166136261u;
  for (unsigned char c : body) h = (h ^ c) * 16777619u;
  return Emit(plain ? body : ScrambleTextWithKey(body, int(33 + h % 90)), t.output, io);
}

// The text with every line ended by CR LF, as the agent's system writes
// INI files: a line ends at LF, and a CR before it is dropped.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const std::string& line : SplitLines(text, LineEnds::kLf)) out += line + "\r\n";
  return out;
}

// The hash of a release file as its .info key holds it.
bool HashKey(const std::string& path, std::string* text, Io& io) {
  pkg::Digest d;
  if (const Error failed = Sha256OfFile(path, &d)) {
    io.Error(ErrorText(failed));
    return false;
  }
  *text = pkg::DigestText(d);
  return true;
}

// The options of `stubpack info`, as given.
struct InfoOptions {
  std::string file, output, templ, url, address, version, stamp, mapPath, expiresIn, rollout, channel, signKey, recall;
  bool inform = false, noMap = false, staged = false, channelGiven = false, noExpiry = false;
};

// The lifetime `info --sign` gives a description that names none: a signed
// description that never expires could be served again for ever.
constexpr int64_t kSignedExpiryDays = 30;

// Reads the options; false after a usage message (its exit code in *code).
bool ParseInfoOptions(const std::vector<std::string>& args, Io& io, InfoOptions* o, int* code) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "-o" || a == "--output") ok = value(&o->output);
    else if (a == "--template") ok = value(&o->templ);
    else if (a == "--url") ok = value(&o->url);
    else if (a == "--address") ok = value(&o->address);
    else if (a == "--version") ok = value(&o->version);
    else if (a == "--stamp") ok = value(&o->stamp);
    else if (a == "--map") ok = value(&o->mapPath);
    else if (a == "--no-map") o->noMap = true;
    else if (a == "--expires-in") ok = value(&o->expiresIn);
    else if (a == "--no-expiry") o->noExpiry = true;
    else if (a == "--channel") ok = o->channelGiven = value(&o->channel);
    else if (a == "--sign") ok = value(&o->signKey);
    else if (a == "--rollout") ok = o->staged = value(&o->rollout);
    else if (a == "--recall") ok = value(&o->recall);
    else if (a == "--inform") o->inform = true;
    else if (!a.empty() && a[0] == '-') return *code = io.Usage("info: unknown option " + a), false;
    else if (o->file.empty()) o->file = a;
    else return *code = io.Usage("info takes one file, found a second: " + a), false;
    if (!ok) return *code = io.Usage("info: " + a + " needs a value"), false;
  }
  return true;
}

// The SHA-256 of the map bound with the package, into *mapHash: the map
// named, else the package's own map when it lies beside it; empty for none.
// A map that does not describe the package (made before the package was
// rebuilt or code-signed) would make every differential update fail: false
// after saying so.
bool BoundMapHash(const InfoOptions& o, Io& io, std::string* mapHash) {
  if (o.inform || o.noMap) return true;
  const bool named = !o.mapPath.empty();
  const std::string mapPath = named ? o.mapPath : MapNameOf(o.file);
  if (!named && !pkg::FileExists(mapPath)) return true;
  std::string mapText, error;
  pkg::PackageMap map;
  Error unsound = ReadWholeFile(mapPath, &mapText, pkg::kMaxMapText);
  if (!unsound) unsound = pkg::ParseMap(mapText, &map);
  if (!unsound) unsound = MapMatchesFile(map, o.file);
  if (unsound) {
    error = ErrorText(unsound);
    io.Error(mapPath + " is not the map of " + o.file + ": " + error + " (make it again: stubpack map " + o.file +
             "; or pass --no-map)");
    return false;
  }
  return HashKey(mapPath, mapHash, io);
}

// The template is what a publisher writes by hand: what the agent would
// misread is said here, before any agent reads it. Answers whether the
// template names the download base itself.
bool CheckInfoTemplate(const IniText& ini, const std::string& templ, Io& io) {
  bool templateUrl = false;
  for (const IniText::Entry& l : ini.Entries()) {
    if (!l.assigned || l.key[0] == ';') continue;  // no key the agent reads, or a comment
    const std::string where = templ + ":" + std::to_string(l.line) + ": ";
    if (l.value.find(" ;") != std::string::npos || l.value.find("\t;") != std::string::npos)
      io.Warning(where + "the value of " + l.key + " holds \" ;\": an .info file has no comments at the end of a "
                 "line, so the agent reads the text from \";\" on as part of the value; put the comment on a line "
                 "of its own");
    if (!update::FindInfoKey(l.section, l.key))
      io.Warning(where + "[" + l.section + "] " + l.key + " is no key of the .info file; the agent never reads it "
                 "(the keys are listed in docs/reference.md)");
    if (SameText(l.section, "NewSetup") && SameText(l.key, "DownloadURL_UPDATE") && !l.value.empty())
      templateUrl = true;
    int64_t p = 0;
    if (SameText(l.section, "NewSetup") && SameText(l.key, "RolloutPercent") && !Trim(l.value).empty() &&
        (!TextToInt64(l.value, &p) || p < 0 || p > 100)) {
      bool malformed = false;
      io.Warning(where + "RolloutPercent=" + l.value + " is no percentage from 0 to 100: the agent reads it as " +
                 std::to_string(update::RolloutPercentOf(l.value, &malformed)));
    }
  }
  return templateUrl;
}

// What the .info file says of the release, as computed from the file.
struct InfoFacts {
  int64_t version = 0, stamp = 0, percent = 100, expiresAt = 0;  // expiresAt 0: not set here
  std::string name, fileHash, mapHash, channel;
  uint64_t size = 0;
};

// Writes the release's keys into the template. Every value is written so
// that the agent reads back exactly it; false, after saying so, when one
// could not be (a line break, blanks at its ends).
bool SetInfoKeys(IniText& ini, const InfoOptions& o, const InfoFacts& f, Io& io) {
  std::string refused;
  auto set = [&](const char* section, const char* key, const std::string& value) {
    if (!ini.Set(section, key, value) && refused.empty()) refused = "[" + std::string(section) + "] " + key;
  };
  if (!o.url.empty()) set("NewSetup", "DownloadURL_UPDATE", o.url);
  set("NewSetup", "VersionNew", std::to_string(f.version));
  set("NewSetup", "Stamp", std::to_string(f.stamp));
  if (o.staged) set("NewSetup", "RolloutPercent", std::to_string(f.percent));
  if (!o.recall.empty()) set("NewSetup", "Recall", o.recall);
  if (o.inform) {
    set("General", "AutoInform", "1");
    set("AutoInform", "NameOfInformFile", f.name);
    set("AutoInform", "SizeOfInformFile", std::to_string(f.size));
    set("AutoInform", "SHA256OfInformFile", f.fileHash);
    if (!o.address.empty()) set("AutoInform", "DownloadURL_INFORM", o.address);
  } else {
    set("General", "AutoInform", "0");
    set("NewSetup", "NameOfUpdateFile", f.name);
    set("NewSetup", "SizeOfUpdateFile", std::to_string(f.size));
    set("NewSetup", "SHA256OfUpdateFile", f.fileHash);
    if (f.mapHash.empty())
      ini.Remove("NewSetup", "SHA256OfUpdateMap");
    else
      set("NewSetup", "SHA256OfUpdateMap", f.mapHash);
  }
  if (f.expiresAt > 0) set("General", "Expires", UtcTimestampText(f.expiresAt));
  // The channel the description is for (empty: the default channel): an
  // agent with the key refuses it for any other, so a signed beta
  // description cannot pass for the default one's.
  if (o.channelGiven || !o.signKey.empty()) set("General", "Channel", f.channel);
  if (refused.empty()) return true;
  io.Error(refused + " cannot hold the value given: the agent would not read it back (a line break, or blanks "
           "at its ends)");
  return false;
}

// The template's own expiry must be a time, and a past one is said.
bool CheckInfoExpiry(const IniText& ini, int64_t now, Io& io) {
  std::string expires;
  int64_t at = 0;
  if (!ini.Get("General", "Expires", &expires) || expires.empty()) return true;
  if (!ParseUtcTimestamp(expires, &at)) {
    io.Error("[General] Expires=" + expires + " of the template is not a UTC time such as 2027-01-31T00:00:00Z "
             "(or give --expires-in DAYS)");
    return false;
  }
  if (at <= now)
    io.Warning("[General] Expires=" + expires + " of the template lies in the past: agents with a key take this "
               "description as expired (give --expires-in DAYS)");
  return true;
}

// Writes the .info file that offers a built update package (or an inform
// file): its name, size and SHA-256 as the agent will find them, the map's
// SHA-256, the version, the stamp and the expiry; everything else comes
// from a template the publisher keeps.
int Info(const std::vector<std::string>& args, Io& io) {
  InfoOptions o;
  int code = 0;
  if (!ParseInfoOptions(args, io, &o, &code)) return code;
  if (o.file.empty()) return io.Usage("info needs the update package (or, with --inform, the inform file)");
  InfoFacts f;
  if (!TextToInt64(o.version, &f.version) || f.version <= 0 || f.version > INT32_MAX)
    return io.Usage("info needs --version N, the new version (1 to 2147483647)");
  int64_t days = 0;
  if (!o.expiresIn.empty() && (!TextToInt64(o.expiresIn, &days) || days < 1 || days > 36500))
    return io.Usage("info: --expires-in takes a number of days from 1 to 36500");
  if (o.noExpiry && !o.expiresIn.empty()) return io.Usage("info: give --expires-in DAYS or --no-expiry, not both");
  if (!o.signKey.empty() && o.output.empty()) return io.Usage("info: --sign needs -o FILE, the file it signs");
  bool validChannel = true;
  if (o.channelGiven) f.channel = update::ChannelOf(o.channel, &validChannel);
  if (!validChannel) return io.Usage("info: --channel takes 1 to 16 letters and digits (\"\" for the default channel)");
  if (o.staged && (!TextToInt64(o.rollout, &f.percent) || f.percent < 0 || f.percent > 100))
    return io.Usage("info: --rollout takes a percentage from 0 to 100");
  for (size_t start = 0; !o.recall.empty();) {
    const size_t comma = o.recall.find(',', start);
    int64_t v = 0;
    const std::string one = o.recall.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!TextToInt64(one, &v) || v <= 0 || one != std::to_string(v))
      return io.Usage("info: --recall takes versions separated by commas (4 or 4,5)");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (o.inform && (o.noMap || !o.mapPath.empty())) return io.Usage("info: an inform file has no map");
  if (o.noMap && !o.mapPath.empty()) return io.Usage("info: give --map FILE or --no-map, not both");
  FileFacts facts;
  std::string error;
  if (const Error failed = StatFile(o.file, &facts)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  f.size = facts.size;
  if (o.stamp.empty()) {
    // A new file is a new release: the package's time (seconds since 1970).
    f.stamp = int64_t(facts.mtime) & INT32_MAX;
  } else if (!TextToInt64(o.stamp, &f.stamp) || f.stamp < INT32_MIN || f.stamp > INT32_MAX) {
    return io.Usage("info: --stamp takes a 32-bit number");
  }
  const size_t slash = o.file.find_last_of("/\\");
  f.name = o.file.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!pkg::IsSafeRecordName(f.name)) {
    io.Error("\"" + f.name + "\" is no plain file name the agent would fetch");
    return kExitFailure;
  }
  if (!o.inform) {
    // The agent installs only a package of its own product: make sure this
    // is one at all.
    std::unique_ptr<pkg::ByteSource> src = pkg::OpenFileSource(o.file);
    pkg::Trailer t;
    if (!src || !pkg::ReadTrailer(*src, &t) || !t.HasMagic()) {
      io.Error(o.file + " holds no package");
      return kExitFailure;
    }
  }
  if (!BoundMapHash(o, io, &f.mapHash) || !HashKey(o.file, &f.fileHash, io)) return kExitFailure;
  std::string text;
  if (const Error failed = o.templ.empty() ? Error() : ReadWholeFile(o.templ, &text, 1 << 20)) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  IniText ini(WithCrLf(text), IniText::Layout::kWhole);
  const bool templateUrl = CheckInfoTemplate(ini, o.templ, io);
  // Without a base the agent fetches nothing: the release would never be
  // offered, and nothing would say why.
  if (o.url.empty() && !templateUrl)
    return io.Usage("info needs --url BASE, the address the agents fetch " +
                    std::string(o.inform ? "the inform file" : "the update package") +
                    " from (or DownloadURL_UPDATE in the template's [NewSetup])");
  const int64_t now = int64_t(std::time(nullptr));
  std::string templateExpiry;
  if (days == 0 && !o.signKey.empty() && !o.noExpiry &&
      !(ini.Get("General", "Expires", &templateExpiry) && !Trim(templateExpiry).empty()))
    days = kSignedExpiryDays;
  if (days > 0) f.expiresAt = now + days * 86400;
  if (!SetInfoKeys(ini, o, f, io) || !CheckInfoExpiry(ini, now, io)) return kExitFailure;
  const int rc = Emit(ini.Text(), o.output, io);
  if (rc != kExitOk || o.signKey.empty()) return rc;
  // Signed as written: the signature goes beside it, as `stubpack sign` puts it.
  sig::Signature signature;
  const std::string sigPath = sig::SignatureNameOf(o.output);
  if (!SignFile(o.output, o.signKey, &signature, &error)) {
    io.Error(error);
    return kExitFailure;
  }
  if (const Error failed = WriteWholeFile(sigPath, sig::SignatureFileText(signature))) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  *io.out += "wrote " + sigPath + "\n";
  return kExitOk;
}

// Checks a release folder as an agent with the key will meet it.
int CheckReleaseCommand(const std::vector<std::string>& args, Io& io) {
  std::string key, target;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--public-key" || a == "--key") {
      if (i + 1 >= args.size()) return io.Usage("check-release: " + a + " needs the public key (a .pub file)");
      key = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return io.Usage("check-release: unknown option " + a);
    } else if (target.empty()) {
      target = a;
    } else {
      return io.Usage("check-release takes one release folder or .info file, found a second: " + a);
    }
  }
  if (key.empty() || target.empty())
    return io.Usage("check-release needs --public-key KEY and a release folder or its .info file");
  std::string keyText, error;
  if (!ReadPublicKey(key, &keyText, &error)) {
    io.Error(key + ": " + error);
    return kExitFailure;
  }
  ReleaseReport report;
  if (!CheckRelease(keyText, target, int64_t(std::time(nullptr)), &report, &error)) {
    io.Error(error);
    return kExitFailure;
  }
  *io.out += "Release " + report.infoPath + "\n" + ReleaseTable(report);
  if (report.Failures() != 0) {
    io.Error(report.infoPath + ": " + std::to_string(report.Failures()) + " check" +
             (report.Failures() == 1 ? "" : "s") + " failed; an agent with the key would refuse this release");
    return kExitFailure;
  }
  return kExitOk;
}

int Key(const std::vector<std::string>& args, Io& io) {
  if (args.size() == 2 && args[0] == "new") {
    std::string keyText, error;
    if (!NewKeyPair(args[1], &keyText, &error)) {
      io.Error(error);
      return kExitFailure;
    }
    *io.out += "wrote " + args[1] + ".key (the private key: keep it on the build machine, never on a server)\n";
    *io.out += "wrote " + args[1] + ".pub (the public key, for PublicKey= in the manifest)\n";
    *io.out += "public key " + keyText + "\n";
    return kExitOk;
  }
  if (args.size() == 2 && args[0] == "public") {
    std::string keyText, error;
    if (!ReadPublicKey(args[1], &keyText, &error)) {
      io.Error(error);
      return kExitFailure;
    }
    *io.out += keyText + "\n";
    return kExitOk;
  }
  return io.Usage("key needs: new NAME, or public KEYFILE");
}

// The file, the key and the signature file of sign and verify-signature.
struct SignArgs {
  std::string file, key, signature;
};

bool ParseSignArgs(const std::vector<std::string>& args, const char* command, SignArgs* out, Io& io, int* rc) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* into = a == "--key" ? &out->key : (a == "-o" || a == "--output" || a == "--sig") ? &out->signature
                                                                                                 : nullptr;
    if (into) {
      if (i + 1 >= args.size()) {
        *rc = io.Usage(std::string(command) + ": " + a + " needs a value");
        return false;
      }
      *into = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      *rc = io.Usage(std::string(command) + ": unknown option " + a);
      return false;
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      *rc = io.Usage(std::string(command) + " takes one file, found a second: " + a);
      return false;
    }
  }
  if (out->file.empty() || out->key.empty()) {
    *rc = io.Usage(std::string(command) + " needs a FILE and --key KEYFILE");
    return false;
  }
  if (out->signature.empty()) out->signature = sig::SignatureNameOf(out->file);
  return true;
}

int Sign(const std::vector<std::string>& args, Io& io) {
  SignArgs a;
  int rc = 0;
  if (!ParseSignArgs(args, "sign", &a, io, &rc)) return rc;
  sig::Signature signature;
  std::string error;
  if (!SignFile(a.file, a.key, &signature, &error)) {
    io.Error(error);
    return kExitFailure;
  }
  if (const Error failed = WriteWholeFile(a.signature, sig::SignatureFileText(signature))) {
    io.Error(ErrorText(failed));
    return kExitFailure;
  }
  *io.out += "wrote " + a.signature + "\n";
  return kExitOk;
}

int VerifySignature(const std::vector<std::string>& args, Io& io) {
  SignArgs a;
  int rc = 0;
  if (!ParseSignArgs(args, "verify-signature", &a, io, &rc)) return rc;
  std::string keyText, content, error;
  bool ok = ReadPublicKey(a.key, &keyText, &error);
  if (ok) {
    const Error unread = ReadWholeFile(a.signature, &content, sig::kMaxSignatureFile);
    error = ErrorText(unread);
    ok = !unread && CheckFileSignature(a.file, keyText, content, &error);
  }
  if (!ok) {
    io.Error(error);
    return kExitFailure;
  }
  *io.out += a.file + ": signature good (" + a.signature + ")\n";
  return kExitOk;
}

}  // namespace

std::string HelpText() {
  return "stubpack: builds and inspects the packages of the Stub launcher.\n"
         "\n"
         "usage:\n"
         "  stubpack build MANIFEST [-D NAME=VALUE]... [--public-key KEY] [--map]\n"
         "      Writes the package the manifest describes onto a copy of stub.exe (and, for a\n"
         "      spanned package, its part files). ${NAME} in manifest values comes from -D, then\n"
         "      from the environment. Relative paths are relative to the manifest's folder.\n"
         "      --public-key stores the publisher's key wherever the manifest gives none: the\n"
         "      agent and the web stub then accept only files signed with it. --map also\n"
         "      writes OUTPUT.map (as [Package] Map = 1). The same manifest and input files give\n"
         "      the same bytes; SOURCE_DATE_EPOCH, when set, is the time of every file stamp.\n"
         "  stubpack agent MANIFEST [-D NAME=VALUE]... [--public-key KEY] -o AGENT.exe\n"
         "      Writes the agent the package's build leaves beside the product, as a file of its\n"
         "      own to code-sign; name the signed file in [Config] SignedAgent and the package\n"
         "      carries it instead of a copy. Make and sign it again when stub.exe or the\n"
         "      agent's settings change (the build says what differs).\n"
         "  stubpack map PACKAGE [-o OUT]\n"
         "      Writes PACKAGE.map: the package's byte ranges with their SHA-256, from which an\n"
         "      agent holding the previous release fetches only what changed.\n"
         "  stubpack inspect [--single] [-q] FILE\n"
         "      Prints the trailer, space table, header blocks and records of a package file and\n"
         "      verifies it (checksum, every record inflates, safe names, launch record first,\n"
         "      lengths inside the file). Follows a spanned package into its further parts\n"
         "      unless --single is given. -q prints the verdict only.\n"
         "  stubpack token encode TEXT [--seed N]\n"
         "  stubpack token decode STORED\n"
         "      Converts a package token between plain text and its stored form.\n"
         "  stubpack scramble FILE [-o OUT] [--key K]\n"
         "  stubpack unscramble FILE [-o OUT]\n"
         "      Scrambles a text (inform file) behind the marker Scrambled=01, or undoes it.\n"
         "      Without -o the result goes to standard output.\n"
         "  stubpack inform TOKEN TEXTFILE [-o OUT] [--plain]\n"
         "      Makes an inform file: the release token (plain text, stored encoded) and the\n"
         "      text to show, scrambled unless --plain is given.\n"
         "  stubpack info PACKAGE --version N --url BASE [--stamp N] [--template INFO] [-o OUT]\n"
         "                [--expires-in DAYS | --no-expiry] [--map MAPFILE | --no-map] [--rollout PERCENT]\n"
         "                [--channel NAME] [--recall VERSIONS] [--sign KEY.key]\n"
         "  stubpack info --inform INFORMFILE --version N --url BASE [--address URL] ...\n"
         "      Writes the .info file that offers an update package (or an inform file): its\n"
         "      file name, size and SHA-256, the version and a stamp (default: the file's time),\n"
         "      the SHA-256 of PACKAGE.map when it lies beside the package, and with\n"
         "      --expires-in the time the description expires, into the keys of a template\n"
         "      .info file that holds the rest of the release. BASE is where the agents fetch\n"
         "      the file; --url may be left out when the template gives DownloadURL_UPDATE.\n"
         "      --rollout offers the release to that percentage of installations (a staged\n"
         "      rollout); raise it by writing the .info file again with the same --stamp.\n"
         "      --recall 4,5 has installations on those versions go back to the package they\n"
         "      installed before (signed descriptions only, with a key in the package).\n"
         "      --channel writes the channel the description is for ([General] Channel; \"\"\n"
         "      for the default channel). --sign KEY.key signs the written file (-o OUT.sig\n"
         "      beside it), writes Channel= (the default channel unless --channel) and, unless\n"
         "      the template or --expires-in gives one, an expiry 30 days ahead; --no-expiry\n"
         "      signs a description that never expires.\n"
         "  stubpack check-release --public-key KEY RELEASE_FOLDER|INFOFILE\n"
         "      Checks a release before upload as an agent with the key will: the .info's\n"
         "      signature, expiry, channel and recall, and each file it names: present, size, SHA-256,\n"
         "      signature, and the map. Prints a table; exit 1 when any check fails.\n"
         "  stubpack key new NAME\n"
         "      Makes an ECDSA P-256 key pair: NAME.key (private, PEM) and NAME.pub (public).\n"
         "  stubpack key public KEYFILE\n"
         "      Prints the public key of a key file as a package stores it.\n"
         "  stubpack sign FILE --key NAME.key [-o FILE.sig]\n"
         "      Writes the detached signature of a release file (default FILE.sig).\n"
         "  stubpack verify-signature FILE --key KEY [--sig FILE.sig]\n"
         "      Checks a release file against its signature, as the agent will.\n"
         "  stubpack --help | --version\n"
         "\n"
         "exit codes: 0 success (a sound package), 1 failure or damage found, 2 wrong command line.\n"
         "The manifest format is described in docs/stubpack.md.\n";
}

int RunStubpack(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Io io{out, err};
  if (args.empty()) return io.Usage("no command given");
  const std::string& cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (IsHelp(cmd)) {
    *out += HelpText();
    return kExitOk;
  }
  if (cmd == "--version") {
    *out += "stubpack 1.0\n";
    return kExitOk;
  }
  for (const std::string& a : rest) {
    if (a == "-h" || a == "--help") {
      *out += HelpText();
      return kExitOk;
    }
  }
  if (cmd == "build") return Build(rest, io);
  if (cmd == "agent") return Agent(rest, io);
  if (cmd == "inspect") return Inspect(rest, io);
  if (cmd == "token") return Token(rest, io);
  if (cmd == "scramble") return Scramble(rest, true, io);
  if (cmd == "unscramble") return Scramble(rest, false, io);
  if (cmd == "inform") return Inform(rest, io);
  if (cmd == "info") return Info(rest, io);
  if (cmd == "map") return Map(rest, io);
  if (cmd == "check-release") return CheckReleaseCommand(rest, io);
  if (cmd == "key") return Key(rest, io);
  if (cmd == "sign") return Sign(rest, io);
  if (cmd == "verify-signature") return VerifySignature(rest, io);
  return io.Usage("unknown command " + cmd);
}

}  // namespace stubpack
