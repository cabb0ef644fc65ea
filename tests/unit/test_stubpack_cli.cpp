// The stubpack command line, driven through RunStubpack as main() drives it.
#include <gtest/gtest.h>

#include "commands.h"
#include "hashing.h"
#include "test_stubpack_util.h"
#include "util/scramble.h"

using sptest::CliRun;
using sptest::GetFile;
using sptest::Stubpack;
using sptest::PutFile;
using sptest::TempDir;

namespace {


// A manifest in dir over a fake stub, with ${NAME} references left to -D.
void WriteProduct(const TempDir& dir) {
  PutFile(dir / "stub.exe", sptest::FakeStub());
  PutFile(dir / "engine.exe", "MZ engine");
  PutFile(dir / "readme.txt", "read me");
  PutFile(dir / "product.ini",
          "[Package]\n"
          "Stub = stub.exe\n"
          "Output = ${OUT}/setup.exe\n"
          "[Options]\nInstallsAgent = 1\n"
          "[Config]\nUpdateURL = http://127.0.0.1/updates\nInfoFile = P.info\nAgentName = PA.exe\n"
          "UpdateToken = ${TOKEN}\n"
          "[Language English]\ns0 = P Setup\n"
          "[File]\nSource = engine.exe\nName = Engine.exe*\n"
          "[File]\nSource = readme.txt\n");
}

}  // namespace

