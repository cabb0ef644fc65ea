// The web stub as a flow over fakes: where its package comes from, what it
// asks, what it fetches and checks, the box the user sees and the exit code
// of every way it can end, without Windows or a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fakes/debug_capture.h"
#include "../fakes/fake_setup_system.h"
#include "../fakes/recording_host.h"
#include "package/digest.h"
#include "package/layout.h"
#include "package_fixture.h"
#include "setup/flow.h"
#include "util/debug.h"

namespace {

std::string& g_trace = CapturedDebug();

const char kUrl[] = "http://127.0.0.1/web";
const char kFetched[] = "http://127.0.0.1/web/real.exe";
const char kTempCopy[] = "C:\\Temp\\real.exe";
const std::string kKey(128, 'a');

// A package of the product: its download block carries the web token.
std::string ProductPackage(const std::string& token) {
  fixture::Package p;
  p.download = "|u|real.exe|0|" + pkg::EncodeToken(token, 3) + "|1|";
  p.records = {fixture::Record("Engine.exe*", 0x5A8C4C21, "MZengine")};
  return p.Bytes();
}

// One run of a web stub whose package names real.exe at kUrl: the fakes,
// the window, the stub's own package and the request.
struct Scene {
  FakeSetupSystem fake;
  RecordingHost host;
  fixture::Package stub;
  std::string url = kUrl, always = "0", key, pin;
  std::string served = ProductPackage("product-7");
  setup::SetupRequest rq;

