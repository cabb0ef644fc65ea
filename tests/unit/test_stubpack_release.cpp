// Publishing a release with stubpack: reproducible builds, the map beside a
// package, the web stub's pinned package, the hashes, map and expiry that
// `info` binds into the .info file, and `check-release`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>

#include "commands.h"
#include "hashing.h"
#include "package/map.h"
#include "release.h"
#include "signing.h"
#include "test_stubpack_util.h"
#include "util/ini_text.h"
#include "util/utc_time.h"

using sptest::Builder;
using sptest::CliRun;
using sptest::GetFile;
using sptest::Stubpack;
using sptest::PutFile;
using sptest::TempDir;

namespace {


// Sets (or, with nullptr, unsets) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~EnvVar() { Set(had_ ? old_.c_str() : nullptr); }
  void Set(const char* value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
    tzset();
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

std::string Sha(const std::string& path) {
  pkg::Digest d;
  const Error e = stubpack::Sha256OfFile(path, &d);
  EXPECT_FALSE(e) << ErrorText(e);
  return pkg::DigestText(d);
}

std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::string v;
  return IniText(text).Get(section, key, &v) ? v : "(missing)";
}

// Replaces key's value in a .info text (or removes the line with nullptr).
std::string EditInfo(const std::string& text, const std::string& key, const char* value) {
  const size_t at = text.find("\n" + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + (value ? key + "=" + value + "\r" : std::string()) +
         text.substr(value ? end : end + 1);
}

}  // namespace

// ------------------------------------------------------------- reproducible

TEST(StubpackReproducible, TheSameInputsGiveTheSameBytesOnEveryRunAndZone) {
  EnvVar sde("SOURCE_DATE_EPOCH", nullptr);
  EnvVar tz("TZ", "UTC0");
  TempDir dir;
  Builder b(dir);
  b.def.hasDownload = true;
  b.def.webToken = "web token";
  b.AddFile("a.txt", "alpha alpha alpha");
  b.AddFile("b.bin", sptest::NoiseBytes(9000));
  ASSERT_TRUE(b.Build());
  const std::string first = GetFile(b.def.output);
  ASSERT_TRUE(b.Build());
  EXPECT_EQ(GetFile(b.def.output), first) << "a second run";
  tz.Set("NZST-12");
  ASSERT_TRUE(b.Build());
  EXPECT_EQ(GetFile(b.def.output), first) << "a build machine in another time zone";

  // SOURCE_DATE_EPOCH: the files' own times no longer matter, and every
  // stamp they would give is that time (2020-09-13 12:26:40 UTC), except
  // a stamp the manifest gives.
  sde.Set("1600000000");
  b.def.files[1].hasStamp = true;
  b.def.files[1].stamp = pkg::EncodeDosStamp(2001, 9, 8, 12, 30, 44);
  ASSERT_TRUE(b.Build());
  const std::string pinned = GetFile(b.def.output);
  for (const stubpack::FileEntry& f : b.def.files) sptest::SetMtime(f.source, 1700000000);
  ASSERT_TRUE(b.Build());
  EXPECT_EQ(GetFile(b.def.output), pinned) << "touched files, same package";
  const sptest::PartRead r = sptest::ReadPart(b.def.output);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].header.stamp, pkg::EncodeDosStamp(2020, 9, 13, 12, 26, 40));
  EXPECT_EQ(r.records[1].header.stamp, pkg::EncodeDosStamp(2001, 9, 8, 12, 30, 44));
  EXPECT_EQ(r.records[2].header.stamp, pkg::EncodeDosStamp(2020, 9, 13, 12, 26, 40));

  for (const char* bad : {"soon", "-1", "12.5", "1600000000 "}) {
    SCOPED_TRACE(bad);
    sde.Set(bad);
    std::string error;
    EXPECT_FALSE(b.Build(&error));
    EXPECT_NE(error.find("SOURCE_DATE_EPOCH must be a number of seconds"), std::string::npos) << error;
  }
  sde.Set("");  // empty counts as unset
  EXPECT_TRUE(b.Build());
}

