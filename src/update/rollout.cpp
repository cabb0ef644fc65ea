// Staged rollouts and channels: the keys of the two description files that
// hold them, and the agent's steps. A staged release ([NewSetup]
// RolloutPercent) is offered to the installations whose bucket, drawn once
// and kept in the .original file, is below the percentage; a channel
// ([OriginalSetup] Channel) makes the agent fetch its own .info file.
#include <cstdint>
#include <string>

#include "package/reader.h"
#include "update/agent.h"
#include "util/debug.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

namespace {

constexpr char kOriginalSetup[] = "OriginalSetup";
constexpr char kRolloutBucketKey[] = "RolloutBucket";
constexpr char kChannelKey[] = "Channel";
// Random bytes asked for one bucket: the first below 200 decides, so 16
// leave about one draw in 3e10 without a bucket.
constexpr size_t kBucketBytes = 16;

// A line of these steps goes to the debug channel and the trace log alike.
void Note(const std::string& line) {
  DebugPidLine(" " + line);
  TraceLog(line);
}

}  // namespace

// ---- the keys ------------------------------------------------------------------

std::string Description::RolloutPercentText() { return files_.ReadIni(infoPath_, "NewSetup", "RolloutPercent", ""); }
std::string Description::RolloutBucketText() {
  return files_.ReadIni(originalPath_, kOriginalSetup, kRolloutBucketKey, "");
}
std::string Description::ChannelText() { return files_.ReadIni(originalPath_, kOriginalSetup, kChannelKey, ""); }
std::string Description::InfoChannelText() { return files_.ReadIni(infoPath_, "General", kChannelKey, ""); }

void Description::WriteRolloutBucket(int bucket) { WriteOriginalInt(kRolloutBucketKey, bucket); }
// ---- channels ----------------------------------------------------------------------

void Agent::ChooseInfoFile(bool trace) {
  // A channel set by a control code holds for this agent's run only; the
  // .original file's is the installation's own.
  const std::string value = channelHeld_ ? heldChannel_ : d_.ChannelText();
  bool valid = true;
  std::string channel = ChannelOf(value, &valid);
  const std::string base = host_.OwnPackage().InfoFileName();
  std::string name = ChannelInfoName(base, channel);
  // A channel's description is always a .info name, so of the agent's own
  // files only the agent and its X_ copy could have it (should a package
  // name its agent so; the .original file and the trace log end otherwise):
  // the fetched description must never replace them (or a failed check
  // empty them).
  const std::string agentName = host_.OwnPackage().AgentFileName();
  const bool clash = !channel.empty() && (SameText(name, agentName) || SameText(name, "X_" + agentName));
  if (clash) {
    channel.clear();
    name = base;
  }
  channel_ = channel;
  d_.UseInfoFileName(name);
  if (!trace) return;
  if (!valid) Note("Channel=" + value + " is no channel name (1 to 16 letters and digits): the default channel");
  else if (clash) Note("Channel=" + value + " would name another file of the agent: the default channel");
  else if (!channel.empty()) Note("Channel=" + channel + ": " + name);
}

bool Agent::FallBackToDefaultChannel(const std::string& base, std::string* error) {
  const std::string name = host_.OwnPackage().InfoFileName();
  Note("Channel=" + channel_ + ": " + ExtractFileName(d_.InfoPath()) + " is not published: the default channel's " +
       name);
  channel_.clear();
  d_.UseInfoFileName(name);
  return DownloadFileAU(base, d_.InfoPath(), agent::kInfoFile, error);
}

intptr_t Agent::SetChannel(intptr_t atom) {
  std::string name;
  if (atom != 0) {
    name = sys_.own.AtomText(uint16_t(atom & 0xFFFF));
    if (name.empty()) return 0;  // no such atom: nothing was named
  }
  bool valid = true;
  const std::string channel = ChannelOf(name, &valid);
  // Any process on the desktop can send this: the channel it names holds
  // until this agent ends and is never written into the .original file, so
  // that no message can move an installation to another channel for good.
  // The channel the file names (as agentctl sends it after writing the
  // file) is no hold: the agent follows the file again.
  bool fileValid = true;
  const bool fileChannel = valid && ChannelOf(d_.ChannelText(), &fileValid) == channel && fileValid;
  Note("Set Channel=" + LogSafeText(name) +
       (!valid        ? " --- no channel name (1 to 16 letters and digits)"
        : fileChannel ? " --- the .original file's channel"
                      : " --- holds until this agent ends; the .original file is not changed"));
  if (!valid) return 0;
  channelHeld_ = !fileChannel;
  heldChannel_ = channel;
  return 1;
}

// ---- staged rollouts -----------------------------------------------------------------

int Agent::KeptRolloutBucket() {
  const int kept = RolloutBucketOf(d_.RolloutBucketText());
  if (kept != kNoBucket) return kept;
  // The .original file comes with the installed product: without it a
  // bucket could not be kept, and one drawn anew at every check would in
  // the end give a staged release to every installation.
  if (!files_.Exists(d_.OriginalPath())) return kNoBucket;
  uint8_t bytes[kBucketBytes];
  const int drawn = sys_.own.RandomBytes(bytes, sizeof bytes) ? BucketFromRandom(bytes, sizeof bytes) : kNoBucket;
  if (drawn == kNoBucket) {
    Note("ERROR: the system's random source gave no RolloutBucket");
    return kNoBucket;
  }
  d_.WriteRolloutBucket(drawn);
  // Kept only when it reads back (a read-only file keeps nothing): the same
  // rule as above.
  if (RolloutBucketOf(d_.RolloutBucketText()) != drawn) {
    Note("ERROR: RolloutBucket=" + IntToStr(drawn) + " could not be kept in " + d_.OriginalPath());
    return kNoBucket;
  }
  Note("RolloutBucket=" + IntToStr(drawn) + " drawn and kept");
  return drawn;
}

bool Agent::OfferedByRollout() {
  const std::string text = d_.RolloutPercentText();
  bool malformed = false;
  const int percent = RolloutPercentOf(text, &malformed);
  if (malformed) Note("RolloutPercent=" + text + " is no whole number: read as 0");
  if (percent >= 100) return true;
  const std::string staged = "Rollout: RolloutPercent=" + IntToStr(percent);
  if (s_.checkMode == agent::kOnDemandRunning) {
    Note(staged + " --- ignored: the user asked for this check");
    return true;
  }
  const int bucket = KeptRolloutBucket();
  const bool offered = RolloutOffers(percent, bucket, false);
  Note(staged + " RolloutBucket=" + IntToStr(bucket) + (offered ? " --- offered" : " --- not yet offered"));
  return offered;
}

}  // namespace update
