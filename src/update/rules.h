// The auto-update agent's decisions over given values: the "Seconds" times,
// the transient overrides, whether a check is due, whether a release may be
// offered (with its reasons), the texts of the check prompt and of download
// failures, test mode, and the names an .info file may give. The Windows
// side (agent_win.cpp and its neighbours) reads the files, the registry and
// the clock and asks these.
#pragma once

#include <cstdint>
#include <string>

#include "update/protocol.h"

namespace update {

// ---- times ---------------------------------------------------------------

// A local date-time (days since 30 December 1899) in whole seconds: the
// date-time x 86,400, rounded to the nearest.
int64_t SecondsOf(double dateTime);
// The readable companion of a "Seconds" time: "05-MAR-2024 14:07:09".
std::string SecondsText(int64_t seconds);

// ---- transient overrides ---------------------------------------------------

// Eight one-byte values that stand in for .info flags for the life of the
// process; 255 means "not set".
enum Override : int {
  kAskBeforeCheck = 1,        // no .info key: the check prompt of background checks
  kConfirmDownload = 2,       // RequestConfirmationBeforeDownload
  kConfirmInstall = 3,        // RequestConfirmationBeforeInstall
  kBackgroundUpdate = 4,      // BackgroundUpdate
  kInformFinish = 5,          // InformFinish
  kRestartProcess = 6,        // RestartProcess
  kConfirmDownloadForce = 7,  // RequestConfirmationBeforeDownloadForce
  kConfirmInstallForce = 8,   // RequestConfirmationBeforeInstallForce
};
constexpr int kOverrides = 8;
constexpr uint8_t kNotSet = 255;

class TransientSettings {
 public:
  TransientSettings() { Reset(); }
  void Reset();
  uint8_t Get(int position) const;  // 1..8; kNotSet outside
  void Set(int position, uint8_t value);
  // A flag as the agent reads it: the override when set (true exactly when
  // it is 1), else the .info file's value.
  bool Flag(int position, bool infoValue) const;
  // "|v1|v2|...|v8|" in decimal.
  std::string ToList() const;
  // Field i of the list (0-based) for position i + 1, read as an integer
  // with the current value as default; its low byte is stored.
  void Apply(const std::string& list);