TEST(StubpackReproducible, AChangedFileChangesOnlyItsRecordsAndTheBlocksAroundThem) {
  TempDir dir;
  Builder b(dir);
  b.AddFile("a.bin", sptest::NoiseBytes(7000, 1));
  stubpack::FileEntry& changing = b.AddFile("b.bin", sptest::NoiseBytes(6000 + 3 * 1024 * 1024, 2));
  b.AddFile("c.bin", sptest::NoiseBytes(8000, 3));
  const std::string source = changing.source;
  ASSERT_TRUE(b.Build());
  pkg::PackageMap before, after;
  ASSERT_FALSE(stubpack::MapOfFile(b.def.output, &before));

  std::string bytes = GetFile(source);
  bytes[100] ^= 0x55;
  PutFile(source, bytes);
  sptest::SetMtime(source, 1455174796);
  ASSERT_TRUE(b.Build());
  ASSERT_FALSE(stubpack::MapOfFile(b.def.output, &after));

  ASSERT_EQ(before.ranges.size(), after.ranges.size());
  std::set<size_t> changed;
  for (size_t i = 0; i < before.ranges.size(); ++i) {
    ASSERT_EQ(before.ranges[i].kind, after.ranges[i].kind);
    if (before.ranges[i].sha256 != after.ranges[i].sha256) changed.insert(i);
  }
  // Records: launch, a, b, c (index 3 + 1 + 1 + 1 + 3 header... found by kind).
  std::vector<size_t> records;
  for (size_t i = 0; i < after.ranges.size(); ++i)
    if (after.ranges[i].kind == pkg::RangeKind::Record) records.push_back(i);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(changed.count(records[2])) << "the changed file's record";
  for (size_t i : changed) {
    const pkg::RangeKind k = after.ranges[i].kind;
    EXPECT_TRUE(i == records[2] || k == pkg::RangeKind::Header || k == pkg::RangeKind::Pointer ||
                k == pkg::RangeKind::Trailer)
        << "range " << i << " (" << pkg::RangeKindName(k) << ") changed";
  }
}

// ---------------------------------------------------------------- maps

TEST(StubpackMap, BuildAndTheMapCommandWriteTheMapBesideThePackage) {
  TempDir dir;
  PutFile(dir / "stub.exe", sptest::FakeStub());
  PutFile(dir / "engine.exe", "MZ engine");
  const std::string manifest = "[Package]\nStub = stub.exe\nOutput = out/setup.exe\nMap = ${MAP}\n"
                               "[Config]\nUpdateToken = t\n[File]\nSource = engine.exe\nName = Engine.exe*\n";
  PutFile(dir / "p.ini", manifest);

  CliRun plain = Stubpack({"build", dir / "p.ini", "-DMAP=0"});
  ASSERT_EQ(plain.rc, 0) << plain.err;
  EXPECT_FALSE(pkg::FileExists(dir / "out/setup.exe.map")) << "maps are asked for";

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", dir / "p.ini", "-DMAP=0", "--map"},
        std::vector<std::string>{"build", dir / "p.ini", "-DMAP=1"}}) {
    std::remove((dir / "out/setup.exe.map").c_str());
    CliRun r = Stubpack(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + dir.path() + "/out/setup.exe.map ("), std::string::npos) << r.out;
    pkg::PackageMap m;
    ASSERT_FALSE(stubpack::MapOfFile(dir / "out/setup.exe", &m));
    EXPECT_EQ(GetFile(dir / "out/setup.exe.map"), pkg::WriteMap(m));
  }

  // `stubpack map` gives the same text, into a file or to standard output.
  const std::string built = GetFile(dir / "out/setup.exe.map");
  std::remove((dir / "out/setup.exe.map").c_str());
  CliRun m = Stubpack({"map", dir / "out/setup.exe"});
  ASSERT_EQ(m.rc, 0) << m.err;
  EXPECT_EQ(GetFile(dir / "out/setup.exe.map"), built);
  EXPECT_EQ(Stubpack({"map", dir / "out/setup.exe", "-o", "-"}).out, built);
  CliRun notPackage = Stubpack({"map", dir / "engine.exe"});
  EXPECT_EQ(notPackage.rc, stubpack::kExitFailure);
  EXPECT_NE(notPackage.err.find("not a package"), std::string::npos) << notPackage.err;
  EXPECT_EQ(Stubpack({"map"}).rc, stubpack::kExitUsage);

  // A spanned package is never an update package.
  PutFile(dir / "s.ini", manifest + "[Span]\nPartSize = 100M\n");
  CliRun s = Stubpack({"build", dir / "s.ini", "-DMAP=yes"});
  EXPECT_EQ(s.rc, stubpack::kExitFailure);
  EXPECT_NE(s.err.find("Map = 1 needs a package of one file"), std::string::npos) << s.err;
}

