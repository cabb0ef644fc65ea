#include "update/rules.h"

#include <cmath>
#include <cstdint>

#include "package/layout.h"
#include "update/protocol.h"
#include "util/ini_text.h"
#include "util/sub.h"
#include "package/digest.h"
#include "util/text.h"
#include "util/utc_time.h"

namespace update {

int64_t SecondsOf(double dateTime) { return int64_t(std::llround(dateTime * 86400.0)); }

std::string SecondsText(int64_t seconds) { return DateTimeText(" ", double(seconds) / 86400.0); }

// ---- transient overrides ----------------------------------------------------

void TransientSettings::Reset() {
  for (uint8_t& v : values_) v = kNotSet;
}

uint8_t TransientSettings::Get(int position) const {
  return position >= 1 && position <= kOverrides ? values_[position - 1] : kNotSet;
}

void TransientSettings::Set(int position, uint8_t value) {
  if (position >= 1 && position <= kOverrides) values_[position - 1] = value;
}

bool TransientSettings::Flag(int position, bool infoValue) const {
  const uint8_t v = Get(position);
  return v == kNotSet ? infoValue : v == 1;
}

std::string TransientSettings::ToList() const {
  std::string list = "|";
  for (uint8_t v : values_) list += IntToStr(v) + "|";
  return list;
}

void TransientSettings::Apply(const std::string& list) {
  for (int i = 0; i < kOverrides; ++i) values_[i] = uint8_t(SUB::ItemInt(list, i, values_[i]) & 0xFF);
}

// ---- is a check due ---------------------------------------------------------

namespace {

// a + b without wrapping: the times and intervals come from a file anyone
// may edit, and an absurd one must not turn into a check that is always (or
// never) due.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

}  // namespace

int ShotTimeStatus(const ShotFacts& f) {
  int status = kNoShot;
  if (f.probingEnabled || f.forcedShot) {
    const int64_t interval = f.testMode ? kTestModeIntervalSeconds : f.storedInterval;
    if (f.now >= SaturatingAdd(f.probeLast, interval)) status = kShot;
    if (f.storedInterval == 0 && status == kShot) status = kShotThenStop;
    if (f.storedInterval == -1) status = kNoShot;
    if (f.forcedShot) status = kShot;
  }
  return status;
}

// ---- may a release be offered ----------------------------------------------

const char kReasonsList[] =
    "|Error downloading .INFO file|Error reading .ORIGINAL file|Too early for retesting|"
    "New version is not higher then old version|\"Valid for version\" mismatch|Download file size error|OK|"
    "The user answered No to the check prompt|Not yet offered to this installation|";

static_assert(kReasonDeclined == agent::kCheckDeclined, "a check's end notification gives the reason index");

std::string ReasonText(int index) { return SUB::Item(kReasonsList, index, ""); }

int OfferIndexBeforeSize(const OfferFacts& f) {
  int index = f.infoOk ? 1 : 0;
  if (index == 1 && f.versionOriginal > 0) index = 2;
  if (index == 2) {
    const bool reAskDue = f.reAskInterval > 0 && SaturatingAdd(f.reAskLast, f.reAskInterval) < f.now;
    // A release this installation rolled back waits for a new stamp; one
    // whose description recalls its own version is never offered.
    const bool heldBack = f.newRecalled || (f.rolledBackVersion != 0 && f.versionNew == f.rolledBackVersion &&
                                            f.newStamp == f.rolledBackStamp);
    if (!heldBack && (f.newStamp != f.originalStamp || reAskDue || f.onDemand)) index = 3;
  }
  if (index == 3 && f.versionNew > f.versionOriginal) index = 4;
  if (index == 4 && ValidForVersion(f.validVersions, f.versionOriginal)) index = 5;
  return index;
}

bool ValidForVersion(const std::string& validVersions, int64_t versionOriginal) {
  if (validVersions.empty()) return true;
  return ("," + validVersions + ",").find("," + IntToStr(versionOriginal) + ",") != std::string::npos;
}

bool SizeMatches(int64_t actual, int64_t expected) {
  // The exact distance, also across zero and for absurd sizes in the file.
  const uint64_t d = actual >= expected ? uint64_t(actual) - uint64_t(expected) : uint64_t(expected) - uint64_t(actual);
  return d < 100;
}

// ---- undoing a release -------------------------------------------------------

int HealthySecondsOf(const std::string& text, bool present) {
  if (!present) return kNoHealthCheck;
  int64_t v = 0;
  if (!TextToInt64(text, &v) || v < 1) return kDefaultHealthySeconds;
  return v > kMaxHealthySeconds ? kMaxHealthySeconds : int(v);
}

bool RecallsVersion(const std::string& list, int64_t version) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    int64_t v = 0;
    // The last field runs to the end (npos - start reaches past it).
    if (TextToInt64(list.substr(start, comma - start), &v) && v == version) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

UndoVerdict JudgeUndo(const UndoFacts& f) {
  if (f.undoing || f.healthySeconds == kNoHealthCheck) return UndoVerdict::AsBefore;
  const bool failed = !f.engineConfirmed || (f.productWatched && f.earlyEnds >= kEarlyEndsToUndo);
  if (failed) return f.previousHeld ? UndoVerdict::RollBack : UndoVerdict::AsBefore;
  return !f.productWatched ? UndoVerdict::Unwatched : UndoVerdict::Healthy;
}

RecallVerdict JudgeRecall(const std::string& recallList, int64_t versionOriginal, bool previousHeld) {
  if (versionOriginal <= 0 || !RecallsVersion(recallList, versionOriginal)) return RecallVerdict::None;
  return previousHeld ? RecallVerdict::Reinstall : RecallVerdict::AsUsual;
}

// ---- staged rollouts ---------------------------------------------------------

int RolloutPercentOf(const std::string& text, bool* malformed) {
  *malformed = false;
  if (Trim(text).empty()) return 100;
  int64_t v = 0;
  if (!TextToInt64(text, &v)) {
    *malformed = true;
    return 0;
  }
  return v < 0 ? 0 : v > 100 ? 100 : int(v);
}

int RolloutBucketOf(const std::string& text) {
  int64_t v = 0;
  return TextToInt64(text, &v) && v >= 0 && v < kRolloutBuckets ? int(v) : kNoBucket;
}

int BucketFromRandom(const uint8_t* bytes, size_t count) {
  // 200 is the largest multiple of 100 a byte holds: every bucket has two
  // byte values.
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] < 2 * kRolloutBuckets) return bytes[i] % kRolloutBuckets;
  return kNoBucket;
}

