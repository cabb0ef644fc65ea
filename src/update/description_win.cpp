#include "update/description_win.h"

#include "package/layout.h"
#include "stub/stub.h"
#include "ui/markup.h"
#include "util/ini.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace update {

namespace {

constexpr char kOriginalSetup[] = "OriginalSetup";
constexpr char kNewSetup[] = "NewSetup";

std::string OriginalString(const char* section, const char* key, const std::string& def) {
  return ReadIniString(OriginalPath(), section, key, def);
}
int64_t OriginalInt(const char* key, int64_t def) { return ReadIniInt(OriginalPath(), kOriginalSetup, key, def); }
// The .original file comes with the installed product; the agent writes
// into it but never makes one (a file it made would hold nothing but its
// own times, and stop being "missing" to the checks that follow).
void WriteOriginalInt(const char* key, int64_t value) {
  if (pkg::FileExists(OriginalPath())) WriteIniInt(OriginalPath(), kOriginalSetup, key, value);
}
void WriteOriginalSeconds(const char* key, int64_t seconds) {
  if (!pkg::FileExists(OriginalPath())) return;
  WriteOriginalInt(key, seconds);
  WriteIniString(OriginalPath(), kOriginalSetup, std::string("__") + key, SecondsText(seconds));
}

std::string InfoString(const char* section, const char* key) { return ReadIniString(InfoPath(), section, key, ""); }
int64_t InfoInt(const char* section, const char* key, int64_t def) {
  return ReadIniInt(InfoPath(), section, key, def);
}
bool InfoFlag(const char* key) { return ReadIniString(InfoPath(), kNewSetup, key, "0") == "1"; }
bool OverriddenFlag(Override position, const char* key) {
  const TransientSettings& t = Transient();
  // The file is not read when the override decides.
  return t.Get(position) != kNotSet ? t.Flag(position, false) : InfoFlag(key);
}

// Versions and stamps are 32-bit values.
int64_t As32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

std::string AgentFolder() { return GetExeDir(true); }
std::string InfoPath() { return AgentFolder() + stub::OwnPackage().InfoFileName(); }
std::string OriginalPath() { return AgentFolder() + stub::OwnPackage().OriginalFileName(); }

int64_t ProbeSecondsInterval() { return OriginalInt("ProbeSecondsInterval", 0); }
int64_t ProbeSecondsLast() { return OriginalInt("ProbeSecondsLast", 0); }
int64_t ReAskSecondsInterval() { return OriginalInt("ReAskSecondsInterval", 0); }
int64_t ReAskSecondsLast() { return OriginalInt("ReAskSecondsLast", 0); }
int64_t VersionOriginal() { return As32(OriginalInt("VersionOriginal", 0)); }
int64_t OriginalStamp() { return As32(OriginalInt("Stamp", 0)); }
std::string OriginalProgramName() { return OriginalString(kOriginalSetup, "ProgramName", ""); }
std::string TargetDir() { return OriginalString("Directories", "TargetDir", ""); }
std::string SharedDir() { return OriginalString("Directories", "SharedDir", ""); }
std::string AuxiliaryDir() { return OriginalString("Directories", "AuxiliaryDir", ""); }

BoxLook AgentBoxLook() {
  BoxLook b;
  b.buttons = OriginalString("MsgBox", "BtnText", box::kDefaultButtonTexts);
  b.error = OriginalString("MsgBox", "Error", "Error");
  b.confirm = OriginalString("MsgBox", "Confirm", "Confirm");
  b.attention = OriginalString("MsgBox", "Attention", "Attention");
  AgentBoxFont(&b.fontName, &b.fontSize, &b.charset);
  return b;
}

void AgentBoxFont(std::string* fontName, int* fontSize, int* charset) {
  *fontName = OriginalString("MsgBox", "FontName", "Tahoma");
  *charset = int(ReadIniInt(OriginalPath(), "MsgBox", "CharSet", 0));
  *fontSize = int(ReadIniInt(OriginalPath(), "MsgBox", "FontSize", 8));
}

std::string AgentText(const std::string& key, const std::string& def) {
  return ReadIniString(OriginalPath(), "AutoUpdate", key, def);
}

void WriteProbeSecondsInterval(int64_t value) { WriteOriginalInt("ProbeSecondsInterval", value); }
void WriteReAskSecondsInterval(int64_t value) { WriteOriginalInt("ReAskSecondsInterval", value); }
void WriteProbeSecondsLast(int64_t seconds) { WriteOriginalSeconds("ProbeSecondsLast", seconds); }
void WriteReAskSecondsLast(int64_t seconds) { WriteOriginalSeconds("ReAskSecondsLast", seconds); }
void WriteVersionOriginal(int64_t value) { WriteOriginalInt("VersionOriginal", value); }
void WriteOriginalStamp(int64_t value) { WriteOriginalInt("Stamp", value); }

std::string DownloadUrlUpdate() { return InfoString(kNewSetup, "DownloadURL_UPDATE"); }
std::string NameOfUpdateFile() { return InfoString(kNewSetup, "NameOfUpdateFile"); }
int64_t SizeOfUpdateFile() { return InfoInt(kNewSetup, "SizeOfUpdateFile", 0); }
bool ConfirmBeforeDownload() { return OverriddenFlag(kConfirmDownload, "RequestConfirmationBeforeDownload"); }
bool ConfirmBeforeDownloadForce() {
  return OverriddenFlag(kConfirmDownloadForce, "RequestConfirmationBeforeDownloadForce");
}
bool ConfirmBeforeInstall() { return OverriddenFlag(kConfirmInstall, "RequestConfirmationBeforeInstall"); }
bool ConfirmBeforeInstallForce() {
  return OverriddenFlag(kConfirmInstallForce, "RequestConfirmationBeforeInstallForce");
}
bool BackgroundUpdate() { return OverriddenFlag(kBackgroundUpdate, "BackgroundUpdate"); }
bool RestartProcess() { return OverriddenFlag(kRestartProcess, "RestartProcess"); }
bool InformFinish() { return OverriddenFlag(kInformFinish, "InformFinish"); }
std::string ShutDownMethod() { return InfoString(kNewSetup, "ShutDownMethod"); }
std::string RunningProcess() { return InfoString(kNewSetup, "RunningProcess"); }
std::string NewProgramName() { return InfoString(kNewSetup, "ProgramName"); }
int64_t VersionNew() { return As32(InfoInt(kNewSetup, "VersionNew", 0)); }
int64_t NewStamp() { return As32(InfoInt(kNewSetup, "Stamp", 0)); }
std::string ValidVersions() { return InfoString(kNewSetup, "ValidVersions"); }
bool RemoveStartUpShortcut() { return InfoFlag("RemoveStartUpShortcut"); }
bool RemoveCheckForNewUpdateShortcut() { return InfoFlag("RemoveCheckForNewUpdateShortcut"); }
int64_t AutoInform() { return InfoInt("General", "AutoInform", 0); }
std::string DownloadUrlInform() { return InfoString("AutoInform", "DownloadURL_INFORM"); }
std::string NameOfInformFile() { return InfoString("AutoInform", "NameOfInformFile"); }
int64_t SizeOfInformFile() { return InfoInt("AutoInform", "SizeOfInformFile", 0); }
int64_t AutoInformWidth() { return InfoInt("AutoInform", "AutoInformW", 360); }
int64_t AutoInformHeight() { return InfoInt("AutoInform", "AutoInformH", 360); }

TransientSettings& Transient() {
  static TransientSettings settings;
  return settings;
}

std::string GetTransientSettings() { return Transient().ToList(); }

int64_t NowSeconds() { return SecondsOf(NowDateTime()); }

}  // namespace update