// ------------------------------------------------------------ web stub pin

TEST(StubpackPin, AWebStubPinsTheExactPackageByItsHash) {
  TempDir dir;
  Builder real(dir);
  real.def.output = dir / "real.exe";
  real.def.hasDownload = true;
  real.def.webToken = "web 1";
  ASSERT_TRUE(real.Build());
  const std::string realHash = Sha(dir / "real.exe");

  Builder web(dir);
  web.def.output = dir / "web.exe";
  web.def.files.clear();
  web.def.webStub = true;
  web.def.hasDownload = true;
  web.def.webFileName = "real.exe";
  web.def.webToken = "web 1";
  web.def.webPackage = dir / "real.exe";
  {
    std::string error;
    ASSERT_TRUE(web.Build(&error)) << error;
  }
  EXPECT_TRUE(web.report.warnings.empty()) << web.report.warnings[0];
  TGFileInfo w(dir / "web.exe");
  EXPECT_EQ(w.WebPackageSha256(), realHash);
  EXPECT_EQ(w.WebSizeText(), std::to_string(GetFile(dir / "real.exe").size())) << "the size comes with it";
  CliRun i = Stubpack({"inspect", dir / "web.exe"});
  EXPECT_EQ(i.rc, 0) << i.err;
  EXPECT_NE(i.out.find("package SHA-256    " + realHash + " (installs only this exact package)"), std::string::npos)
      << i.out;

  // A package of another web token is refused (this web stub could never
  // install it); so is a file that is no package.
  web.def.webToken = "web 2";
  std::string error;
  EXPECT_FALSE(web.Build(&error));
  EXPECT_NE(error.find("WebToken differs from the web token of"), std::string::npos) << error;
  web.def.webToken = "web 1";
  web.def.webPackage = dir / "stub.exe";
  EXPECT_FALSE(web.Build(&error));
  EXPECT_NE(error.find("[Download] Package: "), std::string::npos) << error;

  // Unpinned: no seventh field; inspect says so.
  web.def.webPackage.clear();
  web.def.webSizeText = "1";
  ASSERT_TRUE(web.Build());
  EXPECT_EQ(TGFileInfo(dir / "web.exe").WebPackageSha256(), "");
  EXPECT_NE(Stubpack({"inspect", dir / "web.exe"}).out.find("package SHA-256    none"), std::string::npos);
  // A pin that is no hash would refuse every package: damage.
  web.def.webPackageSha256 = "not-a-hash";
  ASSERT_TRUE(web.Build());
  CliRun bad = Stubpack({"inspect", dir / "web.exe"});
  EXPECT_EQ(bad.rc, stubpack::kExitFailure);
  EXPECT_NE(bad.err.find("the pinned package SHA-256 is not 64 hex digits"), std::string::npos) << bad.err;
}