bool RolloutOffers(int percent, int bucket, bool onDemand) {
  if (onDemand || percent >= 100) return true;
  return bucket != kNoBucket && bucket < percent;
}

// ---- channels ----------------------------------------------------------------

bool IsChannelName(const std::string& name) {
  if (name.empty() || name.size() > kMaxChannelName) return false;
  for (unsigned char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string ChannelOf(const std::string& value, bool* valid) {
  const std::string name = Trim(value);
  *valid = name.empty() || IsChannelName(name);
  return *valid ? LowerCase(name) : std::string();
}

std::string ChannelInfoName(const std::string& infoName, const std::string& channel) {
  if (channel.empty()) return infoName;
  const size_t stem = infoName.size() > 5 ? infoName.size() - 5 : 0;
  if (stem > 0 && SameText(infoName.substr(stem), ".info"))
    return infoName.substr(0, stem) + "." + channel + infoName.substr(stem);
  return infoName + "." + channel + ".info";
}

bool ChannelOfInfoName(const std::string& infoName, const std::string& fileName, std::string* channel) {
  channel->clear();
  if (fileName == infoName) return true;
  // The channel stands between the stem and ".info": take the text between
  // the name's longest possible head and tail, and ask whether it gives it.
  const size_t stem = infoName.size() > 5 && SameText(infoName.substr(infoName.size() - 5), ".info")
                          ? infoName.size() - 5
                          : infoName.size();
  const size_t tail = infoName.size() - stem + (stem == infoName.size() ? 5 : 0);
  if (fileName.size() <= stem + 1 + tail) return false;
  const std::string middle = fileName.substr(stem + 1, fileName.size() - stem - 1 - tail);
  if (!IsChannelName(middle) || LowerCase(middle) != middle || ChannelInfoName(infoName, middle) != fileName)
    return false;
  *channel = middle;
  return true;
}

// ---- texts ------------------------------------------------------------------

std::string OriginalUnreadableText(const std::string& path, agent::OriginalState state, const std::string& why,
                                   int64_t version) {
  std::string text = state == agent::kOriginalGood
                         ? "<B>The update settings of this installation hold no installed version.</B><P><P>" + path +
                               " says VersionOriginal=" + IntToStr(version) + "."
                         : "<B>The update settings of this installation cannot be read.</B><P><P>" + path +
                               (state == agent::kOriginalMissing ? std::string(" is missing.") : " " + why + ".");
  return text + "<P><P>Updates stay off until the file is repaired: reinstalling the product writes it anew.";
}

std::string InfoUnreadableText(const std::string& source, const std::string& infoPath) {
  return "<B>The update information could not be read.</B><P><P>" + source + "<P><P>gave no description for " +
         ExtractFileName(infoPath) + ".";
}

std::string SizeMismatchText(int64_t announced, int64_t found) {
  std::string text = "<B>The update on the server does not have the announced size.</B><P><P>Announced: " +
                     IntToStr(announced) + " bytes<P>";
  text += found < 0 ? std::string("On the server: not found") : "On the server: " + IntToStr(found) + " bytes";
  return text;
}

std::string CheckPromptText(const std::string& s22, const std::string& s23, const std::string& s24,
                            const std::string& source, bool testMode, const std::string& programName) {
  const bool local = source.size() < 2 || source[1] == ':';
  std::string text = s22 + (local ? std::string() : s23) + s24;
  if (testMode) text += kTestModeNote;
  return ReplaceText(text, "PROG_NAME", programName);
}

std::string DownloadFailureText(const std::string& source, bool aborted, const std::string& s3, const std::string& s4,
                                const std::string& s5) {
  if (source.size() <= 2) return std::string();
  if (aborted) return s3;
  const bool path = source[1] == ':' || StartsWith("\\\\", source, false);
  return source + "<P><P>" + (path ? s4 : s5);
}

// ---- signed releases ----------------------------------------------------------

namespace {
std::string ChannelWords(const std::string& channel) {
  return channel.empty() ? "the default channel" : "the channel " + channel;
}
}  // namespace

DescriptionVerdict JudgeSignedDescription(const SignedDescriptionFacts& f, std::string* why) {
  bool valid = true;
  const std::string named = ChannelOf(f.channel, &valid);
  if (!valid || named != f.fetchedChannel) {
    // "the description is for the channel beta, not for the default channel"
    *why = "the description is for " + ChannelWords(valid ? named : "(" + f.channel + ")") + ", not for " +
           ChannelWords(f.fetchedChannel);
    return DescriptionVerdict::OtherChannel;
  }
  pkg::Digest d;
  const bool names = f.inform ? !f.informName.empty() : !f.updateName.empty();
  const std::string& name = f.inform ? f.informName : f.updateName;
  const std::string& hash = f.inform ? f.informSha256 : f.updateSha256;
  if (names && !pkg::ParseDigestText(hash, &d)) {
    *why = "the description names " + name + " without its SHA-256 (" +
           (f.inform ? "SHA256OfInformFile" : "SHA256OfUpdateFile") + ")";
    return DescriptionVerdict::Unbound;
  }
  if (f.expires.empty()) return DescriptionVerdict::Good;
  int64_t expires = 0;
  if (!ParseUtcTimestamp(f.expires, &expires)) {
    *why = "Description expiry \"" + f.expires + "\" is no UTC time (2027-01-31T00:00:00Z)";
    return DescriptionVerdict::BadExpiry;
  }
  if (f.nowUtc >= expires) {
    *why = "Description expired " + f.expires;
    return DescriptionVerdict::Expired;
  }
  return DescriptionVerdict::Good;
}

bool MatchesRelease(uint64_t size, const std::string& sha256, int64_t announcedSize, const std::string& boundSha256) {
  pkg::Digest have, bound;
  return announcedSize >= 0 && size == uint64_t(announcedSize) && pkg::ParseDigestText(sha256, &have) &&
         pkg::ParseDigestText(boundSha256, &bound) && have == bound;
}

// ---- the .original file ----------------------------------------------------

agent::OriginalState JudgeOriginal(const std::string& bytes, std::string* why) {
  if (bytes.size() > kMaxOriginalFile) {
    *why = "is larger than " + UIntToStr(kMaxOriginalFile) + " bytes";
    return agent::kOriginalUnreadable;
  }
  if (bytes.find('\0') != std::string::npos) {
    *why = "holds NUL bytes: it was cut short, or is not a text file";
    return agent::kOriginalUnreadable;
  }
  const size_t lastBreak = bytes.find_last_of("\r\n");
  const std::string last = Trim(lastBreak == std::string::npos ? bytes : bytes.substr(lastBreak + 1));
  const bool cut = !last.empty() && last[0] != ';' &&
                   (last[0] == '[' ? last.find(']') == std::string::npos : last.find('=') == std::string::npos);
  if (cut) {
    *why = "ends in the middle of a line: it was cut short";
    return agent::kOriginalUnreadable;
  }
  std::string version;
  int64_t number = 0;
  if (!IniText(bytes).Get("OriginalSetup", "VersionOriginal", &version) || version.empty()) {
    *why = "holds no installed version ([OriginalSetup] VersionOriginal)";
    return agent::kOriginalUnreadable;
  }
  if (!TextToInt64(version, &number)) {
    *why = "holds no number as its installed version (VersionOriginal=" + version + ")";
    return agent::kOriginalUnreadable;
  }
  why->clear();
  return agent::kOriginalGood;
}

agent::OriginalState JudgeOriginalFile(std::string* bytes, bool* utf16, std::string* why) {
  *utf16 = bytes->compare(0, 2, "\xFF\xFE") == 0;
  if (*utf16 && !Utf16LeToUtf8(bytes->substr(2), bytes)) {
    *why = "is UTF-16 with a broken character (half of a surrogate pair)";
    return agent::kOriginalUnreadable;
  }
  return JudgeOriginal(*bytes, why);
}

std::string OriginalFileBytes(const std::string& text, bool utf16) {
  return utf16 ? "\xFF\xFE" + Utf8ToUtf16Le(text) : text;
}

// ---- test mode --------------------------------------------------------------

bool TestModeOn(const std::string& testMode, const std::string& testModeDate, const std::string& today) {
  return testMode == "1" && testModeDate == today;
}

// ---- names from the .info file ----------------------------------------------

bool AgentFileNameOf(const std::string& name, std::string* reduced) {
  const size_t cut = name.find_last_of("\\:/");
  *reduced = cut == std::string::npos ? name : name.substr(cut + 1);
  return pkg::IsSafeRecordName(*reduced);
}

}  // namespace update