TEST(StubpackCli, UsageMistakesExitWithTwoAndSayWhatToDo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"build"},
      {"build", "a.ini", "b.ini"},
      {"build", "a.ini", "-D"},
      {"build", "a.ini", "-D", "=x"},
      {"build", "a.ini", "--fast"},
      {"inspect"},
      {"inspect", "--deep", "x"},
      {"token"},
      {"token", "encode"},
      {"token", "decode"},
      {"token", "rot13", "x"},
      {"token", "encode", "x", "--seed", "zero"},
      {"scramble"},
      {"scramble", "a", "-o"},
      {"scramble", "a", "--key", "5"},
      {"inform", "token-only"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    CliRun r = Stubpack(args);
    EXPECT_EQ(r.rc, stubpack::kExitUsage);
    EXPECT_EQ(r.err.rfind("stubpack: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
  CliRun help = Stubpack({"--help"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_NE(help.out.find("stubpack build MANIFEST"), std::string::npos);
  EXPECT_EQ(Stubpack({"inspect", "--help"}).rc, 0);
}

TEST(StubpackCli, BuildThenInspectAPackage) {
  TempDir dir;
  WriteProduct(dir);
  CliRun b = Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=tok-1"});
  ASSERT_EQ(b.rc, 0) << b.err;
  EXPECT_NE(b.out.find("wrote " + dir.path() + "/setup.exe"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("2 records"), std::string::npos) << b.out;
  TGFileInfo info(dir / "setup.exe");
  EXPECT_EQ(info.UpdateToken(true), "tok-1");
  EXPECT_TRUE(info.InstallsAgent());

  CliRun i = Stubpack({"inspect", dir / "setup.exe"});
  EXPECT_EQ(i.rc, 0) << i.err;
  EXPECT_NE(i.out.find("Verdict: sound"), std::string::npos);
  EXPECT_NE(i.out.find("readme.txt"), std::string::npos);
  CliRun q = Stubpack({"inspect", "-q", dir / "setup.exe"});
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.out.find("Trailer"), std::string::npos);

  // Damage: a flipped byte in the last record.
  std::string bytes = GetFile(dir / "setup.exe");
  bytes[bytes.size() - 80] ^= 0x40;
  PutFile(dir / "bad.exe", bytes);
  CliRun d = Stubpack({"inspect", dir / "bad.exe"});
  EXPECT_EQ(d.rc, stubpack::kExitFailure);
  EXPECT_NE(d.err.find("stubpack: damage: "), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("is damaged"), std::string::npos) << d.err;

  CliRun missing = Stubpack({"inspect", dir / "nothing.exe"});
  EXPECT_EQ(missing.rc, stubpack::kExitFailure);

  // An undefined name fails the build with the line and the remedy.
  CliRun u = Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path()});
  EXPECT_EQ(u.rc, stubpack::kExitFailure);
  EXPECT_NE(u.err.find("product.ini:10: ${TOKEN} is not defined: pass -D TOKEN=VALUE"), std::string::npos) << u.err;
}

TEST(StubpackCli, TokensEncodeAndDecode) {
  CliRun e = Stubpack({"token", "encode", "My Product 2.0"});
  ASSERT_EQ(e.rc, 0);
  std::string stored = e.out.substr(0, e.out.size() - 1);
  CliRun d = Stubpack({"token", "decode", stored});
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.out, "My Product 2.0\n");
  EXPECT_EQ(Stubpack({"token", "encode", "x", "--seed", "7"}).out, Stubpack({"token", "encode", "x", "--seed", "7"}).out);
  EXPECT_NE(Stubpack({"token", "encode", "x", "--seed", "7"}).out, Stubpack({"token", "encode", "x", "--seed", "8"}).out);
  for (const char* bad : {"", "abc", "hello world", "zzzzzzzzzz"}) {
    SCOPED_TRACE(bad);
    CliRun r = Stubpack({"token", "decode", bad});
    EXPECT_EQ(r.rc, stubpack::kExitFailure);
    EXPECT_NE(r.err.find("does not decode"), std::string::npos);
  }
}

TEST(StubpackCli, ScrambleAndUnscrambleFiles) {
  TempDir dir;
  std::string text = "Inform|x|||{\\rtf1 New version 2.0 is out!}\r\n";
  PutFile(dir / "plain.txt", text);
  CliRun s = Stubpack({"scramble", dir / "plain.txt", "-o", dir / "s.txt"});
  ASSERT_EQ(s.rc, 0) << s.err;
  std::string scrambled = GetFile(dir / "s.txt");
  EXPECT_EQ(scrambled.rfind("Scrambled=01", 0), 0u);
  EXPECT_EQ(ScrambleText(scrambled, false), text);
  CliRun u = Stubpack({"unscramble", dir / "s.txt"});
  EXPECT_EQ(u.rc, 0);
  EXPECT_EQ(u.out, text);  // to standard output without -o
  CliRun k = Stubpack({"scramble", dir / "plain.txt", "--key", "65"});
  EXPECT_EQ(k.out, ScrambleTextWithKey(text, 65));

  CliRun again = Stubpack({"scramble", dir / "s.txt"});
  EXPECT_EQ(again.out, scrambled);
  EXPECT_NE(again.err.find("already scrambled"), std::string::npos);
  CliRun notScrambled = Stubpack({"unscramble", dir / "plain.txt"});
  EXPECT_EQ(notScrambled.out, text);
  EXPECT_NE(notScrambled.err.find("not scrambled"), std::string::npos);
  EXPECT_EQ(Stubpack({"scramble", dir / "none.txt"}).rc, stubpack::kExitFailure);
}

TEST(StubpackCli, InformFilesCarryTheProductsToken) {
  TempDir dir;
  sptest::Builder b(dir);
  b.def.updateToken = "release-token";
  ASSERT_TRUE(b.Build());
  TGFileInfo agent(b.def.output);
  PutFile(dir / "text.rtf", "{\\rtf1 Version 3 is here}");
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain);
    std::vector<std::string> args = {"inform", "release-token", dir / "text.rtf", "-o", dir / "p.inform"};
    if (plain) args.push_back("--plain");
    CliRun r = Stubpack(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string file = GetFile(dir / "p.inform");
    EXPECT_EQ(file.rfind("Scrambled=01", 0) == 0, !plain);
    ASSERT_EQ(Stubpack(args).rc, 0);
    EXPECT_EQ(GetFile(dir / "p.inform"), file) << "the same inputs, the same inform file";
    EXPECT_TRUE(agent.InformTokenMatches(dir / "p.inform"));
    std::string token, rest;
    ASSERT_TRUE(pkg::SplitTokenText(file, &token, &rest));
    EXPECT_EQ(rest, "{\\rtf1 Version 3 is here}");
  }
  ASSERT_EQ(Stubpack({"inform", "another-product", dir / "text.rtf", "-o", dir / "o.inform"}).rc, 0);
  EXPECT_FALSE(agent.InformTokenMatches(dir / "o.inform"));
}