 private:
  uint8_t values_[kOverrides];
};

// ---- is a check due --------------------------------------------------------

enum ShotStatus : int { kNoShot = 0, kShot = 1, kShotThenStop = 2 };

struct ShotFacts {
  bool probingEnabled = true;  // background checks still allowed in this run
  bool forcedShot = false;     // a check was asked for
  bool testMode = false;       // the interval is 5 seconds
  int64_t storedInterval = 0;  // ProbeSecondsInterval: 0 once, -1 never
  int64_t probeLast = 0;       // ProbeSecondsLast
  int64_t now = 0;
};
int ShotTimeStatus(const ShotFacts& facts);
constexpr int64_t kTestModeIntervalSeconds = 5;

// ---- may a release be offered ----------------------------------------------

// The reasons, indexed from 0; index 6 is "OK". Index 7 is the user's No
// to the check prompt (the value a check's end notification has always
// given it). Index 8 is a reason of its own that no step of the chain
// reaches in turn: a staged rollout that does not offer the release to
// this installation yet (see RolloutOffers). Each index has one meaning,
// in the trace log and in the notifications alike.
extern const char kReasonsList[];
enum Reason : int {
  kReasonNoInfo = 0,              // Error downloading .INFO file
  kReasonOriginalUnreadable = 1,  // Error reading .ORIGINAL file
  kReasonTooEarly = 2,            // Too early for retesting
  kReasonNotNewer = 3,            // New version is not higher then old version
  kReasonNotForVersion = 4,       // "Valid for version" mismatch
  kReasonSizeError = 5,           // Download file size error
  kReasonOk = 6,
  kReasonDeclined = 7,            // the user answered No to the check prompt
  kReasonNotOffered = 8,          // Not yet offered to this installation
};
std::string ReasonText(int index);

struct OfferFacts {
  bool infoOk = false;          // the .info file was downloaded
  int64_t versionOriginal = 0;  // installed version (0 or less stops all)
  int64_t versionNew = 0;
  int64_t newStamp = 0;         // [NewSetup] Stamp
  int64_t originalStamp = 0;    // [OriginalSetup] Stamp
  int64_t reAskLast = 0;
  int64_t reAskInterval = 0;
  int64_t now = 0;
  bool onDemand = false;        // check mode 1
  std::string validVersions;    // "" for all
  // The release this installation rolled back ([OriginalSetup]
  // RolledBackVersion and RolledBackStamp; 0 none): the same version under
  // the same stamp is too early (index 2), for a check the user asked for
  // too, until the publisher gives it a new Stamp.
  int64_t rolledBackVersion = 0;
  int64_t rolledBackStamp = 0;
  // The description recalls the very version it names (its Recall lists
  // VersionNew): never offered, so that no recall and offer go round.
  bool newRecalled = false;
};
// The reason index reached before the size check: 0 to 5. The caller runs
// the size check only at 5, and it alone makes the index 6 (OK).
int OfferIndexBeforeSize(const OfferFacts& facts);
// "," + version + "," occurs in "," + list + "," (exact text); an empty
// list takes every version.
bool ValidForVersion(const std::string& validVersions, int64_t versionOriginal);
// The announced and the actual size differ by less than 100 bytes.
bool SizeMatches(int64_t actual, int64_t expected);

// ---- staged rollouts ---------------------------------------------------------

// A release with [NewSetup] RolloutPercent=P is offered to the installations
// whose bucket (0..99, drawn once from the system's random source and kept
// in the .original file as [OriginalSetup] RolloutBucket) is below P. The
// step sits after the version checks (index 5 reached) and before the size
// check, so that an installation the release is not offered to yet asks the
// server nothing more than the .info file.
constexpr int kRolloutBuckets = 100;
constexpr int kNoBucket = -1;

// RolloutPercent as the agent reads it: missing or empty, 100 (every
// installation); a whole number below 0 reads as 0, above 100 as 100.
// Anything else ("10%", "ten") reads as 0, the release is offered to no
// installation in the background, and *malformed is set: a publisher who
// writes the key means to hold the release back, and a typing error must
// not give it to everyone.
int RolloutPercentOf(const std::string& text, bool* malformed);
// RolloutBucket as kept in the .original file: 0..99, or kNoBucket when it
// is missing or anything else (it is then drawn anew).
int RolloutBucketOf(const std::string& text);
// A bucket from random bytes, without bias: the first byte below 200, modulo
// 100. kNoBucket when every byte is 200 or above (about 1 in 3e10 for 16).
int BucketFromRandom(const uint8_t* bytes, size_t count);
// Whether the release is offered to this installation: always for a check
// the user asked for, and at 100 percent; else exactly when the bucket is
// below the percentage (an installation without a bucket waits for 100).
bool RolloutOffers(int percent, int bucket, bool onDemand);

// ---- undoing a release -------------------------------------------------------

// After an update the agent keeps the package it had installed before (the
// previous package, bound by the SHA-256 it recorded when it installed it)
// until the new release has proved itself. [NewSetup] HealthySeconds says
// how long the product, started again after the update, must run for that.
constexpr int kNoHealthCheck = -1;
constexpr int kDefaultHealthySeconds = 30;
constexpr int kMaxHealthySeconds = 600;
// The restarted product ending this often in a row within the time is a
// release that does not come up.
constexpr int kEarlyEndsToUndo = 2;
// HealthySeconds as the agent reads it: missing (present false),
// kNoHealthCheck; a whole number from 1 on as given, at most
// kMaxHealthySeconds; anything else (empty, 0, "30s") the default, 30.
int HealthySecondsOf(const std::string& text, bool present);
// Whether a [NewSetup] Recall list ("4" or "4,5"; blanks around a number
// ignored) names the version; a field that is no whole number names none.
bool RecallsVersion(const std::string& list, int64_t version);

// What an installation came to, as the undo decides it.
struct UndoFacts {
  bool engineConfirmed = false;  // the engine confirmed the installation
  int healthySeconds = kNoHealthCheck;  // of the release just installed
  bool previousHeld = false;     // the previous package is there, with the hash recorded for it
  bool productWatched = false;   // the product was started again after the installation and watched
  int earlyEnds = 0;             // how often in a row it ended within the time
  bool undoing = false;          // this installation is itself an undo (a rollback or a recall)
};
enum class UndoVerdict {
  AsBefore,   // no health check, or nothing to go back to: recorded as before
  Healthy,    // the restarted product ran for the time: the previous package goes
  Unwatched,  // installed, the product was not started again: nothing is known yet
  RollBack,   // the release did not come up: the previous package is installed
};
// An undo is never undone in turn (nothing is retried in a loop); without
// HealthySeconds nothing is judged (the release is as good as its engine
// says); an engine that did not confirm, or a product that ended
// kEarlyEndsToUndo times within the time, rolls back when the previous
// package is held.
UndoVerdict JudgeUndo(const UndoFacts& f);
// Whether the product that ended within the time is started once more
// (the first early end may be the product's own doing, a second is not).
constexpr bool StartAgainAfterEarlyEnd(int earlyEnds) { return earlyEnds > 0 && earlyEnds < kEarlyEndsToUndo; }

enum class RecallVerdict {
  None,        // the description recalls no version this installation has
  Reinstall,   // the installed version is recalled and the previous package is held: reinstall it
  AsUsual,     // it is recalled, but the previous package is gone: the release is judged as usual
};
RecallVerdict JudgeRecall(const std::string& recallList, int64_t versionOriginal, bool previousHeld);

// ---- channels ----------------------------------------------------------------

// [OriginalSetup] Channel chooses the .info file an installation fetches:
// Lumen.info on the default channel, Lumen.beta.info on "beta".
constexpr size_t kMaxChannelName = 16;
// 1 to 16 ASCII letters and digits.
bool IsChannelName(const std::string& name);
// The channel a Channel value gives: "" (the default channel) for an empty
// value; the name in lower case (servers compare file names with case, and
// "Beta" and "beta" are one channel); *valid false, and the default
// channel, for anything that is no channel name.
std::string ChannelOf(const std::string& value, bool* valid);
// The .info file name of a channel, which always ends in ".info" (the
// kind of file every description is, never a program, library or other file
// of the product): the channel and a dot inserted before a final ".info"
// (any case; Lumen.info -> Lumen.beta.info, upd.2024.info ->
// upd.2024.beta.info), else "." + channel + ".info" after the whole name
// (Lumen -> Lumen.beta.info, Lumen.txt -> Lumen.txt.beta.info). The
// default channel ("") leaves the name as it is.
std::string ChannelInfoName(const std::string& infoName, const std::string& channel);
// The channel whose agents fetch fileName when the package's .info name is
// infoName: "" for infoName itself, the channel for a name ChannelInfoName
// gives; false for any other name.
bool ChannelOfInfoName(const std::string& infoName, const std::string& fileName, std::string* channel);

// ---- texts ------------------------------------------------------------------

constexpr char kTestModeNote[] = "<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!";

// The check prompt: s22 + s23 + s24 (+ the test-mode note), s23 left out
// when the source is shorter than two characters or its second character
// is ":" (a local folder needs no connection), every "PROG_NAME" replaced.
std::string CheckPromptText(const std::string& s22, const std::string& s23, const std::string& s24,
                            const std::string& source, bool testMode, const std::string& programName);

// What a failed download tells the user (shown only when the .info file
// asks to confirm downloads): s3 after an abort; source + "<P><P>" + s4
// for a local or network path; source + "<P><P>" + s5 for a web address.
// Empty for a source of two characters or fewer.
std::string DownloadFailureText(const std::string& source, bool aborted, const std::string& s3, const std::string& s4,
                                const std::string& s5);

// What an on-demand check that could not judge a release tells the user.
// The .original file (path) is missing, cannot be read (why says what is
// wrong with it), or is good but holds no installed version above 0
// (version: what it holds).
std::string OriginalUnreadableText(const std::string& path, agent::OriginalState state, const std::string& why,
                                   int64_t version);
// No description could be read from source (a folder or an address).
std::string InfoUnreadableText(const std::string& source, const std::string& infoPath);
// The release's file has not the size its description announces (found
// -1: none could be found).
std::string SizeMismatchText(int64_t announced, int64_t found);

// ---- signed releases ------------------------------------------------------

// What a signed description must hold besides its signature: the channel
// it was fetched for (a description signed for the beta channel must not
// pass for the default one's), the SHA-256 of each file it names, and,
// when it says so, a lifetime that has not ended.
struct SignedDescriptionFacts {
  bool inform = false;          // [General] AutoInform = 1
  std::string updateName;       // NameOfUpdateFile
  std::string updateSha256;     // SHA256OfUpdateFile
  std::string informName;       // NameOfInformFile
  std::string informSha256;     // SHA256OfInformFile
  std::string expires;          // [General] Expires, "" for none
  std::string channel;          // [General] Channel as written ("" or missing: the default channel)
  std::string fetchedChannel;   // the channel whose description the agent asked for ("" the default)
  int64_t nowUtc = 0;           // seconds since 1970, the system's UTC clock
};
enum class DescriptionVerdict {
  Good,
  Unbound,    // a file it names without a hash of 64 hex digits
  Expired,    // its Expires lies in the past
  BadExpiry,  // its Expires is no UTC time of the one form
  OtherChannel,  // it names another channel than the one it was fetched for
};
// The verdict, and in *why the trace line's words ("Description expired
// 2027-01-31T00:00:00Z").
DescriptionVerdict JudgeSignedDescription(const SignedDescriptionFacts& f, std::string* why);

// Whether a downloaded release file is the one its description binds: the
// exact announced size and the bound SHA-256 (either case).
bool MatchesRelease(uint64_t size, const std::string& sha256, int64_t announcedSize, const std::string& boundSha256);

// ---- the .original file ------------------------------------------------

// The most a .original file may hold; a larger file is not one.
constexpr uint64_t kMaxOriginalFile = 4u << 20;

// Whether the bytes of an existing .original file can be read (kGood) or
// not (kUnreadable, and *why says what is wrong, as a clause: "ends in the
// middle of a line"). A file cannot be read when it
// - holds a NUL byte (a file cut short by a crash is often padded with
//   zeros; a UTF-16 text without its byte-order mark cannot be told from
//   one),
// - ends in the middle of a line: its last line has no line end and is
//   neither a comment, nor a section header with its "]", nor a key with
//   its "=" (a value cut short cannot be told from a shorter one),
// - or has no [OriginalSetup] VersionOriginal that is a whole number, as
//   the agent reads numbers (a file cut before it, or no such file at all).
// A file that can be read is one the agent writes into; one that cannot is
// left exactly as it is.
agent::OriginalState JudgeOriginal(const std::string& bytes, std::string* why);
// The file's bytes as the agent reads and edits them, then judged: a file
// in UTF-16 little-endian with its byte-order mark (as a Unicode engine's
// private-profile functions keep it) becomes UTF-8 in *bytes and *utf16 is
// set; one with half a surrogate pair cannot be read. Any other file is
// taken as it is.
agent::OriginalState JudgeOriginalFile(std::string* bytes, bool* utf16, std::string* why);
// The bytes to write for the file's text: UTF-16 with its mark when the
// file was.
std::string OriginalFileBytes(const std::string& text, bool utf16);

// ---- test mode ------------------------------------------------------------

// On exactly when TestMode is "1" and TestModeDate is today's date written
// "dd-MON-yyyy" (exact text).
bool TestModeOn(const std::string& testMode, const std::string& testModeDate, const std::string& today);

// ---- names from the .info file ------------------------------------------

// A file name the .info file gives (NameOfUpdateFile, NameOfInformFile),
// reduced to the text after its last "\", ":" or "/"; false when what is
// left is no plain file name (it would choose a path outside the agent
// folder, or a device).
bool AgentFileNameOf(const std::string& name, std::string* reduced);

}  // namespace update