TEST(StubpackPin, TheManifestGivesTheHashOrThePackageToHash) {
  TempDir dir;
  PutFile(dir / "stub.exe", sptest::FakeStub());
  const std::string head = "[Package]\nStub = stub.exe\nOutput = web.exe\n[Options]\nWebStub = 1\n"
                           "[Download]\nURL = http://h/p\nFileName = real.exe\nWebToken = w\nSize = 10\n";
  const std::string upper = std::string(32, 'A') + std::string(32, '7');
  PutFile(dir / "a.ini", head + "PackageSHA256 = " + upper + "\n");
  CliRun a = Stubpack({"build", dir / "a.ini"});
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(TGFileInfo(dir / "web.exe").WebPackageSha256(), std::string(32, 'a') + std::string(32, '7'));

  const struct {
    const char* what;
    std::string lines;
    const char* message;
  } bad[] = {
      {"short", "PackageSHA256 = abc\n", "PackageSHA256 must be 64 hex digits"},
      {"not hex", "PackageSHA256 = " + std::string(64, 'g') + "\n", "PackageSHA256 must be 64 hex digits"},
      {"both", "PackageSHA256 = " + upper + "\nPackage = real.exe\n", "not both"},
      {"missing package", "Package = real.exe\n", "[Download] Package: "},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    PutFile(dir / "b.ini", head + c.lines);
    CliRun r = Stubpack({"build", dir / "b.ini"});
    EXPECT_EQ(r.rc, stubpack::kExitFailure);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// -------------------------------------------------------------------- info

TEST(StubpackInfo, BindsTheHashesTheMapAndTheExpiry) {
  TempDir dir;
  Builder b(dir);
  b.def.writeMap = true;
  ASSERT_TRUE(b.Build());
  const std::string pkgPath = b.def.output, mapPath = b.def.output + ".map";

  const int64_t before = int64_t(std::time(nullptr));
  CliRun r = Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u", "--expires-in", "30"});
  const int64_t after = int64_t(std::time(nullptr));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(IniValue(r.out, "NewSetup", "SHA256OfUpdateFile"), Sha(pkgPath));
  EXPECT_EQ(IniValue(r.out, "NewSetup", "SHA256OfUpdateMap"), Sha(mapPath));
  int64_t expires = 0;
  ASSERT_TRUE(ParseUtcTimestamp(IniValue(r.out, "General", "Expires"), &expires)) << r.out;
  EXPECT_GE(expires, before + 30 * 86400);
  EXPECT_LE(expires, after + 30 * 86400);

  // A template from the last release: its map's hash goes when there is no
  // map now, its expiry is checked.
  PutFile(dir / "last.info", "[NewSetup]\r\nSHA256OfUpdateMap=" + std::string(64, 'e') +
                                 "\r\n[General]\r\nExpires=2001-01-01T00:00:00Z\r\n");
  r = Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u", "--no-map", "--template", dir / "last.info"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(IniValue(r.out, "NewSetup", "SHA256OfUpdateMap"), "(missing)");
  EXPECT_NE(r.err.find("warning: [General] Expires=2001-01-01T00:00:00Z of the template lies in the past"),
            std::string::npos)
      << r.err;
  r = Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u", "--template", dir / "last.info", "--expires-in", "7"});
  EXPECT_EQ(r.err, "");
  PutFile(dir / "odd.info", "[General]\r\nExpires=31.01.2027\r\n");
  r = Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u", "--template", dir / "odd.info"});
  EXPECT_EQ(r.rc, stubpack::kExitFailure);
  EXPECT_NE(r.err.find("is not a UTC time"), std::string::npos) << r.err;

  // A map that does not describe the package is refused, whether found
  // beside it (the package rebuilt or code-signed after it) or named.
  PutFile(pkgPath, GetFile(pkgPath) + std::string(16, '\0'));
  r = Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u"});
  EXPECT_EQ(r.rc, stubpack::kExitFailure);
  EXPECT_NE(r.err.find("is not the map of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stubpack map"), std::string::npos) << r.err;
  ASSERT_EQ(Stubpack({"map", pkgPath}).rc, 0);
  EXPECT_EQ(Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u"}).rc, 0);
  PutFile(dir / "other.map", "STUBMAP 1 1 1 " + std::string(64, 'a') + "\n");
  EXPECT_EQ(Stubpack({"info", pkgPath, "--version", "3", "--url", "http://h/u", "--map", dir / "other.map"}).rc, stubpack::kExitFailure);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", pkgPath, "--version", "3", "--url", "http://h/u", "--expires-in", "0"},
        std::vector<std::string>{"info", pkgPath, "--version", "3", "--url", "http://h/u", "--expires-in", "soon"},
        std::vector<std::string>{"info", pkgPath, "--version", "3", "--url", "http://h/u", "--map", mapPath, "--no-map"}}) {
    EXPECT_EQ(Stubpack(args).rc, stubpack::kExitUsage) << args[4];
  }
}

// --sign signs what it wrote and gives a signed description what it should
// carry: its channel and, unless told otherwise, a lifetime.
TEST(StubpackInfo, SignWritesTheChannelAndAnExpiryAndTheSignature) {
  TempDir keys;
  std::string keyText, error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "pub", &keyText, &error)) << error;
  TempDir dir;
  Builder b(dir);
  ASSERT_TRUE(b.Build());
  const std::string pkgPath = b.def.output, out = dir / "P.info";
  PutFile(dir / "dated.info", "[General]\r\nExpires=2099-01-01T00:00:00Z\r\n");
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* channel;  // [General] Channel written; nullptr: none
    int64_t days;         // the expiry written, days from now; 0: none, -1: the template's
  } cases[] = {
      {"signed", {"--sign", keys / "pub.key"}, "", 30},
      {"signed for a channel", {"--sign", keys / "pub.key", "--channel", "Beta"}, "beta", 30},
      {"signed with its own lifetime", {"--sign", keys / "pub.key", "--expires-in", "7"}, "", 7},
      {"signed to never expire", {"--sign", keys / "pub.key", "--no-expiry"}, "", 0},
      {"signed, the template's expiry", {"--sign", keys / "pub.key", "--template", dir / "dated.info"}, "", -1},
      {"not signed", {"--channel", "beta"}, "beta", 0},
      {"as before", {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(out.c_str());
    std::remove((out + ".sig").c_str());
    std::vector<std::string> args = {"info", pkgPath, "--version", "3", "--url", "http://h/u", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const int64_t now = int64_t(std::time(nullptr));
    const CliRun r = Stubpack(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string text = GetFile(out);
    EXPECT_EQ(IniValue(text, "General", "Channel"), c.channel ? c.channel : "(missing)");
    const std::string expires = IniValue(text, "General", "Expires");
    int64_t at = 0;
    if (c.days > 0) {
      ASSERT_TRUE(ParseUtcTimestamp(expires, &at)) << text;
      EXPECT_NEAR(double(at - now), double(c.days * 86400), 60.0);
    } else {
      EXPECT_EQ(expires, c.days < 0 ? "2099-01-01T00:00:00Z" : "(missing)");
    }
    const bool signedOut = !c.options.empty() && c.options[0] == "--sign";
    EXPECT_EQ(Stubpack({"verify-signature", out, "--key", keyText}).rc, signedOut ? 0 : stubpack::kExitFailure);
  }
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--sign", keys / "pub.key"},  // no -o: nothing to sign
        std::vector<std::string>{"-o", out, "--no-expiry", "--expires-in", "3"},
        std::vector<std::string>{"-o", out, "--channel", "be-ta"}}) {
    std::vector<std::string> args = {"info", pkgPath, "--version", "3", "--url", "http://h/u"};
    args.insert(args.end(), wrong.begin(), wrong.end());
    EXPECT_EQ(Stubpack(args).rc, stubpack::kExitUsage) << wrong.back();
  }
}

// ----------------------------------------------------------- check-release

namespace {

// A signed release in dir/rel: setup.exe with its map, P.info, signatures.
struct Release {
  explicit Release(const TempDir& d, const std::string& keyBase) : dir(d), key(keyBase) {
    rel = dir / "rel";
    Builder b(dir);
    b.def.output = rel + "/setup.exe";
    b.def.writeMap = true;
    EXPECT_TRUE(b.Build());
    CliRun i = Stubpack({"info", rel + "/setup.exe", "--version", "2", "--url", "http://h/u", "--expires-in", "30",
                         "--channel", "", "-o", rel + "/P.info"});
    EXPECT_EQ(i.rc, 0) << i.err;
    Sign("setup.exe");
    Sign("P.info");
  }
  void Sign(const std::string& name, const std::string& with = "") {
    CliRun s = Stubpack({"sign", rel + "/" + name, "--key", (with.empty() ? key : with) + ".key"});
    EXPECT_EQ(s.rc, 0) << s.err;
  }
  // Rewrites P.info through `edit` and signs it again.
  void EditInfo(const std::function<std::string(const std::string&)>& edit) {
    PutFile(rel + "/P.info", edit(GetFile(rel + "/P.info")));
    Sign("P.info");
  }
  CliRun Check() { return Stubpack({"check-release", "--public-key", key + ".pub", rel}); }

  const TempDir& dir;
  std::string key, rel;
};

std::set<std::string> FailedRows(const std::string& keyText, const std::string& target) {
  stubpack::ReleaseReport report;
  std::string error;
  EXPECT_TRUE(stubpack::CheckRelease(keyText, target, int64_t(std::time(nullptr)), &report, &error)) << error;
  std::set<std::string> failed;
  for (const stubpack::ReleaseRow& r : report.rows)
    if (r.failed) failed.insert(r.file + " " + r.check);
  return failed;
}

}  // namespace

TEST(StubpackCheckRelease, ASoundReleasePassesEveryCheck) {
  TempDir keys;
  std::string keyText, error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "pub", &keyText, &error)) << error;
  TempDir dir;
  Release r(dir, keys / "pub");
  CliRun c = r.Check();
  ASSERT_EQ(c.rc, 0) << c.out << c.err;
  for (const std::string& row : std::vector<std::string>{"FILE           CHECK      RESULT  DETAIL\n", "P.info         signature  ok      good (P.info.sig)\n",
        "P.info         expiry     ok      expires ", "P.info         version    ok      VersionNew=2\n",
        "setup.exe      present    ok      beside P.info\n", "setup.exe      size       ok      ",
        "setup.exe      sha256     ok      " + Sha(r.rel + "/setup.exe") + "\n",
        "setup.exe      signature  ok      good (setup.exe.sig)\n", "setup.exe      package    ok      a package\n",
        "setup.exe.map  map        ok      7 ranges, SHA-256 as bound\n", "P.info         channel    ok      for the default channel\n"})
    EXPECT_NE(c.out.find(row), std::string::npos) << row << "\n" << c.out;
  EXPECT_NE(c.out.find("Verdict: the release is sound"), std::string::npos) << c.out;
  // The .info file itself may be named, and its folder holds one.
  EXPECT_EQ(Stubpack({"check-release", "--public-key", keyText, r.rel + "/P.info"}).rc, 0);

  // An inform release.
  PutFile(r.rel + "/news.inform", "Inform|x|||Hello");
  ASSERT_EQ(Stubpack({"info", "--inform", r.rel + "/news.inform", "--version", "3", "--url", "http://h/u", "-o",
                      r.rel + "/P.info"})
                .rc,
            0);
  r.Sign("P.info");
  r.Sign("news.inform");
  EXPECT_EQ(FailedRows(keyText, r.rel), std::set<std::string>{});
  PutFile(r.rel + "/news.inform", "Inform|x|||Hellp");
  EXPECT_EQ(FailedRows(keyText, r.rel), (std::set<std::string>{"news.inform sha256", "news.inform signature"}));
}