  Scene() {
    fake.files.folders.insert(FakeFiles::Key("C:\\Temp\\SETUP_1"));
    stub.trailer.webStub = 1;
    stub.trailer.confirmDownload = 1;
    rq.folder = "C:\\Temp\\SETUP_1";
    rq.originExe = "D:\\Media\\websetup.exe";
  }
  setup::EngineRun Run() {
    stub.download = "|" + url + "|real.exe|" + always + "|" + pkg::EncodeToken("product-7", 5) + "|52428800|" + key +
                    "|" + pin + "|";
    const std::string bytes = stub.Bytes();
    fake.files.Put(rq.originExe, bytes);
    fake.transfers.served[kFetched] = served;
    pkg::MemorySource src(bytes.data(), bytes.size());
    const TGFileInfo own(src);
    return setup::RunWeb(own, rq, fake.system, host);
  }
};

class WebFlowTest : public ::testing::Test {
 protected:
  DebugChannelCapture debug_;
};

TEST_F(WebFlowTest, AsksFetchesChecksInstallsAndDeletesTheFetchedPackage) {
  Scene s;
  s.fake.processes.exitCode = 7;
  bool fetchedAtStart = false;
  s.fake.processes.onStart = [&](const std::string&) { fetchedAtStart = s.fake.files.Has(kTempCopy); };
  const setup::EngineRun run = s.Run();

  EXPECT_EQ(run.exitCode, 7u);
  EXPECT_TRUE(fetchedAtStart);
  EXPECT_FALSE(s.fake.files.Has(kTempCopy));  // deleted after the installation
  EXPECT_EQ(s.fake.files.deleted, (std::vector<std::string>{kTempCopy}));
  ASSERT_EQ(s.fake.boxes.boxes.size(), 1u);
  const FakeBoxes::Box& question = s.fake.boxes.boxes[0];
  EXPECT_EQ(question.kind, sys::BoxKind::YesNo);
  EXPECT_EQ(question.caption, "Confirm");
  EXPECT_NE(question.text.find("<b>INTERNET DOWNLOAD</b>"), std::string::npos);
  EXPECT_NE(question.text.find("Size: 50.0 MB<P>"), std::string::npos);
  EXPECT_EQ(s.fake.transfers.calls,
            (std::vector<std::string>{"connected", "abort off", std::string("download ") + kFetched}));
  ASSERT_EQ(s.fake.transfers.fetches.size(), 1u);
  EXPECT_EQ(s.fake.transfers.fetches[0].destination, kTempCopy);
  EXPECT_TRUE(s.fake.transfers.fetches[0].shown);
  EXPECT_TRUE(s.fake.transfers.fetches[0].askProxy);
  EXPECT_FALSE(s.fake.transfers.fetches[0].mayResume);  // no key: a broken transfer starts over
  EXPECT_EQ(s.fake.transfers.fetches[0].sha256, nullptr);
  EXPECT_EQ(s.host.status, (std::vector<std::string>{"Downloading File...", "Extracting Files..."}));
  // Both bars start over for the extraction after the transfer.
  ASSERT_FALSE(s.host.progress.empty());
  EXPECT_EQ(s.host.progress[0].kind, host::kProgressStart);
  EXPECT_EQ(s.host.progress[0].high, 10);
  const size_t variant = g_trace.find(" ==== web-download variant --- URL=http://127.0.0.1/web File=real.exe");
  const size_t started = g_trace.find(" ==== WinExec(Engine.exe) >>\"C:\\Temp\\SETUP_1\\Engine.exe\"");
  ASSERT_NE(started, std::string::npos) << g_trace;
  EXPECT_LT(variant, started);
}

// A package beside the stub is used where it is: nothing is asked,
// fetched or deleted; with AlwaysDownload it is passed over.
TEST_F(WebFlowTest, APackageBesideTheStubIsUsedUnlessItMustBeFetched) {
  for (const bool always : {false, true}) {
    Scene s;
    s.always = always ? "1" : "0";
    s.fake.files.Put("D:\\Media\\real.exe", ProductPackage("product-7"));
    const setup::EngineRun run = s.Run();
    EXPECT_EQ(run.exitCode, 0u) << always;
    EXPECT_TRUE(s.fake.files.Has("D:\\Media\\real.exe")) << always;
    EXPECT_EQ(s.fake.boxes.boxes.size(), always ? 1u : 0u) << always;
    EXPECT_EQ(s.fake.transfers.fetches.size(), always ? 1u : 0u) << always;
    EXPECT_EQ(g_trace.find(" ==== the package in a folder is used: D:\\Media\\real.exe") != std::string::npos, !always)
        << always;
    g_trace.clear();
  }
}

// Every way the web stub ends before its engine: the exit code and the one
// error box (none where the user chose to end it).
TEST_F(WebFlowTest, EveryEndHasItsExitCodeAndBox) {
  struct Case {
    const char* what;
    void (*arrange)(Scene&);
    unsigned exitCode;
    const char* text;  // the error box's text holds this; nullptr: no error box
  };
  const Case cases[] = {
      {"the download declined", [](Scene& s) { s.fake.boxes.answers = {false}; }, 1602, nullptr},
      {"no connection",
       [](Scene& s) {
         s.fake.transfers.connected = false;
         s.fake.transfers.why = "The computer is offline.";
       },
       1603, "No valid Internet Connection.<p>Can not Download File!<P><P>The computer is offline."},
      {"declined while offline: the connection is what is said",
       [](Scene& s) {
         s.fake.boxes.answers = {false};
         s.fake.transfers.connected = false;
       },
       1603, "No valid Internet Connection.<p>Can not Download File!"},
      {"a server's error page",
       [](Scene& s) {
         s.fake.transfers.status = net::DownloadStatus::ErrorPage;
         s.fake.transfers.error = "404 File Not Found";
       },
       1620, "404 File Not Found"},
      {"a failed download",
       [](Scene& s) {
         s.fake.transfers.status = net::DownloadStatus::Failed;
         s.fake.transfers.error = "real.exe --- Server answered 500";
       },
       1603, "real.exe --- Server answered 500"},
      {"a cancelled download",
       [](Scene& s) {
         s.fake.transfers.status = net::DownloadStatus::Aborted;
         s.fake.transfers.error = "Download cancelled";
       },
       1602, "Download cancelled"},
      {"the window gone before the transfer", [](Scene& s) { s.host.gone = true; }, 1602, nullptr},
      {"another product's package", [](Scene& s) { s.served = ProductPackage("product-8"); }, 1620,
       "Bad Secret Token!"},
      {"a server's error page under the package's name",
       [](Scene& s) { s.served = "<HTML><HEAD><TITLE>Not here</TITLE></HEAD></HTML>"; }, 1620,
       "404 File Not Found"},
      {"not the pinned package",
       [](Scene& s) { s.pin = pkg::DigestText(FakeDigestOf("another file")); }, 1620,
       "real.exe does not match the package this setup was published with."},
      {"a bad signature",
       [](Scene& s) {
         s.key = kKey;
         s.fake.verifier.check = sig::Check::Mismatch;
       },
       1620,
       "The package is not signed by the publisher.<P><P>real.exe: the signature does not match (the file was "
       "changed, or another key signed it)."},
      {"an unusable key", [](Scene& s) { s.key = "abc"; }, 1620, "The web stub's public key is not usable."},
      {"a package missing from its folder", [](Scene& s) { s.url = "\\\\server\\share"; }, 1620,
       "\\\\server\\share\\real.exe<P><P>File not Found!"},
  };
  for (const Case& c : cases) {
    Scene s;
    c.arrange(s);
    const setup::EngineRun run = s.Run();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    EXPECT_TRUE(s.fake.processes.starts.empty()) << c.what;
    EXPECT_FALSE(s.fake.files.Has(kTempCopy)) << c.what;  // nothing fetched is left
    std::vector<FakeBoxes::Box> errors;
    for (const auto& b : s.fake.boxes.boxes)
      if (b.kind == sys::BoxKind::Error) errors.push_back(b);
    if (!c.text) {
      EXPECT_TRUE(errors.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].caption, "Error") << c.what;
    EXPECT_NE(errors[0].text.find(c.text), std::string::npos) << c.what << ": " << errors[0].text;
  }
}

// With the publisher's key the package is hashed as it arrives, hashed
// again through the held file, and the signature fetched beside it is
// checked against that hash; a broken transfer may be continued.
TEST_F(WebFlowTest, ASignedPackageIsCheckedByItsHashAndSignature) {
  Scene s;
  s.key = kKey;
  s.pin = pkg::DigestText(FakeDigestOf(s.served));
  s.fake.transfers.companions[std::string(kFetched) + ".sig"] = "signature";
  const setup::EngineRun run = s.Run();
  EXPECT_EQ(run.exitCode, 0u);
  ASSERT_EQ(s.fake.transfers.fetches.size(), 1u);
  EXPECT_TRUE(s.fake.transfers.fetches[0].mayResume);
  EXPECT_NE(s.fake.transfers.fetches[0].sha256, nullptr);
  ASSERT_EQ(s.fake.verifier.asked.size(), 1u);
  EXPECT_EQ(s.fake.verifier.asked[0].key, kKey);
  EXPECT_EQ(s.fake.verifier.asked[0].digest, FakeDigestOf(s.served));
  EXPECT_EQ(s.fake.verifier.asked[0].signature, "signature");
  EXPECT_NE(g_trace.find(" ==== signature http://127.0.0.1/web/real.exe.sig: signature good"), std::string::npos);
}

// The web stub leaves its agent copy in the setup folder: itself, marked
// as an agent, created new.
TEST_F(WebFlowTest, LeavesItsAgentCopyInTheSetupFolder) {
  Scene s;
  s.rq.agentName = "agent.exe";
  s.Run();
  ASSERT_TRUE(s.fake.files.Has("C:\\Temp\\SETUP_1\\agent.exe"));
  const std::string copy = s.fake.files.Bytes("C:\\Temp\\SETUP_1\\agent.exe");
  const std::string self = s.fake.files.Bytes(s.rq.originExe);
  ASSERT_EQ(copy.size(), self.size());
  EXPECT_EQ(copy[copy.size() - 5], 1);
  EXPECT_EQ(copy.substr(0, copy.size() - 5), self.substr(0, self.size() - 5));
  EXPECT_NE(g_trace.find(" New AU-Agent: C:\\Temp\\SETUP_1\\agent.exe"), std::string::npos);

  // No setup folder: no copy anywhere (the bare name would be the current
  // folder's).
  Scene none;
  none.rq.agentName = "agent.exe";
  none.rq.folder.clear();
  none.Run();
  EXPECT_FALSE(none.fake.files.Has("agent.exe"));
  EXPECT_NE(g_trace.find(" New AU-Agent: no setup folder to write it into"), std::string::npos);
}

}  // namespace
