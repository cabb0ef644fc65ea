#include "update/description.h"

#include "package/layout.h"
#include "ui/markup.h"
#include "update/texts.h"
#include "util/debug.h"
#include "util/ini_text.h"
#include "util/text.h"
#include "util/trace.h"

namespace update {

namespace {

constexpr char kOriginalSetup[] = "OriginalSetup";
// A value no INI line can hold: the key is missing.
const char kMissing[] = "\x01";
constexpr char kNewSetup[] = "NewSetup";

// Versions and stamps are 32-bit values.
int64_t As32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

Description::Description(sys::Files& files, const std::string& agentFolder, const std::string& infoFileName,
                         const std::string& originalFileName)
    : files_(files),
      folder_(agentFolder),
      infoPath_(agentFolder + infoFileName),
      originalPath_(agentFolder + originalFileName) {}

std::string Description::OriginalString(const char* section, const char* key, const std::string& def) {
  return files_.ReadIni(originalPath_, section, key, def);
}
int64_t Description::OriginalInt(const char* section, const char* key, int64_t def) {
  return StrToInt64Def(files_.ReadIni(originalPath_, section, key, IntToStr(def)), def);
}
// ---- the .original file: reading it whole, writing a step in one piece -----

agent::OriginalState Description::LoadOriginal(std::string* bytes, std::string* why) {
  bytes->clear();
  if (!files_.Exists(originalPath_)) {
    *why = "is missing";
    return agent::kOriginalMissing;
  }
  const uint64_t size = files_.FileSize(originalPath_);
  if (size > kMaxOriginalFile) {
    *why = "is larger than " + UIntToStr(kMaxOriginalFile) + " bytes";
    return agent::kOriginalUnreadable;
  }
  if (size) *bytes = files_.ReadFile(originalPath_, 0);
  if (bytes->size() != size) {
    *why = "could not be read";
    return agent::kOriginalUnreadable;
  }
  return JudgeOriginalFile(bytes, &originalUtf16_, why);
}

agent::OriginalState Description::OriginalState(std::string* why) {
  std::string bytes, unused;
  return LoadOriginal(&bytes, why ? why : &unused);
}

void Description::Step::PutSeconds(const char* key, int64_t seconds) {
  PutInt(key, seconds);
  Add(key, SecondsText(seconds), true, false);
}

void Description::Step::Add(const char* key, const std::string& value, bool companion, bool remove) {
  if (count_ >= kMaxChanges) return;  // never: the steps are the agent's own
  Change& c = changes_[count_++];
  c.key = key;
  c.companion = companion;
  c.remove = remove;
  c.value = value;
}

std::string Description::Step::IntToText(int64_t value) { return IntToStr(value); }

Description::Held* Description::HeldFor(const std::string& key) {
  if (SameText(key, "ProbeSecondsLast")) return &probeLast_;
  if (SameText(key, "ReAskSecondsLast")) return &reAskLast_;
  if (SameText(key, "Stamp")) return &stamp_;
  return nullptr;
}

// The .original file comes with the installed product; the agent writes
// into it but never makes one (a file it made would hold nothing but its
// own times, and stop being "missing" to the checks that follow), and never
// writes into one it cannot read (its times appended to a file cut short
// would make it no better, and the file is the publisher's evidence).
bool Description::WriteOriginal(const Step& step) {
  std::string why, bytes, error;
  const agent::OriginalState state = LoadOriginal(&bytes, &why);
  bool written = false;
  if (state == agent::kOriginalUnreadable) {
    error = originalPath_ + " " + why + ": nothing written to it";
  } else if (state == agent::kOriginalGood) {
    IniText ini(bytes);
    bool fits = true;
    for (int i = 0; i < step.count_; ++i) {
      const Step::Change& c = step.changes_[i];
      const std::string key = c.companion ? std::string("__") + c.key : std::string(c.key);
      fits = fits && (c.remove ? ini.Remove(kOriginalSetup, key) : ini.Set(kOriginalSetup, key, c.value));
    }
    // What the agent writes must leave a file it can read.
    if (!fits || JudgeOriginal(ini.Text(), &why) != agent::kOriginalGood)
      error = originalPath_ + " --- a value cannot be written as given";
    else
      written = files_.Rewrite(originalPath_, OriginalFileBytes(ini.Text(), originalUtf16_), &error);
  }
  if (!error.empty()) {
    DebugPidLine(" ==== " + error);
    TraceLog("ERROR: " + error);
  }
  for (int i = 0; i < step.count_; ++i) {
    const Step::Change& c = step.changes_[i];
    if (Held* held = c.companion ? nullptr : HeldFor(c.key)) {
      held->set = !written;
      held->value = StrToInt64Def(c.value, 0);
    }
  }
  return written;
}

void Description::WriteOriginalInt(const char* key, int64_t value) {
  Step step;
  step.PutInt(key, value);
  WriteOriginal(step);
}
void Description::WriteOriginalSeconds(const char* key, int64_t seconds) {
  Step step;
  step.PutSeconds(key, seconds);
  WriteOriginal(step);
}

std::string Description::InfoString(const char* section, const char* key) {
  return files_.ReadIni(infoPath_, section, key, "");
}
int64_t Description::InfoInt(const char* section, const char* key, int64_t def) {
  return StrToInt64Def(files_.ReadIni(infoPath_, section, key, IntToStr(def)), def);
}
bool Description::InfoFlag(const char* key) { return files_.ReadIni(infoPath_, kNewSetup, key, "0") == "1"; }
bool Description::OverriddenFlag(Override position, const char* key) {
  // The file is not read when the override decides.
  return transient_.Get(position) != kNotSet ? transient_.Flag(position, false) : InfoFlag(key);
}

int64_t Description::ProbeSecondsInterval() {
  return HeldOr(probeIntervalForRun_, OriginalInt(kOriginalSetup, "ProbeSecondsInterval", 0));
}
int64_t Description::ProbeSecondsLast() { return HeldOr(probeLast_, OriginalInt(kOriginalSetup, "ProbeSecondsLast", 0)); }
int64_t Description::ReAskSecondsInterval() { return OriginalInt(kOriginalSetup, "ReAskSecondsInterval", 0); }
int64_t Description::ReAskSecondsLast() { return HeldOr(reAskLast_, OriginalInt(kOriginalSetup, "ReAskSecondsLast", 0)); }
int64_t Description::VersionOriginal() { return As32(OriginalInt(kOriginalSetup, "VersionOriginal", 0)); }
int64_t Description::OriginalStamp() { return As32(HeldOr(stamp_, OriginalInt(kOriginalSetup, "Stamp", 0))); }
void Description::HoldProbeIntervalForRun(int64_t value) {
  probeIntervalForRun_.set = true;
  probeIntervalForRun_.value = value;
}
std::string Description::LastUpdate() { return OriginalString(kOriginalSetup, "LastUpdate", ""); }
int64_t Description::LastUpdateVersion() { return As32(OriginalInt(kOriginalSetup, "LastUpdateVersion", 0)); }
std::string Description::InstallingUpdate() { return OriginalString(kOriginalSetup, "InstallingUpdate", ""); }
std::string Description::OriginalProgramName() { return OriginalString(kOriginalSetup, "ProgramName", ""); }
bool Description::KeepUpdatePackage() { return OriginalString(kOriginalSetup, "KeepUpdatePackage", "1") == "1"; }
std::string Description::PackagePath(const char* ending) const {
  return originalPath_.substr(0, originalPath_.size() - (sizeof ".original" - 1)) + ending;
}
std::string Description::HeldSha256(bool previous) {
  return OriginalString(kOriginalSetup, previous ? "PreviousSha256" : "KeptSha256", "");
}
int64_t Description::PreviousVersion() { return As32(OriginalInt(kOriginalSetup, "PreviousVersion", 0)); }
int64_t Description::ProvingSeconds() { return As32(OriginalInt(kOriginalSetup, "ProvingSeconds", 0)); }
int64_t Description::RolledBackVersion() { return As32(OriginalInt(kOriginalSetup, "RolledBackVersion", 0)); }
int64_t Description::RolledBackStamp() { return As32(OriginalInt(kOriginalSetup, "RolledBackStamp", 0)); }
bool Description::Quiet() { return OriginalString(kOriginalSetup, "Quiet", "0") == "1"; }
std::string Description::TargetDir() { return OriginalString("Directories", "TargetDir", ""); }
std::string Description::SharedDir() { return OriginalString("Directories", "SharedDir", ""); }
std::string Description::AuxiliaryDir() { return OriginalString("Directories", "AuxiliaryDir", ""); }

BoxLook Description::AgentBoxLook() {
  BoxLook b;
  b.buttons = OriginalString("MsgBox", "BtnText", box::kDefaultButtonTexts);
  b.error = OriginalString("MsgBox", "Error", "Error");
  b.confirm = OriginalString("MsgBox", "Confirm", "Confirm");
  b.attention = OriginalString("MsgBox", "Attention", "Attention");
  AgentBoxFont(&b.fontName, &b.fontSize, &b.charset);
  return b;
}

void Description::AgentBoxFont(std::string* fontName, int* fontSize, int* charset) {
  *fontName = OriginalString("MsgBox", "FontName", "Tahoma");
  *charset = int(OriginalInt("MsgBox", "CharSet", 0));
  *fontSize = int(OriginalInt("MsgBox", "FontSize", 8));
}

std::string Description::AgentText(const std::string& key) {
  return files_.ReadIni(originalPath_, "AutoUpdate", key, AgentTextDefault(key));
}

std::string Description::AgentTextOfGroup(const char* key, std::initializer_list<const char*> group) {
  for (const char* k : group)
    if (files_.ReadIni(originalPath_, "AutoUpdate", k, kMissing) != kMissing)
      return files_.ReadIni(originalPath_, "AutoUpdate", key, "");
  return AgentTextDefault(key);
}

void Description::WriteProbeSecondsInterval(int64_t value) {
  probeIntervalForRun_.set = false;
  WriteOriginalInt("ProbeSecondsInterval", value);
}
void Description::WriteReAskSecondsInterval(int64_t value) { WriteOriginalInt("ReAskSecondsInterval", value); }
void Description::WriteProbeSecondsLast(int64_t seconds) {
  probedThisRun_ = true;
  WriteOriginalSeconds("ProbeSecondsLast", seconds);
}
void Description::WriteCheck(int64_t seconds, int index, const std::string& text) {
  probedThisRun_ = true;
  Step step;
  step.PutSeconds("ProbeSecondsLast", seconds);
  step.PutInt("LastCheck", index);
  step.Put("LastCheckText", IniValue(text));
  step.PutSeconds("LastCheckSeconds", seconds);
  WriteOriginal(step);
}
void Description::WriteReAskSecondsLast(int64_t seconds) { WriteOriginalSeconds("ReAskSecondsLast", seconds); }
void Description::WriteVersionOriginal(int64_t value) { WriteOriginalInt("VersionOriginal", value); }
void Description::WriteOriginalStamp(int64_t value) { WriteOriginalInt("Stamp", value); }
void Description::WriteOffer(int64_t seconds, int64_t stamp) {
  Step step;
  step.PutSeconds("ReAskSecondsLast", seconds);
  step.PutInt("Stamp", stamp);
  WriteOriginal(step);
}
void Description::WriteInstalling(const std::string& packageName, int64_t version, int64_t seconds) {
  Step step;
  step.Put("InstallingUpdate", packageName);
  step.Put("LastUpdate", "version " + IntToStr(version) + " is being installed");
  step.PutInt("LastUpdateVersion", version);
  step.PutSeconds("LastUpdateSeconds", seconds);
  WriteOriginal(step);
}
// Quiet, the two intervals, the channel and whether the package is kept:
// the keys docs/deploying.md tells an administrator to set. (Test mode and
// the trace are not in this file: the user's registry and the package.)
const char* const kAdministratorKeys[] = {"Quiet", "ProbeSecondsInterval", "ReAskSecondsInterval", "Channel",
                                          "KeepUpdatePackage"};

Description::Settings Description::AdministratorSettings() {
  Settings settings;
  for (const char* key : kAdministratorKeys) {
    std::string value = OriginalString(kOriginalSetup, key, kMissing);
    if (value != kMissing) settings.push_back({key, std::move(value)});
  }
  return settings;
}

bool Description::WriteUpdateOutcome(bool installed, int64_t version, const std::string& text, int64_t seconds,
                                     const Settings& kept, Step* more) {
  TraceLog("Last update: " + text);
  Step own;
  Step& step = more ? *more : own;
  for (const Setting& s : kept) {
    if (OriginalString(kOriginalSetup, s.key, kMissing) == s.value) continue;
    TraceLog(std::string("The administrator's ") + s.key + "=" + s.value + " kept across the update");
    step.Put(s.key, s.value);
  }
  if (installed) step.PutInt("VersionOriginal", version);
  step.Put("LastUpdate", IniValue(text));
  step.PutInt("LastUpdateVersion", version);
  step.PutSeconds("LastUpdateSeconds", seconds);
  step.Drop("InstallingUpdate");
  return WriteOriginal(step);
}

std::string Description::DownloadUrlUpdate() { return InfoString(kNewSetup, "DownloadURL_UPDATE"); }
std::string Description::NameOfUpdateFile() { return InfoString(kNewSetup, "NameOfUpdateFile"); }
int64_t Description::SizeOfUpdateFile() { return InfoInt(kNewSetup, "SizeOfUpdateFile", 0); }
std::string Description::SHA256OfUpdateFile() { return InfoString(kNewSetup, "SHA256OfUpdateFile"); }
std::string Description::SHA256OfUpdateMap() { return InfoString(kNewSetup, "SHA256OfUpdateMap"); }
bool Description::ConfirmBeforeDownload() {
  return OverriddenFlag(kConfirmDownload, "RequestConfirmationBeforeDownload");
}
bool Description::ConfirmBeforeDownloadForce() {
  return OverriddenFlag(kConfirmDownloadForce, "RequestConfirmationBeforeDownloadForce");
}
bool Description::ConfirmBeforeInstall() { return OverriddenFlag(kConfirmInstall, "RequestConfirmationBeforeInstall"); }
bool Description::ConfirmBeforeInstallForce() {
  return OverriddenFlag(kConfirmInstallForce, "RequestConfirmationBeforeInstallForce");
}
bool Description::BackgroundUpdate() { return OverriddenFlag(kBackgroundUpdate, "BackgroundUpdate"); }
bool Description::RestartProcess() { return OverriddenFlag(kRestartProcess, "RestartProcess"); }
bool Description::InformFinish() { return OverriddenFlag(kInformFinish, "InformFinish"); }
std::string Description::ShutDownMethod() { return InfoString(kNewSetup, "ShutDownMethod"); }
std::string Description::RunningProcess() { return InfoString(kNewSetup, "RunningProcess"); }
std::string Description::NewProgramName() { return InfoString(kNewSetup, "ProgramName"); }
int64_t Description::VersionNew() { return As32(InfoInt(kNewSetup, "VersionNew", 0)); }
int64_t Description::NewStamp() { return As32(InfoInt(kNewSetup, "Stamp", 0)); }
std::string Description::ValidVersions() { return InfoString(kNewSetup, "ValidVersions"); }
int64_t Description::AutoInform() { return InfoInt("General", "AutoInform", 0); }
std::string Description::DownloadUrlInform() { return InfoString("AutoInform", "DownloadURL_INFORM"); }
std::string Description::NameOfInformFile() { return InfoString("AutoInform", "NameOfInformFile"); }
int64_t Description::SizeOfInformFile() { return InfoInt("AutoInform", "SizeOfInformFile", 0); }
std::string Description::SHA256OfInformFile() { return InfoString("AutoInform", "SHA256OfInformFile"); }
std::string Description::Expires() { return InfoString("General", "Expires"); }
int Description::HealthySeconds() {
  const std::string text = files_.ReadIni(infoPath_, kNewSetup, "HealthySeconds", kMissing);
  return HealthySecondsOf(text, text != kMissing);
}
std::string Description::Recall() { return InfoString(kNewSetup, "Recall"); }
int64_t Description::AutoInformWidth() { return InfoInt("AutoInform", "AutoInformW", 360); }
int64_t Description::AutoInformHeight() { return InfoInt("AutoInform", "AutoInformH", 360); }

}  // namespace update
