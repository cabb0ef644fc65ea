// The agent's decisions over given values: times, overrides, when a check
// is due, whether a release may be offered, the texts it shows, test mode
// and the names an .info file may give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "update/rules.h"
#include "util/text.h"

namespace {

using update::OfferFacts;
using update::ShotFacts;

TEST(AgentTimes, SecondsAreTheDateTimeTimes86400AndReadBack) {
  const double t = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  const int64_t s = update::SecondsOf(t);
  EXPECT_EQ(s, int64_t(45356) * 86400 + 14 * 3600 + 7 * 60 + 9);
  EXPECT_EQ(update::SecondsText(s), "05-MAR-2024 14:07:09");
  EXPECT_EQ(update::SecondsOf(t + 0.4 / 86400), s) << "rounded to the nearest second";
  EXPECT_EQ(update::SecondsOf(t + 0.6 / 86400), s + 1);
}

TEST(Transient, ListFormFlagsAndPartialLists) {
  update::TransientSettings t;
  EXPECT_EQ(t.ToList(), "|255|255|255|255|255|255|255|255|");
  EXPECT_TRUE(t.Flag(update::kConfirmDownload, true)) << "not set: the .info file decides";
  EXPECT_FALSE(t.Flag(update::kConfirmDownload, false));
  t.Set(update::kConfirmDownload, 0);
  EXPECT_FALSE(t.Flag(update::kConfirmDownload, true)) << "set to 0: never, whatever the file says";
  t.Set(update::kBackgroundUpdate, 7);
  EXPECT_FALSE(t.Flag(update::kBackgroundUpdate, true)) << "only 1 is true";

  t.Reset();
  // Fields that are missing or no number keep the current value; the low
  // byte of a number is stored.
  t.Apply("|1|0|x|257||");
  EXPECT_EQ(t.ToList(), "|1|0|255|1|255|255|255|255|");
  t.Apply("not a list");
  EXPECT_EQ(t.ToList(), "|1|0|255|1|255|255|255|255|");
  update::TransientSettings copy;
  copy.Apply(t.ToList());
  EXPECT_EQ(copy.ToList(), t.ToList());
  EXPECT_EQ(t.Get(0), update::kNotSet);
  EXPECT_EQ(t.Get(9), update::kNotSet);
}

TEST(ShotTime, IntervalOnceNeverForcedAndTestMode) {
  struct Case {
    const char* what;
    bool probing, forced, test;
    int64_t interval, last, now;
    int status;
  };
  const int64_t kNow = 4000000000;
  const Case cases[] = {
      {"due", true, false, false, 3600, kNow - 3600, kNow, update::kShot},
      {"not yet due", true, false, false, 3600, kNow - 3599, kNow, update::kNoShot},
      {"0: one check, then none", true, false, false, 0, 0, kNow, update::kShotThenStop},
      {"-1: never in the background", true, false, false, -1, 0, kNow, update::kNoShot},
      {"-1 but forced", true, true, false, -1, 0, kNow, update::kShot},
      {"forced though not due", true, true, false, 3600, kNow, kNow, update::kShot},
      {"probing over, not forced", false, false, false, 60, 0, kNow, update::kNoShot},
      {"probing over, forced", false, true, false, 60, kNow, kNow, update::kShot},
      {"test mode: five seconds", true, false, true, 86400, kNow - 5, kNow, update::kShot},
      {"test mode: four seconds", true, false, true, 86400, kNow - 4, kNow, update::kNoShot},
      {"test mode keeps the one-time rule", true, false, true, 0, kNow - 5, kNow, update::kShotThenStop},
      {"a last time far in the future", true, false, false, 3600, INT64_MAX - 10, kNow, update::kNoShot},
      {"an absurd interval does not wrap", true, false, false, INT64_MAX, kNow, kNow, update::kNoShot},
      {"a negative interval", true, false, false, -5, kNow, kNow, update::kShot},
  };
  for (const Case& c : cases) {
    ShotFacts f;
    f.probingEnabled = c.probing;
    f.forcedShot = c.forced;
    f.testMode = c.test;
    f.storedInterval = c.interval;
    f.probeLast = c.last;
    f.now = c.now;
    EXPECT_EQ(update::ShotTimeStatus(f), c.status) << c.what;
  }
}

TEST(Offer, EachReasonInTurn) {
  OfferFacts ok;
  ok.infoOk = true;
  ok.versionOriginal = 4;
  ok.versionNew = 5;
  ok.newStamp = 2;
  ok.originalStamp = 1;
  ok.now = 1000000;
  ASSERT_EQ(update::OfferIndexBeforeSize(ok), 5);

  struct Case {
    const char* what;
    void (*change)(OfferFacts&);
    int index;
  };
  const Case cases[] = {
      {"the .info file did not arrive", [](OfferFacts& f) { f.infoOk = false; }, 0},
      {"no .original file (version 0)", [](OfferFacts& f) { f.versionOriginal = 0; }, 1},
      {"a negative version", [](OfferFacts& f) { f.versionOriginal = -3; }, 1},
      {"same stamp, never re-asked", [](OfferFacts& f) { f.newStamp = f.originalStamp; }, 2},
      {"same stamp, re-ask due",
       [](OfferFacts& f) {
         f.newStamp = f.originalStamp;
         f.reAskInterval = 60;
         f.reAskLast = f.now - 61;
       },
       5},
      {"same stamp, re-ask not due yet",
       [](OfferFacts& f) {
         f.newStamp = f.originalStamp;
         f.reAskInterval = 60;
         f.reAskLast = f.now - 60;
       },
       2},
      {"same stamp, on demand", [](OfferFacts& f) { f.newStamp = f.originalStamp; f.onDemand = true; }, 5},
      {"not newer", [](OfferFacts& f) { f.versionNew = 4; }, 3},
      {"valid for 3 and 4", [](OfferFacts& f) { f.validVersions = "3,4"; }, 5},
      {"\"3, 4\" does not hold 4", [](OfferFacts& f) { f.validVersions = "3, 4"; }, 4},
      {"valid for 44 only", [](OfferFacts& f) { f.validVersions = "44"; }, 4},
      {"rolled back under this stamp, on demand too",
       [](OfferFacts& f) { f.rolledBackVersion = 5; f.rolledBackStamp = 2; f.onDemand = true; }, 2},
      {"rolled back, and published again with a new stamp",
       [](OfferFacts& f) { f.rolledBackVersion = 5; f.rolledBackStamp = 1; }, 5},
      {"a description that recalls the version it names", [](OfferFacts& f) { f.newRecalled = true; f.onDemand = true; }, 2},
      {"another version rolled back under this stamp",
       [](OfferFacts& f) { f.rolledBackVersion = 6; f.rolledBackStamp = 2; }, 5},
  };
  for (const Case& c : cases) {
    OfferFacts f = ok;
    c.change(f);
    EXPECT_EQ(update::OfferIndexBeforeSize(f), c.index) << c.what;
  }
  EXPECT_EQ(update::ReasonText(0), "Error downloading .INFO file");
  EXPECT_EQ(update::ReasonText(4), "\"Valid for version\" mismatch");
  EXPECT_EQ(update::ReasonText(update::kReasonOk), "OK");
}

TEST(Undo, HealthySecondsAndRecallListsAsRead) {
  EXPECT_EQ(update::HealthySecondsOf("", false), update::kNoHealthCheck) << "no key: no health check";
  const struct {
    const char* text;
    int seconds;
  } seconds[] = {{"", 30}, {"45", 45}, {" 5 ", 5}, {"0", 30}, {"-4", 30}, {"30s", 30}, {"100000", 600}};
  for (const auto& c : seconds) EXPECT_EQ(update::HealthySecondsOf(c.text, true), c.seconds) << c.text;

  const struct {
    const char* list;
    int64_t version;
    bool recalled;
  } recalls[] = {{"5", 5, true},    {"4, 5", 5, true}, {"4,5", 4, true}, {"45", 5, false}, {"", 5, false},
                 {"x,5", 5, true},  {"5x", 5, false}, {"4,,6", 5, false}};
  for (const auto& c : recalls) EXPECT_EQ(update::RecallsVersion(c.list, c.version), c.recalled) << c.list;
}

TEST(Undo, EachWayAnInstallationEnds) {
  using update::UndoVerdict;
  update::UndoFacts healthy;
  healthy.engineConfirmed = true;
  healthy.healthySeconds = 30;
  healthy.previousHeld = true;
  healthy.productWatched = true;
  ASSERT_EQ(update::JudgeUndo(healthy), UndoVerdict::Healthy);
  struct Case {
    const char* what;
    void (*change)(update::UndoFacts&);
    UndoVerdict verdict;
  };
  const Case cases[] = {
      {"ended once within the time, then ran", [](update::UndoFacts& f) { f.earlyEnds = 1; }, UndoVerdict::Healthy},
      {"ended twice in a row", [](update::UndoFacts& f) { f.earlyEnds = 2; }, UndoVerdict::RollBack},
      {"the engine did not confirm", [](update::UndoFacts& f) { f.engineConfirmed = false; }, UndoVerdict::RollBack},
      {"the engine did not confirm, nothing to go back to",
       [](update::UndoFacts& f) { f.engineConfirmed = false; f.previousHeld = false; }, UndoVerdict::AsBefore},
      {"ended twice, nothing to go back to",
       [](update::UndoFacts& f) { f.earlyEnds = 2; f.previousHeld = false; }, UndoVerdict::AsBefore},
      {"no HealthySeconds: the engine's word is all",
       [](update::UndoFacts& f) { f.healthySeconds = update::kNoHealthCheck; f.engineConfirmed = false; },
       UndoVerdict::AsBefore},
      {"the product was not running", [](update::UndoFacts& f) { f.productWatched = false; }, UndoVerdict::Unwatched},
      {"a rollback that failed is never rolled back",
       [](update::UndoFacts& f) { f.undoing = true; f.engineConfirmed = false; }, UndoVerdict::AsBefore},
      {"a rollback whose product ends is never rolled back",
       [](update::UndoFacts& f) { f.undoing = true; f.earlyEnds = 2; }, UndoVerdict::AsBefore},
  };
  for (const Case& c : cases) {
    update::UndoFacts f = healthy;
    c.change(f);
    EXPECT_EQ(update::JudgeUndo(f), c.verdict) << c.what;
  }
  EXPECT_FALSE(update::StartAgainAfterEarlyEnd(0));
  EXPECT_TRUE(update::StartAgainAfterEarlyEnd(1)) << "the first early end gets one more start";
  EXPECT_FALSE(update::StartAgainAfterEarlyEnd(2));

  using update::RecallVerdict;
  EXPECT_EQ(update::JudgeRecall("5", 5, true), RecallVerdict::Reinstall);
  EXPECT_EQ(update::JudgeRecall("5", 5, false), RecallVerdict::AsUsual) << "the previous package is gone";
  EXPECT_EQ(update::JudgeRecall("5", 4, true), RecallVerdict::None);
  EXPECT_EQ(update::JudgeRecall("", 5, true), RecallVerdict::None);
  EXPECT_EQ(update::JudgeRecall("0", 0, true), RecallVerdict::None) << "no installed version";
}

TEST(Rollout, PercentBucketAndTheDecision) {
  struct Percent {
    const char* text;
    int percent;
    bool malformed;
  };
  const Percent percents[] = {
      {"", 100, false},     {"  ", 100, false},  {"0", 0, false},   {"10", 10, false}, {" 55 ", 55, false},
      {"100", 100, false},  {"101", 100, false}, {"-1", 0, false},  {"$14", 20, false},
      {"99999999999999999999", 0, true},         {"10%", 0, true},  {"1.5", 0, true},  {"ten", 0, true},
  };
  for (const Percent& p : percents) {
    bool malformed = !p.malformed;
    EXPECT_EQ(update::RolloutPercentOf(p.text, &malformed), p.percent) << p.text;
    EXPECT_EQ(malformed, p.malformed) << p.text;
  }

  struct Bucket {
    const char* text;
    int bucket;
  };
  const Bucket buckets[] = {{"0", 0}, {"99", 99}, {" 7 ", 7}, {"100", update::kNoBucket}, {"-1", update::kNoBucket},
                            {"", update::kNoBucket}, {"4x", update::kNoBucket}};
  for (const Bucket& b : buckets) EXPECT_EQ(update::RolloutBucketOf(b.text), b.bucket) << b.text;

  // Every byte below 200 gives its bucket; 200 and above are skipped.
  const uint8_t bytes[] = {200, 255, 199, 3};
  EXPECT_EQ(update::BucketFromRandom(bytes, 4), 99);
  EXPECT_EQ(update::BucketFromRandom(bytes + 3, 1), 3);
  EXPECT_EQ(update::BucketFromRandom(bytes, 2), update::kNoBucket);
  EXPECT_EQ(update::BucketFromRandom(bytes, 0), update::kNoBucket);
  int counts[update::kRolloutBuckets] = {};
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = uint8_t(v);
    const int bucket = update::BucketFromRandom(&b, 1);
    if (bucket != update::kNoBucket) ++counts[bucket];
  }
  for (int c : counts) EXPECT_EQ(c, 2) << "every bucket as likely as any other";