// One row of check-release on the release folder: "ok ", "warn " or "FAIL "
// and its detail; "none" when the report has no such row.
std::string CheckRow(const std::string& keyText, const std::string& rel, const std::string& check) {
  stubpack::ReleaseReport report;
  std::string why;
  EXPECT_TRUE(stubpack::CheckRelease(keyText, rel, int64_t(std::time(nullptr)), &report, &why)) << why;
  for (const stubpack::ReleaseRow& x : report.rows)
    if (x.check == check) return std::string(x.failed ? "FAIL " : x.warning ? "warn " : "ok ") + x.detail;
  return "none";
}

TEST(StubpackCheckRelease, TheRolloutAndTheDaysLeftAreSaid) {
  TempDir keys;
  std::string keyText, error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "pub", &keyText, &error)) << error;
  TempDir dir;
  Release r(dir, keys / "pub");
  const auto row = [&](const std::string& check) { return CheckRow(keyText, r.rel, check); };
  // Signed for 30 days a moment ago: 30 days, not 29.
  EXPECT_NE(row("expiry").find("(in 30 days)"), std::string::npos) << row("expiry");
  EXPECT_EQ(row("rollout"), "none");
  const struct {
    const char* percent;
    const char* starts;
  } cases[] = {
      {"0", "warn RolloutPercent=0: no installation is offered this release yet"},
      {"10", "ok offered to 10 % of the installations"},
      {"150", "FAIL RolloutPercent=150 is no percentage from 0 to 100"},
  };
  for (const auto& c : cases) {
    r.EditInfo([&](const std::string& t) {
      if (t.find("\nRolloutPercent=") != std::string::npos) return EditInfo(t, "RolloutPercent", c.percent);
      const size_t section = t.find("[NewSetup]");
      const size_t line = t.find('\n', section) + 1;
      return t.substr(0, line) + "RolloutPercent=" + c.percent + "\r\n" + t.substr(line);
    });
    EXPECT_EQ(row("rollout").rfind(c.starts, 0), 0u) << row("rollout");
  }
}