TEST(StubpackCli, InfoFilesOfferABuiltPackageWithItsSizeIntoATemplate) {
  TempDir dir;
  WriteProduct(dir);
  ASSERT_EQ(Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=t"}).rc, 0);
  PutFile(dir / "template.info",
          "; the release\r\n[NewSetup]\r\nRequestConfirmationBeforeDownload=1\r\nSizeOfUpdateFile=1\r\n\r\n"
          "[Other]\r\nKeep=me\r\n");
  CliRun r = Stubpack({"info", dir / "setup.exe", "--version", "7", "--stamp", "42", "--url", "http://h/u",
                       "--template", dir / "template.info", "-o", dir / "P.info"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string info = GetFile(dir / "P.info");
  const std::string size = std::to_string(GetFile(dir / "setup.exe").size());
  pkg::Digest hash;
  ASSERT_FALSE(stubpack::Sha256OfFile(dir / "setup.exe", &hash));
  EXPECT_EQ(info,
            "; the release\r\n[NewSetup]\r\nRequestConfirmationBeforeDownload=1\r\nSizeOfUpdateFile=" + size +
                "\r\nDownloadURL_UPDATE=http://h/u\r\nVersionNew=7\r\nStamp=42\r\nNameOfUpdateFile=setup.exe\r\n"
                "SHA256OfUpdateFile=" + pkg::DigestText(hash) + "\r\n\r\n"
                "[Other]\r\nKeep=me\r\n\r\n[General]\r\nAutoInform=0\r\n");

  // An inform: its own section, and the address of the button.
  PutFile(dir / "news.inform", "Inform|x|||Hello");
  r = Stubpack({"info", "--inform", dir / "news.inform", "--version", "8", "--address", "http://h/buy", "--url",
                "http://h/u"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("[General]\r\nAutoInform=1\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NameOfInformFile=news.inform\r\nSizeOfInformFile=16\r\n"
                       "SHA256OfInformFile=955acf0167c92238f49c734c8c7f1806e7a1d4066b520d8332736ac5a028a916\r\n"
                       "DownloadURL_INFORM=http://h/buy\r\n"),
            std::string::npos)
      << r.out;

  // What the agent could never install is refused.
  PutFile(dir / "notes.txt", "not a package");
  EXPECT_EQ(Stubpack({"info", dir / "notes.txt", "--version", "2"}).rc, stubpack::kExitFailure);
  EXPECT_EQ(Stubpack({"info", dir / "setup.exe"}).rc, stubpack::kExitUsage) << "no version";
  EXPECT_EQ(Stubpack({"info", dir / "setup.exe", "--version", "0"}).rc, stubpack::kExitUsage);
}

// What a pasted example or a half-configured agent would break is said at
// build time; the build itself goes on.
TEST(StubpackCli, BuildWarnsAboutPastedCommentsAndAnAgentWithoutItsConfiguration) {
  struct Case {
    const char* config;   // the [Config] lines
    const char* options;  // the [Options] lines
    const char* warning;  // expected on standard error; nullptr for no warning at all
    int rc = 0;
  };
  const Case cases[] = {
      {"UpdateURL = http://h/u\nInfoFile = P.info\nAgentName = PA.exe\nUpdateToken = tok\n", "InstallsAgent = 1\n",
       nullptr},
      {"UpdateURL = http://h/u\nInfoFile = P.info   ; the local file is P.original\nAgentName = PA.exe\n"
       "UpdateToken = tok\n",
       "InstallsAgent = 1\n", "package.ini:8: the value of InfoFile holds \" ;\""},
      {"UpdateURL = http://h/u\nInfoFile = P.info\nAgentName = PA.exe\nUpdateToken = tok\n",
       "InstallsAgent = 1\t; leave an agent\n", "package.ini:5: the value of InstallsAgent holds", 1},
      {"AgentName = PA.exe\n", "InstallsAgent = 1\n",
       "InstallsAgent = 1, but [Config] gives no UpdateURL, InfoFile, UpdateToken"},
      {"AgentName = PA.exe\nUpdateURL = http://h/u\nInfoFile = P.info\n", "InstallsAgent = 1\n",
       "gives no UpdateToken: the agent this package leaves never installs an update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TempDir dir;
    PutFile(dir / "stub.exe", sptest::FakeStub());
    PutFile(dir / "engine.exe", "MZ engine");
    PutFile(dir / "package.ini", std::string("[Package]\nStub = stub.exe\nOutput = setup.exe\n[Options]\n") + c.options +
                                     "[Config]\n" + c.config + "[Language English]\ns0 = P\n[File]\n" +
                                     "Source = engine.exe\nName = Engine.exe*\n");
    CliRun r = Stubpack({"build", dir / "package.ini"});
    // A comment after a number or a flag makes it no number or flag: the
    // warning then says why the value is refused.
    EXPECT_EQ(r.rc, c.rc) << r.err;
    if (c.warning) {
      EXPECT_NE(r.err.find(std::string("stubpack: warning: ")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A web stub's agent copy is the web stub itself: with [Download] Package it
// runs with the real package's configuration, unless the manifest gives its
// own; a package with another web token is refused at build time.
TEST(StubpackCli, WebStubTakesItsAgentsConfigurationFromTheRealPackage) {
  TempDir dir;
  PutFile(dir / "stub.exe", sptest::FakeStub());
  PutFile(dir / "engine.exe", "MZ engine");
  ASSERT_EQ(Stubpack({"key", "new", dir / "publisher"}).rc, 0);
  PutFile(dir / "real.ini",
          "[Package]\nStub = stub.exe\nOutput = real.exe\n[Options]\nAgentTrace = 1\n"
          "[Config]\nUpdateURL = https://updates.example.com/p\nInfoFile = P.info\nAgentName = PAgent.exe\n"
          "UpdateToken = p-update\nPublicKey = publisher.pub\n"
          "[Download]\nWebToken = p-web\n[Language English]\ns0 = P\n[File]\nSource = engine.exe\nName = Engine.exe*\n");
  ASSERT_EQ(Stubpack({"build", dir / "real.ini"}).rc, 0);
  const TGFileInfo real(dir / "real.exe");

  auto web = [&](const std::string& config, const std::string& download) {
    PutFile(dir / "web.ini", "[Package]\nStub = stub.exe\nOutput = web.exe\n[Options]\nWebStub = 1\nInstallsAgent = 1\n"
                             "[Config]\n" + config + "[Download]\nURL = http://h/dl\nFileName = real.exe\n" + download +
                             "[Language English]\ns0 = P\n");
    return Stubpack({"build", dir / "web.ini"});
  };

  CliRun r = web("", "Package = real.exe\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "") << "nothing left to warn about";
  EXPECT_NE(r.out.find("takes UpdateURL, InfoFile, AgentName, UpdateToken, PublicKey, AgentTrace from " +
                       dir.path() + "/real.exe"),
            std::string::npos)
      << r.out;
  TGFileInfo w(dir / "web.exe");
  EXPECT_EQ(w.UpdateUrl(), "https://updates.example.com/p");
  EXPECT_EQ(w.InfoFileName(), "P.info");
  EXPECT_EQ(w.AgentFileName(), "PAgent.exe");
  EXPECT_EQ(w.UpdateToken(true), "p-update");
  EXPECT_EQ(w.Config().publicKey, real.Config().publicKey);
  EXPECT_EQ(w.Config().publicKey.size(), 128u);
  EXPECT_TRUE(w.AgentTraceOn());
  EXPECT_EQ(w.WebSizeText(), std::to_string(GetFile(dir / "real.exe").size()));
  EXPECT_TRUE(w.SameWebToken(real)) << "the web token comes from the package too";

  // What the manifest gives stays.
  r = web("UpdateURL = http://mirror/p\n", "Package = real.exe\nWebToken = p-web\n[Options]\n");
  EXPECT_EQ(r.rc, stubpack::kExitFailure) << "an [Options] section twice is still a mistake";
  PutFile(dir / "web.ini", "[Package]\nStub = stub.exe\nOutput = web.exe\n[Options]\nWebStub = 1\nInstallsAgent = 1\n"
                           "AgentTrace = 0\n[Config]\nUpdateURL = http://mirror/p\n[Download]\nURL = http://h/dl\n"
                           "FileName = real.exe\nPackage = real.exe\nWebToken = p-web\n[Language English]\ns0 = P\n");
  r = Stubpack({"build", dir / "web.ini"});
  ASSERT_EQ(r.rc, 0) << r.err;
  w = TGFileInfo(dir / "web.exe");
  EXPECT_EQ(w.UpdateUrl(), "http://mirror/p");
  EXPECT_EQ(w.InfoFileName(), "P.info");
  EXPECT_FALSE(w.AgentTraceOn());

  // Mistakes the web stub would only show its users.
  struct Bad {
    const char* download;
    const char* error;
  };
  const Bad bad[] = {
      {"Package = real.exe\nWebToken = another\n", "[Download] WebToken differs from the web token of"},
      {"Package = nothing.exe\n", "[Download] Package: cannot open " },
      {"Package = engine.exe\n", "engine.exe holds no sound package"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.download);
    r = web("", b.download);
    EXPECT_EQ(r.rc, stubpack::kExitFailure);
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
  }
  // Without the package and without a configuration: said, not refused.
  r = web("AgentName = PAgent.exe\n", "WebToken = p-web\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("name the real package with [Download] Package ="), std::string::npos) << r.err;
}

// A message about a key says which file it means and what to do.
TEST(StubpackCli, KeyMistakesNameTheFileAndTheRemedy) {
  TempDir dir;
  WriteProduct(dir);
  ASSERT_EQ(Stubpack({"key", "new", dir / "publisher"}).rc, 0);
  PutFile(dir / "release.exe", "release bytes");

  CliRun r = Stubpack({"sign", dir / "release.exe", "--key", dir / "publisher.pub"});
  EXPECT_EQ(r.rc, stubpack::kExitFailure);
  EXPECT_NE(r.err.find(dir / "publisher.pub is a public key"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Sign with the private key, " + dir / "publisher.key"), std::string::npos) << r.err;
  EXPECT_EQ(Stubpack({"sign", dir / "release.exe", "--key", dir / "publisher.key"}).rc, 0);

  r = Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=t", "--public-key",
                dir / "missing.pub"});
  EXPECT_EQ(r.rc, stubpack::kExitFailure);
  EXPECT_NE(r.err.find("stubpack: --public-key " + dir / "missing.pub" + ": cannot open " + dir / "missing.pub"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("[Config]"), std::string::npos) << r.err;
  r = Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=t", "--public-key",
                dir / "publisher.pub"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(TGFileInfo(dir / "setup.exe").Config().publicKey.size(), 128u);
}

// The .info template is written by hand: a pasted comment, a key the agent
// does not know and a release nobody could fetch are caught here.
TEST(StubpackCli, InfoChecksItsTemplateAndNeedsTheAddress) {
  TempDir dir;
  WriteProduct(dir);
  ASSERT_EQ(Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=t"}).rc, 0);
  PutFile(dir / "t.info", "[NewSetup]\r\nProgramName=Lumen Notes ; shown in the texts\r\nRestartProces=1\r\n");
  CliRun r = Stubpack({"info", dir / "setup.exe", "--version", "2", "--url", "http://h/u", "--template", dir / "t.info"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + dir / "t.info" + ":2: the value of ProgramName holds \" ;\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: " + dir / "t.info" + ":3: [NewSetup] RestartProces is no key of the .info file"),
            std::string::npos)
      << r.err;

  // No address: the agent would fetch nothing.
  r = Stubpack({"info", dir / "setup.exe", "--version", "2"});
  EXPECT_EQ(r.rc, stubpack::kExitUsage);
  EXPECT_NE(r.err.find("info needs --url BASE"), std::string::npos) << r.err;
  PutFile(dir / "news.inform", "Inform|x|||Hello");
  EXPECT_EQ(Stubpack({"info", "--inform", dir / "news.inform", "--version", "3"}).rc, stubpack::kExitUsage);
  // The template may give it instead.
  PutFile(dir / "t.info", "[NewSetup]\r\nDownloadURL_UPDATE=http://h/u\r\n");
  r = Stubpack({"info", dir / "setup.exe", "--version", "2", "--template", dir / "t.info"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("DownloadURL_UPDATE=http://h/u\r\n"), std::string::npos) << r.out;
}

// A staged rollout: --rollout writes the percentage over the template's;
// a template percentage the agent would misread is said.
TEST(StubpackCli, InfoStagesARolloutAndChecksTheTemplatesPercentage) {
  TempDir dir;
  WriteProduct(dir);
  ASSERT_EQ(Stubpack({"build", dir / "product.ini", "-D", "OUT=" + dir.path(), "-DTOKEN=t"}).rc, 0);
  PutFile(dir / "t.info", "[NewSetup]\r\nRolloutPercent=10%\r\n");
  CliRun r = Stubpack({"info", dir / "setup.exe", "--version", "2", "--url", "http://h/u", "--template", dir / "t.info"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + dir / "t.info" +
                       ":2: RolloutPercent=10% is no percentage from 0 to 100: the agent reads it as 0"),
            std::string::npos)
      << r.err;
  r = Stubpack({"info", dir / "setup.exe", "--version", "2", "--url", "http://h/u", "--template", dir / "t.info",
                "--rollout", "25"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("RolloutPercent=25\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("10%"), std::string::npos) << r.out;
  for (const char* bad : {"101", "-1", "ten", ""}) {
    r = Stubpack({"info", dir / "setup.exe", "--version", "2", "--url", "http://h/u", "--rollout", bad});
    EXPECT_EQ(r.rc, stubpack::kExitUsage) << bad;
    EXPECT_NE(r.err.find("--rollout takes a percentage from 0 to 100"), std::string::npos) << r.err;
  }
}
