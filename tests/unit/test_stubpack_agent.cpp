// The agent file a publisher signs (stubpack agent) and the signed agent a
// package carries ([Config] SignedAgent): what the file holds, what it does
// not depend on, and what the build accepts.
#include <gtest/gtest.h>

#include "agentfile.h"
#include "test_stubpack_util.h"

using namespace sptest;

namespace {

// A fake stub with a PE32 optional header (magic 0x10B, 16 data
// directories), so that a security directory can be read and written.
std::string PeStub(char codeByte = 0) {
  std::string s = FakeStub();
  s[256 + 20] = char(0xE0);  // SizeOfOptionalHeader 224
  s[256 + 24] = 0x0B;
  s[256 + 25] = 0x01;
  s[256 + 24 + 92] = 16;
  if (codeByte) s[700] = codeByte;
  return s;
}

constexpr size_t kChecksumAt = 256 + 24 + 64;
constexpr size_t kSecurityAt = 256 + 24 + 96 + 4 * 8;

// What a signing tool does to a file: zeros up to a multiple of 8, a
// certificate table after them, the security directory naming it and a new
// PE checksum.
std::string FakeSign(std::string file, size_t tableSize = 1500) {
  file.resize((file.size() + 7) / 8 * 8, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&file[0]);
  pkg::PutU32(p + kSecurityAt, uint32_t(file.size()));
  pkg::PutU32(p + kSecurityAt + 4, uint32_t(tableSize));
  pkg::PutU32(p + kChecksumAt, 0x0004F00Du);
  return file + NoiseBytes(tableSize, 9);
}

pkg::Trailer TrailerAtEnd(const std::string& bytes) {
  pkg::Trailer t;
  pkg::ParseTrailer(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - pkg::kTrailerSize,
                    pkg::kTrailerSize, &t);
  return t;
}

// A package that installs an agent, over a stub with a PE header.
struct AgentBuilder : Builder {
  explicit AgentBuilder(const TempDir& d) : Builder(d) {
    PutFile(def.stubPath, PeStub());
    def.installsAgent = true;
    def.agentTrace = true;
    AddFile("readme.txt", "hello readme");
  }
  std::string Agent() {
    std::string agent, error;
    stubpack::BuildReport r;
    EXPECT_TRUE(stubpack::BuildAgentFile(def, &r, &agent, &error)) << error;
    return agent;
  }
};

}  // namespace

TEST(StubpackAgent, TheAgentFileIsTheStubsCopyWithItsOwnEndPointerAndFixedRecordFields) {
  TempDir dir;
  AgentBuilder b(dir);
  ASSERT_TRUE(b.Build());
  const std::string agent = b.Agent();

  // The copy the stub makes while it extracts this package.
  const std::string package = GetFile(b.def.output);
  const PartRead read = ReadPart(b.def.output);
  ASSERT_EQ(read.why, "");
  const std::string copy = pkg::BuildAgentCopy(package.substr(0, size_t(read.records[0].offset)), read.trailer);

  ASSERT_EQ(agent.size(), copy.size());
  EXPECT_EQ(agent.substr(0, 248), copy.substr(0, 248));
  EXPECT_EQ(pkg::GetPackageEnd(reinterpret_cast<const uint8_t*>(agent.data()), agent.size()), agent.size());
  EXPECT_EQ(pkg::GetPackageEnd(reinterpret_cast<const uint8_t*>(copy.data()), copy.size()), 0u);
  const size_t trailerAt = agent.size() - pkg::kTrailerSize;
  EXPECT_EQ(agent.substr(256, trailerAt - 256), copy.substr(256, trailerAt - 256));

  // What an agent reads stays; what follows from the records is fixed.
  const pkg::Trailer a = TrailerAtEnd(agent), c = TrailerAtEnd(copy);
  EXPECT_EQ(c.recordCount, 2u);
  EXPECT_EQ(a.recordCount, 0u);
  EXPECT_EQ(a.checksum, pkg::kChecksumOff);
  EXPECT_NE(c.space[0], 0u);
  for (uint32_t v : a.space) EXPECT_EQ(v, 0u);
  EXPECT_EQ(a.options, pkg::kOptAgentTrace);
  EXPECT_EQ(a.options, c.options);
  EXPECT_EQ(a.magic, pkg::kMagic);
  EXPECT_EQ(a.packageStart, c.packageStart);
  EXPECT_EQ(a.headerBlocks, c.headerBlocks);
  EXPECT_EQ(a.format, c.format);
  EXPECT_EQ(a.reserved64, c.reserved64);
  EXPECT_EQ(a.isAgent, 1);
  EXPECT_EQ(a.installsAgent, c.installsAgent);
  EXPECT_EQ(pkg::GetU32(reinterpret_cast<const uint8_t*>(agent.data()) + trailerAt + pkg::kTrLength), pkg::kTrailerSize);

  // Signed, the stub's reader still finds its trailer through the end
  // pointer, in front of the certificate table.
  const std::string signedAgent = FakeSign(agent);
  pkg::MemorySource src(signedAgent.data(), signedAgent.size());
  const TGFileInfo info(src);
  EXPECT_EQ(info.Damage(), "");
  EXPECT_TRUE(info.IsAgent());
  EXPECT_TRUE(info.AgentTraceOn());
  EXPECT_EQ(info.UpdateUrl(), "http://127.0.0.1/updates");
  EXPECT_EQ(info.AgentFileName(), "ProductAgent.exe");
}