TEST(StubpackCheckRelease, ARecallIsSaidAndOnlyASignedDescriptionPassesWithIt) {
  TempDir keys;
  std::string keyText, error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "pub", &keyText, &error)) << error;
  TempDir dir;
  Release r(dir, keys / "pub");
  const auto row = [&](const std::string& check) { return CheckRow(keyText, r.rel, check); };
  EXPECT_EQ(row("recall"), "none");
  // info --recall writes it (release 3 recalls 2); signed, it passes and names the version.
  CliRun i = Stubpack({"info", r.rel + "/setup.exe", "--version", "3", "--url", "http://h/u", "--recall", "2",
                       "--expires-in", "30", "-o", r.rel + "/P.info"});
  ASSERT_EQ(i.rc, 0) << i.err;
  r.Sign("P.info");
  EXPECT_EQ(row("recall").rfind("ok recalls version 2 (signed", 0), 0u) << row("recall");
  // A description that recalls the version it offers: said.
  r.EditInfo([](const std::string& t) { return EditInfo(t, "Recall", "3"); });
  EXPECT_EQ(row("recall").rfind("warn Recall=3 recalls VersionNew=3", 0), 0u) << row("recall");
  // Changed after signing: no agent with the key recalls anything.
  PutFile(r.rel + "/P.info", EditInfo(GetFile(r.rel + "/P.info"), "Recall", "2"));
  EXPECT_EQ(row("recall").rfind("FAIL Recall=2: the description is not signed", 0), 0u) << row("recall");
  EXPECT_EQ(Stubpack({"info", r.rel + "/setup.exe", "--version", "3", "--url", "http://h/u", "--recall", "2,x"}).rc,
            stubpack::kExitUsage);
}

