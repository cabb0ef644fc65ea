#include "update/description.h"

#include "package/layout.h"
#include "ui/markup.h"
#include "update/texts.h"
#include "util/text.h"

namespace update {

namespace {

constexpr char kOriginalSetup[] = "OriginalSetup";
constexpr char kNewSetup[] = "NewSetup";

// Versions and stamps are 32-bit values.
int64_t As32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

Description::Description(AgentSystem& system, const std::string& agentFolder, const std::string& infoFileName,
                         const std::string& originalFileName)
    : sys_(system),
      folder_(agentFolder),
      infoPath_(agentFolder + infoFileName),
      originalPath_(agentFolder + originalFileName) {}

std::string Description::OriginalString(const char* section, const char* key, const std::string& def) {
  return sys_.ReadIni(originalPath_, section, key, def);
}
int64_t Description::OriginalInt(const char* section, const char* key, int64_t def) {
  return StrToInt64Def(sys_.ReadIni(originalPath_, section, key, IntToStr(def)), def);
}
// The .original file comes with the installed product; the agent writes
// into it but never makes one (a file it made would hold nothing but its
// own times, and stop being "missing" to the checks that follow).
void Description::WriteOriginalInt(const char* key, int64_t value) {
  if (sys_.Exists(originalPath_)) sys_.WriteIni(originalPath_, kOriginalSetup, key, IntToStr(value));
}
void Description::WriteOriginalSeconds(const char* key, int64_t seconds) {
  if (!sys_.Exists(originalPath_)) return;
  WriteOriginalInt(key, seconds);
  sys_.WriteIni(originalPath_, kOriginalSetup, std::string("__") + key, SecondsText(seconds));
}

std::string Description::InfoString(const char* section, const char* key) {
  return sys_.ReadIni(infoPath_, section, key, "");
}
int64_t Description::InfoInt(const char* section, const char* key, int64_t def) {
  return StrToInt64Def(sys_.ReadIni(infoPath_, section, key, IntToStr(def)), def);
}
bool Description::InfoFlag(const char* key) { return sys_.ReadIni(infoPath_, kNewSetup, key, "0") == "1"; }
bool Description::OverriddenFlag(Override position, const char* key) {
  // The file is not read when the override decides.
  return transient_.Get(position) != kNotSet ? transient_.Flag(position, false) : InfoFlag(key);
}

int64_t Description::ProbeSecondsInterval() { return OriginalInt(kOriginalSetup, "ProbeSecondsInterval", 0); }
int64_t Description::ProbeSecondsLast() { return OriginalInt(kOriginalSetup, "ProbeSecondsLast", 0); }
int64_t Description::ReAskSecondsInterval() { return OriginalInt(kOriginalSetup, "ReAskSecondsInterval", 0); }
int64_t Description::ReAskSecondsLast() { return OriginalInt(kOriginalSetup, "ReAskSecondsLast", 0); }
int64_t Description::VersionOriginal() { return As32(OriginalInt(kOriginalSetup, "VersionOriginal", 0)); }
int64_t Description::OriginalStamp() { return As32(OriginalInt(kOriginalSetup, "Stamp", 0)); }
std::string Description::OriginalProgramName() { return OriginalString(kOriginalSetup, "ProgramName", ""); }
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
  return sys_.ReadIni(originalPath_, "AutoUpdate", key, AgentTextDefault(key));
}

void Description::WriteProbeSecondsInterval(int64_t value) { WriteOriginalInt("ProbeSecondsInterval", value); }
void Description::WriteReAskSecondsInterval(int64_t value) { WriteOriginalInt("ReAskSecondsInterval", value); }
void Description::WriteProbeSecondsLast(int64_t seconds) { WriteOriginalSeconds("ProbeSecondsLast", seconds); }
void Description::WriteReAskSecondsLast(int64_t seconds) { WriteOriginalSeconds("ReAskSecondsLast", seconds); }
void Description::WriteVersionOriginal(int64_t value) { WriteOriginalInt("VersionOriginal", value); }
void Description::WriteOriginalStamp(int64_t value) { WriteOriginalInt("Stamp", value); }

std::string Description::DownloadUrlUpdate() { return InfoString(kNewSetup, "DownloadURL_UPDATE"); }
std::string Description::NameOfUpdateFile() { return InfoString(kNewSetup, "NameOfUpdateFile"); }
int64_t Description::SizeOfUpdateFile() { return InfoInt(kNewSetup, "SizeOfUpdateFile", 0); }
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
int64_t Description::AutoInformWidth() { return InfoInt("AutoInform", "AutoInformW", 360); }
int64_t Description::AutoInformHeight() { return InfoInt("AutoInform", "AutoInformH", 360); }

}  // namespace update
