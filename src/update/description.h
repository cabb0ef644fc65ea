// The agent's two description files, key by key: the .original file
// (the installed product, the agent's timing state, the texts of its
// messages) and the .info file (the newest release, downloaded by every
// check). Every reader reads the file at the moment it is called (nothing
// is cached) and gives the key's default when the file, the key or a
// number is missing; flags are true only for the text "1", and the flags
// the transient overrides stand in for are read through them.
#pragma once

#include <cstdint>
#include <string>

#include "update/rules.h"
#include "update/system.h"

namespace update {

class Description {
 public:
  // `agentFolder` ends with "\"; the two names are the package's.
  Description(AgentSystem& system, const std::string& agentFolder, const std::string& infoFileName,
              const std::string& originalFileName);

  // ---- where they are
  const std::string& AgentFolder() const { return folder_; }  // with a trailing "\"
  const std::string& InfoPath() const { return infoPath_; }
  const std::string& OriginalPath() const { return originalPath_; }

  // ---- the .original file
  int64_t ProbeSecondsInterval();
  int64_t ProbeSecondsLast();
  int64_t ReAskSecondsInterval();
  int64_t ReAskSecondsLast();
  int64_t VersionOriginal();  // as a 32-bit value
  int64_t OriginalStamp();    // as a 32-bit value
  std::string OriginalProgramName();
  bool Quiet();  // [OriginalSetup] Quiet: the agent shows nothing and waits for nobody
  std::string TargetDir();
  std::string SharedDir();
  std::string AuxiliaryDir();
  BoxLook AgentBoxLook();
  // Only the font of it (what every tick hands to the box): three keys read
  // instead of seven.
  void AgentBoxFont(std::string* fontName, int* fontSize, int* charset);
  // An [AutoUpdate] text (s2 ... s43); missing or empty, its English
  // default of update/texts.h (never empty).
  std::string AgentText(const std::string& key);

  // Writers of [OriginalSetup]: the number in decimal; the two "Seconds"
  // times also write their readable "__" companion. The .original file
  // comes with the installed product: nothing is written when it is
  // missing.
  void WriteProbeSecondsInterval(int64_t value);
  void WriteReAskSecondsInterval(int64_t value);
  void WriteProbeSecondsLast(int64_t seconds);
  void WriteReAskSecondsLast(int64_t seconds);
  void WriteVersionOriginal(int64_t value);
  void WriteOriginalStamp(int64_t value);

  // ---- the .info file
  std::string DownloadUrlUpdate();
  std::string NameOfUpdateFile();
  int64_t SizeOfUpdateFile();
  bool ConfirmBeforeDownload();       // RequestConfirmationBeforeDownload, override 2
  bool ConfirmBeforeDownloadForce();  // override 7
  bool ConfirmBeforeInstall();        // override 3
  bool ConfirmBeforeInstallForce();   // override 8
  bool BackgroundUpdate();            // override 4
  bool RestartProcess();              // override 6
  bool InformFinish();                // override 5
  std::string ShutDownMethod();
  std::string RunningProcess();
  std::string NewProgramName();
  int64_t VersionNew();  // as a 32-bit value
  int64_t NewStamp();    // as a 32-bit value
  std::string ValidVersions();
  int64_t AutoInform();  // [General] AutoInform: 1 makes the release an inform
  std::string DownloadUrlInform();
  std::string NameOfInformFile();
  int64_t SizeOfInformFile();
  int64_t AutoInformWidth();
  int64_t AutoInformHeight();

  // ---- transient overrides: this agent's (all "not set" at start)
  TransientSettings& Transient() { return transient_; }
  // Their list form, "|255|255|255|255|255|255|255|255|" when nothing is set.
  std::string TransientList() const { return transient_.ToList(); }

 private:
  std::string OriginalString(const char* section, const char* key, const std::string& def);
  int64_t OriginalInt(const char* section, const char* key, int64_t def);
  void WriteOriginalInt(const char* key, int64_t value);
  void WriteOriginalSeconds(const char* key, int64_t seconds);
  std::string InfoString(const char* section, const char* key);
  int64_t InfoInt(const char* section, const char* key, int64_t def);
  bool InfoFlag(const char* key);
  bool OverriddenFlag(Override position, const char* key);

  AgentSystem& sys_;
  std::string folder_;
  std::string infoPath_;
  std::string originalPath_;
  TransientSettings transient_;
};

}  // namespace update