  struct Decision {
    int percent, bucket;
    bool onDemand, offered;
  };
  const Decision decisions[] = {
      {0, 0, false, false},   {1, 0, false, true},    {10, 9, false, true},  {10, 10, false, false},
      {99, 99, false, false}, {100, 99, false, true}, {0, 99, true, true},   {50, update::kNoBucket, false, false},
      {100, update::kNoBucket, false, true},          {0, update::kNoBucket, true, true},
  };
  for (const Decision& d : decisions)
    EXPECT_EQ(update::RolloutOffers(d.percent, d.bucket, d.onDemand), d.offered)
        << d.percent << " " << d.bucket << " " << d.onDemand;
  // One meaning per index: 7 stays the user's No (the value a check's end
  // notification has always given it), a release not offered yet is 8.
  EXPECT_EQ(update::ReasonText(update::kReasonDeclined), "The user answered No to the check prompt");
  EXPECT_EQ(update::ReasonText(update::kReasonNotOffered), "Not yet offered to this installation");
  EXPECT_EQ(update::kReasonNotOffered, 8);
  EXPECT_EQ(update::ReasonText(9), "");
}

TEST(Channels, NamesAndTheirInfoFiles) {
  struct Value {
    const char* value;
    const char* channel;
    bool valid;
  };
  const Value values[] = {
      {"", "", true},           {"beta", "beta", true},          {" Beta ", "beta", true},
      {"RC2", "rc2", true},     {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdefg", "", false},                           {"be-ta", "", false},
      {"be ta", "", false},     {"..", "", false},               {"a/b", "", false},
      {"b\\c", "", false},      {"beta.info", "", false},        {"\xE9t\xE9", "", false},
  };
  for (const Value& v : values) {
    bool valid = !v.valid;
    EXPECT_EQ(update::ChannelOf(v.value, &valid), v.channel) << v.value;
    EXPECT_EQ(valid, v.valid) << v.value;
  }
  EXPECT_FALSE(update::IsChannelName(""));

  struct Name {
    const char* info;
    const char* channel;
    const char* result;
  };
  const Name names[] = {
      {"Lumen.info", "beta", "Lumen.beta.info"},
      {"upd.2024.info", "beta", "upd.2024.beta.info"},
      {"Lumen.INFO", "beta", "Lumen.beta.INFO"},
      // A channel's description is always a .info file, never a program
      // or any other file of the product.
      {"Lumen", "beta", "Lumen.beta.info"},
      {"Demo", "exe", "Demo.exe.info"},
      {"Demo", "dll", "Demo.dll.info"},
      {"Lumen.txt", "beta", "Lumen.txt.beta.info"},
      {".info", "beta", ".info.beta.info"},
      {"Lumen.info", "", "Lumen.info"},
      {"Lumen", "", "Lumen"},
  };
  for (const Name& n : names) {
    EXPECT_EQ(update::ChannelInfoName(n.info, n.channel), n.result) << n.info;
    std::string back = "unset";
    EXPECT_TRUE(update::ChannelOfInfoName(n.info, n.result, &back)) << n.result;
    EXPECT_EQ(back, n.channel) << n.result;
  }
  // Names no agent of the package fetches.
  for (const char* other : {"Lumen.Beta.info", "Lumen.be-ta.info", "Other.beta.info", "Lumen.beta.txt", "Lumen.info.x",
                            "Lumen..info", "Lumen.0123456789abcdefg.info"}) {
    std::string channel;
    EXPECT_FALSE(update::ChannelOfInfoName("Lumen.info", other, &channel)) << other;
  }
}

// A signed description is taken only by the agents of the channel it names
// (no Channel key: the default channel's).
TEST(Channels, ASignedDescriptionIsTakenOnlyForItsOwnChannel) {
  struct Case {
    const char* channel;  // [General] Channel; nullptr: no key
    const char* fetched;  // the channel the agent fetched
    bool good;
  };
  const Case cases[] = {
      {nullptr, "", true},      {"", "", true},         {"beta", "beta", true}, {" Beta ", "beta", true},
      {"beta", "", false},      {nullptr, "beta", false}, {"", "beta", false},  {"nightly", "beta", false},
      {"be-ta", "", false},     {"../x", "beta", false},
  };
  for (const Case& c : cases) {
    update::SignedDescriptionFacts f;
    f.updateName = "Lumen-2.exe";
    f.updateSha256 = std::string(64, 'a');
    if (c.channel) f.channel = c.channel;
    f.fetchedChannel = c.fetched;
    std::string why;
    EXPECT_EQ(update::JudgeSignedDescription(f, &why) == update::DescriptionVerdict::Good, c.good)
        << (c.channel ? c.channel : "(none)") << " fetched for \"" << c.fetched << "\": " << why;
    if (!c.good) {
      EXPECT_NE(why.find("not for"), std::string::npos) << why;
    }
  }
}

TEST(Offer, SizesWithin99BytesMatch) {
  EXPECT_TRUE(update::SizeMatches(1000, 1099));
  EXPECT_FALSE(update::SizeMatches(1000, 1100));
  EXPECT_TRUE(update::SizeMatches(1099, 1000));
  EXPECT_FALSE(update::SizeMatches(-1, 5000)) << "a size that could not be read";
  EXPECT_TRUE(update::SizeMatches(-1, 50));
  EXPECT_FALSE(update::SizeMatches(INT64_MAX, INT64_MIN)) << "absurd sizes do not wrap into a match";
  EXPECT_FALSE(update::SizeMatches(INT64_MIN, 0));
}

TEST(AgentTexts, CheckPromptAndDownloadFailures) {
  EXPECT_EQ(update::CheckPromptText("Check PROG_NAME?", "<P>Connect first.", "<P>Go on?", "http://h/u", false, "Lumen"),
            "Check Lumen?<P>Connect first.<P>Go on?");
  // A local folder needs no connection; a test mode run says so.
  EXPECT_EQ(update::CheckPromptText("a", "b", "c", "C:\\updates", true, ""),
            std::string("ac") + update::kTestModeNote);
  EXPECT_EQ(update::CheckPromptText("a", "b", "c", "x", false, ""), "ac");

  EXPECT_EQ(update::DownloadFailureText("C:\\up\\x.exe", false, "s3", "s4", "s5"), "C:\\up\\x.exe<P><P>s4");
  EXPECT_EQ(update::DownloadFailureText("\\\\srv\\up\\x.exe", false, "s3", "s4", "s5"), "\\\\srv\\up\\x.exe<P><P>s4");
  EXPECT_EQ(update::DownloadFailureText("http://h/x.exe", false, "s3", "s4", "s5"), "http://h/x.exe<P><P>s5");
  EXPECT_EQ(update::DownloadFailureText("http://h/x.exe", true, "s3", "s4", "s5"), "s3");
  EXPECT_EQ(update::DownloadFailureText("ab", false, "s3", "s4", "s5"), "");
}

TEST(TestMode, OnlyForTheDayGivenExactly) {
  EXPECT_TRUE(update::TestModeOn("1", "05-MAR-2024", "05-MAR-2024"));
  EXPECT_FALSE(update::TestModeOn("1", "04-MAR-2024", "05-MAR-2024")) << "yesterday";
  EXPECT_FALSE(update::TestModeOn("1", "05-mar-2024", "05-MAR-2024")) << "the month in lower case";
  EXPECT_FALSE(update::TestModeOn("yes", "05-MAR-2024", "05-MAR-2024"));
  EXPECT_FALSE(update::TestModeOn("0", "", ""));
}

TEST(InfoNames, ReducedToAPlainFileNameOrRefused) {
  struct Case {
    const char* given;
    const char* reduced;
    bool ok;
  };
  const Case cases[] = {
      {"Update2.exe", "Update2.exe", true},
      {"C:\\Windows\\System32\\evil.dll", "evil.dll", true},
      {"..\\..\\evil.exe", "evil.exe", true},
      {"dl/sub/Update2.exe", "Update2.exe", true},
      {"c:Update2.exe", "Update2.exe", true},
      {"..", "..", false},
      {"sub/..", "..", false},
      {"x/CON", "CON", false},
      {"nul.txt", "nul.txt", false},
      {"dir\\", "", false},
      {"", "", false},
      {"a\x01" "b", "a\x01" "b", false},
  };
  for (const Case& c : cases) {
    std::string reduced;
    EXPECT_EQ(update::AgentFileNameOf(c.given, &reduced), c.ok) << c.given;
    EXPECT_EQ(reduced, c.reduced) << c.given;
  }
}

}  // namespace