TEST(StubpackAgent, TheAgentFileFollowsTheAgentsSettingsAndNotThePackagesRecords) {
  struct Case {
    const char* what;
    void (*change)(AgentBuilder&);
    bool changesAgent;
  };
  const Case cases[] = {
      {"another file", [](AgentBuilder& b) { b.AddFile("more.bin", NoiseBytes(5000)); }, false},
      {"more space", [](AgentBuilder& b) { b.def.extraSpace = 1 << 20; }, false},
      {"spanned into two parts",
       [](AgentBuilder& b) {
         b.AddFile("more.bin", NoiseBytes(5000));
         b.def.partSize = 1024 + 300 + 4000;
       },
       false},
      {"a signed agent named", [](AgentBuilder& b) { b.def.signedAgent = b.dir / "signed.exe"; }, false},
      {"agent trace off", [](AgentBuilder& b) { b.def.agentTrace = false; }, true},
      {"another update URL", [](AgentBuilder& b) { b.def.updateUrl = "http://127.0.0.1/other"; }, true},
      {"another title", [](AgentBuilder& b) { b.def.languages[0].entries[0].second = "Product 2"; }, true},
      {"another stub", [](AgentBuilder& b) { PutFile(b.def.stubPath, PeStub('x')); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    AgentBuilder plain(dir);
    const std::string before = plain.Agent();
    AgentBuilder b(dir);
    c.change(b);
    if (b.def.partSize) {
      // The spanned build really splits, so its first part "continues".
      ASSERT_TRUE(b.Build());
      ASSERT_GE(b.report.files.size(), 2u);
      EXPECT_TRUE(b.report.files[0].continues);
    }
    EXPECT_EQ(b.Agent() != before, c.changesAgent);
  }
}

TEST(StubpackAgent, TheBuildTakesOnlyTheAgentItWouldWriteAndSaysWhatDiffers) {
  TempDir dir;
  AgentBuilder good(dir);
  const std::string agent = good.Agent();
  AgentBuilder otherStub(dir);
  PutFile(otherStub.def.stubPath, PeStub('x'));
  const std::string fromOtherStub = otherStub.Agent();
  PutFile(otherStub.def.stubPath, PeStub());
  AgentBuilder otherConfig(dir);
  otherConfig.def.updateUrl = "http://127.0.0.1/other";
  const std::string withOtherConfig = otherConfig.Agent();
  const std::string signedAgent = FakeSign(agent);

  struct Case {
    const char* what;
    std::string file;
    const char* error;  // nullptr: the build takes it
  };
  const Case cases[] = {
      {"matching, signed", signedAgent, nullptr},
      {"matching, unsigned", agent, nullptr},
      {"from another stub", FakeSign(fromOtherStub), "its stub image differs at offset 700"},
      {"with another configuration", FakeSign(withOtherConfig), "its [Config] UpdateURL differs"},
      {"not a PE", "MZ but nothing more, a text file", "it is not a Windows executable"},
      {"truncated, signed", signedAgent.substr(0, signedAgent.size() - 100), "the file is truncated"},
      {"truncated, unsigned", agent.substr(0, agent.size() - 100), "the file is truncated"},
      {"bytes after it", agent + "junk", "that are no certificate table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    AgentBuilder b(out);
    b.def.signedAgent = out / "Signed Agent.exe";
    PutFile(b.def.signedAgent, c.file);
    std::string error;
    const bool built = b.Build(&error);
    if (c.error) {
      EXPECT_FALSE(built);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("Make it anew with `stubpack agent "), std::string::npos) << error;
      EXPECT_NE(error.find("sign it again"), std::string::npos) << error;
      EXPECT_FALSE(pkg::FileExists(b.def.output));
      continue;
    }
    ASSERT_TRUE(built) << error;
    const bool warned = !b.report.warnings.empty() &&
                        b.report.warnings.back().find("carries no code signature") != std::string::npos;
    EXPECT_EQ(warned, c.file == agent);
    // The record right after the launch record, byte for byte, and the mark.
    const PartRead read = ReadPart(b.def.output);
    ASSERT_EQ(read.why, "");
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[1].header.name, "ProductAgent.exe");
    EXPECT_EQ(read.records[1].data, c.file);
    EXPECT_EQ(read.trailer.options, pkg::kOptAgentTrace | pkg::kOptSignedAgent);
    EXPECT_EQ(read.trailer.recordCount, 3u);
    // The agent the package would write is still the file it carries.
    EXPECT_EQ(b.Agent(), agent);
  }
}

TEST(StubpackAgent, TheSpaceTableCountsTheSignedAgentInsteadOfTheCopy) {
  TempDir dir;
  AgentBuilder b(dir);
  ASSERT_TRUE(b.Build());
  const uint32_t withCopy = b.report.space[0];
  const std::string signedAgent = FakeSign(b.Agent(), 4000);
  b.def.signedAgent = dir / "signed.exe";
  PutFile(b.def.signedAgent, signedAgent);
  ASSERT_TRUE(b.Build());
  EXPECT_EQ(b.report.space[0], withCopy - b.Agent().size() + signedAgent.size());
}

TEST(StubpackAgent, ASignedAgentIsRefusedWhereNoPackageCouldCarryIt) {
  struct Case {
    const char* what;
    void (*change)(AgentBuilder&);
    const char* error;
  };
  const Case cases[] = {
      {"no agent installed", [](AgentBuilder& b) { b.def.installsAgent = false; }, "needs InstallsAgent = 1"},
      {"a file of the agent's name", [](AgentBuilder& b) { b.AddFile("PRODUCTAGENT.EXE", "x"); },
       "would share the name ProductAgent.exe"},
      {"spanned, too large for the first part", [](AgentBuilder& b) { b.def.partSize = 1024 + 400; },
       "does not fit into the first part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    AgentBuilder b(dir);
    const std::string agent = FakeSign(b.Agent());
    c.change(b);
    b.def.signedAgent = dir / "signed.exe";
    PutFile(b.def.signedAgent, agent);
    std::string error;
    EXPECT_FALSE(b.Build(&error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(StubpackAgent, TheCommandLineWritesTheAgentBuildsWithItAndInspectShowsIt) {
  TempDir dir;
  PutFile(dir / "stub.exe", PeStub());
  PutFile(dir / "engine.bin", "engine");
  PutFile(dir / "m.ini",
          "[Package]\nStub = stub.exe\nOutput = setup.exe\n[Options]\nInstallsAgent = 1\n"
          "[Config]\nUpdateURL = ${URL}\nInfoFile = P.info\nAgentName = P.exe\nUpdateToken = t\n"
          "SignedAgent = signed/P.exe\n[File]\nSource = engine.bin\nName = Engine.exe*\n");
  const std::string manifest = dir / "m.ini";

  CliRun none = Stubpack({"agent", manifest, "-D", "URL=http://127.0.0.1/u"});
  EXPECT_EQ(none.rc, stubpack::kExitUsage);
  EXPECT_NE(none.err.find("agent needs -o"), std::string::npos) << none.err;

  CliRun made = Stubpack({"agent", manifest, "-D", "URL=http://127.0.0.1/u", "-o", dir / "P.exe"});
  ASSERT_EQ(made.rc, stubpack::kExitOk) << made.err;
  EXPECT_NE(made.out.find("wrote " + (dir / "P.exe")), std::string::npos) << made.out;
  std::filesystem::create_directory(dir / "signed");
  PutFile(dir / "signed/P.exe", FakeSign(GetFile(dir / "P.exe"), 2464));

  CliRun built = Stubpack({"build", manifest, "-D", "URL=http://127.0.0.1/u"});
  ASSERT_EQ(built.rc, stubpack::kExitOk) << built.err;
  EXPECT_NE(built.out.find("carries the signed agent"), std::string::npos) << built.out;
  CliRun shown = Stubpack({"inspect", dir / "setup.exe"});
  EXPECT_EQ(shown.rc, stubpack::kExitOk) << shown.err;
  EXPECT_NE(shown.out.find("signed-agent"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Signed agent: record 2, P.exe ("), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("code-signed (certificate table of 2,464 bytes)"), std::string::npos) << shown.out;

  // Another -D value changes the agent: the build refuses the signed one
  // and names the command that makes it anew.
  CliRun stale = Stubpack({"build", manifest, "-D", "URL=http://127.0.0.1/v"});
  EXPECT_EQ(stale.rc, stubpack::kExitFailure);
  EXPECT_NE(stale.err.find("m.ini:11: SignedAgent " + (dir / "signed/P.exe") +
                           " is not the agent this build writes: its [Config] UpdateURL differs. Make it anew with "
                           "`stubpack agent " + manifest + " -o " + (dir / "signed/P.exe") + "`"),
            std::string::npos)
      << stale.err;

  // An agent of a package that leaves none cannot be made.
  PutFile(dir / "plain.ini", "[Package]\nStub = stub.exe\nOutput = plain.exe\n[File]\nSource = engine.bin\n"
                             "Name = Engine.exe*\n");
  CliRun noAgent = Stubpack({"agent", dir / "plain.ini", "-o", dir / "A.exe"});
  EXPECT_EQ(noAgent.rc, stubpack::kExitFailure);
  EXPECT_NE(noAgent.err.find("InstallsAgent = 1"), std::string::npos) << noAgent.err;
  EXPECT_FALSE(pkg::FileExists(dir / "A.exe"));
}