TEST(StubpackCheckRelease, EachWayAReleaseCanFailIsFoundAndNamed) {
  TempDir keys;
  std::string keyText, otherText, error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "pub", &keyText, &error)) << error;
  ASSERT_TRUE(stubpack::NewKeyPair(keys / "other", &otherText, &error)) << error;
  using Set = std::set<std::string>;
  const struct {
    const char* what;
    std::function<void(Release&)> fault;
    Set failed;
  } cases[] = {
      {"the .info unsigned", [](Release& r) { std::remove((r.rel + "/P.info.sig").c_str()); }, Set{"P.info signature"}},
      {"the .info signed by another key", [&](Release& r) { r.Sign("P.info", keys / "other"); },
       Set{"P.info signature"}},
      {"the .info changed after signing",
       [](Release& r) { PutFile(r.rel + "/P.info", GetFile(r.rel + "/P.info") + "\r\n"); }, Set{"P.info signature"}},
      {"a package one byte longer, size and all",
       [](Release& r) { PutFile(r.rel + "/setup.exe", GetFile(r.rel + "/setup.exe") + "x"); },
       Set{"setup.exe size", "setup.exe sha256", "setup.exe signature", "setup.exe.map map"}},
      {"an older signed package under the current name",
       [](Release& r) {
         Builder old(r.dir);
         old.def.output = r.rel + "/setup.exe";
         old.AddFile("old.txt", "the last release");
         EXPECT_TRUE(old.Build());
         r.Sign("setup.exe");
       },
       Set{"setup.exe size", "setup.exe sha256", "setup.exe.map map"}},
      {"the .info without the package's hash",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "SHA256OfUpdateFile", nullptr); }); },
       Set{"setup.exe sha256"}},
      {"a hash that is no hash",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "SHA256OfUpdateFile", "abc"); }); },
       Set{"setup.exe sha256"}},
      {"an expired .info",
       [](Release& r) {
         r.EditInfo([](const std::string& t) { return EditInfo(t, "Expires", "2001-01-01T00:00:00Z"); });
       },
       Set{"P.info expiry"}},
      {"an expiry of another form",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "Expires", "2099-01-01"); }); },
       Set{"P.info expiry"}},
      {"the package's signature missing", [](Release& r) { std::remove((r.rel + "/setup.exe.sig").c_str()); },
       Set{"setup.exe signature"}},
      {"the package missing", [](Release& r) { std::remove((r.rel + "/setup.exe").c_str()); },
       Set{"setup.exe present"}},
      {"a size that is not the file's",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "SizeOfUpdateFile", "12"); }); },
       Set{"setup.exe size"}},
      {"the map changed after binding",
       [](Release& r) { PutFile(r.rel + "/setup.exe.map", GetFile(r.rel + "/setup.exe.map") + "\n"); },
       Set{"setup.exe.map map"}},
      {"a map bound but not there", [](Release& r) { std::remove((r.rel + "/setup.exe.map").c_str()); },
       Set{"setup.exe.map map"}},
      {"a map of another file, bound",
       [](Release& r) {
         const std::string other = "STUBMAP 1 5 1 " + std::string(64, 'a') + "\n0 5 " + std::string(64, 'a') +
                                   " trailer\n";
         PutFile(r.rel + "/setup.exe.map", other);
         r.EditInfo([&](const std::string& t) {
           return EditInfo(t, "SHA256OfUpdateMap", Sha(r.rel + "/setup.exe.map").c_str());
         });
       },
       Set{"setup.exe.map map"}},
      {"a name that is no plain file name",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "NameOfUpdateFile", "x/CON"); }); },
       Set{"P.info names"}},
      {"no version",
       [](Release& r) { r.EditInfo([](const std::string& t) { return EditInfo(t, "VersionNew", "0"); }); },
       Set{"P.info version"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Release r(dir, keys / "pub");
    ASSERT_EQ(FailedRows(keyText, r.rel), Set{});
    c.fault(r);
    EXPECT_EQ(FailedRows(keyText, r.rel), c.failed);
    // Every failing row says what mends it: a command to run, or the file
    // to put in place.
    stubpack::ReleaseReport report;
    std::string error;
    ASSERT_TRUE(stubpack::CheckRelease(keyText, r.rel, int64_t(std::time(nullptr)), &report, &error));
    for (const stubpack::ReleaseRow& row : report.rows) {
      if (!row.failed) continue;
      EXPECT_TRUE(row.detail.find("(stubpack ") != std::string::npos || row.detail.find("(put ") != std::string::npos)
          << row.file << " " << row.check << ": " << row.detail;
    }
    CliRun run = r.Check();
    EXPECT_EQ(run.rc, stubpack::kExitFailure);
    EXPECT_NE(run.out.find("checks FAILED: do not publish this release"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("an agent with the key would refuse this release"), std::string::npos) << run.err;
  }

  // The channel a signed description names must be the one whose agents
  // fetch it by its name (the package's InfoFile is Product.info).
  const struct {
    const char* name;     // the description's file name
    const char* channel;  // its [General] Channel; nullptr: none
    const char* result;   // the channel row
  } channels[] = {
      {"Product.info", "", "ok"},           {"Product.beta.info", "beta", "ok"},
      {"Product.info", "beta", "FAIL"},     {"Product.beta.info", "", "FAIL"},
      {"Product.beta.info", nullptr, "FAIL"}, {"Product.info", nullptr, "warn"},
      {"Product.info", "be-ta", "FAIL"},
  };
  for (const auto& c : channels) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.channel ? c.channel : "(none)"));
    TempDir dir;
    Release r(dir, keys / "pub");
    r.EditInfo([&](const std::string& t) { return EditInfo(t, "Channel", c.channel); });
    std::rename((r.rel + "/P.info").c_str(), (r.rel + "/" + c.name).c_str());
    std::rename((r.rel + "/P.info.sig").c_str(), (r.rel + "/" + c.name + ".sig").c_str());
    stubpack::ReleaseReport report;
    std::string error;
    ASSERT_TRUE(stubpack::CheckRelease(keyText, r.rel, int64_t(std::time(nullptr)), &report, &error)) << error;
    std::string result = "no row";
    for (const stubpack::ReleaseRow& row : report.rows)
      if (row.check == "channel") result = row.failed ? "FAIL" : row.warning ? "warn" : "ok";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(r.Check().rc, std::string(c.result) == "FAIL" ? stubpack::kExitFailure : 0);
  }

  // Another key refuses every signature.
  TempDir dir;
  Release r(dir, keys / "pub");
  EXPECT_EQ(FailedRows(otherText, r.rel), (Set{"P.info signature", "setup.exe signature"}));

  // Nothing to check, or a wrong command line.
  PutFile(r.rel + "/Q.info", "[General]\r\n");
  CliRun two = r.Check();
  EXPECT_EQ(two.rc, stubpack::kExitFailure);
  EXPECT_NE(two.err.find("holds 2 .info files"), std::string::npos) << two.err;
  EXPECT_EQ(Stubpack({"check-release", "--public-key", keyText, dir / "nothing"}).rc, stubpack::kExitFailure);
  EXPECT_EQ(Stubpack({"check-release", r.rel}).rc, stubpack::kExitUsage);
  EXPECT_EQ(Stubpack({"check-release", "--public-key", dir / "missing.pub", r.rel}).rc, stubpack::kExitFailure);
}
