#include "update/texts.h"

#include "util/text.h"

namespace update {

// The texts in key order. A first half (s11, s16) is followed by a second
// half (s12, s13, s18, s19; s17), so the halves end and start with a
// paragraph mark where the two meet. s17 is shown as it stands: the restart
// question speaks of "it".
const AgentTextDef kAgentTexts[] = {
    {"s2", "PROG_NAME cannot look for a new version: this computer has no connection to the Internet.",
     NameIn::kInstalled},
    {"s3", "File Download Aborted!", NameIn::kNone},
    {"s4", "File not Found!", NameIn::kNone},
    {"s5", "Unable to Download File!", NameIn::kNone},
    {"s11", "<B>A new version of PROG_NAME is available.</B><P>", NameIn::kRelease},
    {"s12", "Download and install it now?", NameIn::kRelease},
    {"s13", "Download it now? You will be asked before it is installed.", NameIn::kRelease},
    {"s14", "The new version of PROG_NAME has been downloaded.<P>Install it now?", NameIn::kRelease},
    {"s15", "Please close PROG_NAME so that the new version can be installed, then press OK.",
     NameIn::kExecutable},
    {"s16", "<B>PROG_NAME has been updated.</B>", NameIn::kRelease},
    {"s17", "<P>Start it again now?", NameIn::kNone},
    {"s18", "It will be downloaded and installed now.", NameIn::kRelease},
    {"s19", "It will be downloaded now; you will be asked before it is installed.", NameIn::kRelease},
    {"s20", "The new version of PROG_NAME will be installed now.", NameIn::kRelease},
    {"s21", "PROG_NAME is up to date.", NameIn::kInstalled},
    {"s22", "<B>Look for a new version of PROG_NAME?</B>", NameIn::kInstalled},
    {"s23", "<P>This needs a connection to the Internet.", NameIn::kInstalled},
    {"s24", "<P><P>Continue?", NameIn::kInstalled},
    {"s31", "Downloading INFO File...", NameIn::kNone},
    {"s32", "Downloading UPDATE File...", NameIn::kNone},
    {"s33", "Downloading INFORM File...", NameIn::kNone},
    {"s34", "New Version", NameIn::kNone},
    {"s35", "Download", NameIn::kNone},
    {"s40",
     "The update of PROG_NAME is not signed by the publisher.<P><P>Nothing was installed. The publisher must publish "
     "the update again; until then PROG_NAME stays as it is.",
     NameIn::kRelease},
    {"s41", "The message about the new version is not signed by the publisher.", NameIn::kNone},
    {"s42", "The update information on the server has expired. Please try again later.", NameIn::kNone},
    {"s43",
     "The downloaded update of PROG_NAME does not match the published release.<P><P>Nothing was installed. The "
     "publisher must publish the update again; until then PROG_NAME stays as it is.",
     NameIn::kRelease},
    {"s44",
     "<B>PROG_NAME has been rolled back.</B><P>Its new version did not work as it should, and the version it had "
     "before has been installed again.",
     NameIn::kInstalled},
    {"s45", "PROG_NAME could not be rolled back to the version it had before.", NameIn::kInstalled},
};
const size_t kAgentTextCount = sizeof kAgentTexts / sizeof kAgentTexts[0];

const AgentTextDef* FindAgentText(const std::string& key) {
  for (const AgentTextDef& t : kAgentTexts)
    if (SameText(key, t.key)) return &t;
  return nullptr;
}

std::string AgentTextDefault(const std::string& key) {
  const AgentTextDef* t = FindAgentText(key);
  return t ? t->english : "";
}

std::string AgentTextUse(const std::string& key) {
  static const struct {
    const char* key;
    const char* use;
  } kUses[] = {
      {"s2", "error box of a check the user asked for, when there is no Internet connection (the system's reason follows)"},
      {"s3", "a download the user cancelled"},
      {"s4", "a file missing in a local or network update folder (after the folder)"},
      {"s5", "a failed download from the server (after the address)"},
      {"s11", "download prompt, first half"},
      {"s12", "download prompt, second half, when no install question follows"},
      {"s13", "download prompt, second half, when the install question follows"},
      {"s14", "install prompt"},
      {"s15", "the box that asks the user to close the product (ShutDownMethod=Issue a Message Box)"},
      {"s16", "update finished, first half"},
      {"s17", "update finished, second half: the restart question"},
      {"s18", "forced download (RequestConfirmationBeforeDownloadForce), no install question follows"},
      {"s19", "forced download, the install question follows"},
      {"s20", "forced install notice (RequestConfirmationBeforeInstallForce)"},
      {"s21", "a check the user asked for found nothing to install"},
      {"s22", "check prompt, first part"},
      {"s23", "check prompt, the part about the Internet connection (left out for a local update folder)"},
      {"s24", "check prompt, last part"},
      {"s31", "status text while the .info file downloads"},
      {"s32", "status text while the update package downloads"},
      {"s33", "status text while the inform file downloads"},
      {"s34", "caption of the inform window"},
      {"s35", "button of the inform window"},
      {"s40", "an update package whose signature is missing or wrong"},
      {"s41", "an inform file whose signature is missing or wrong"},
      {"s42", "an .info file that is out of date (its validity has ended)"},
      {"s43", "an update package that is not the file the .info file describes"},
      {"s44", "an update that did not come up, or that the publisher recalled, was rolled back"},
      {"s45", "rolling an update back failed (the reason follows)"},
  };
  for (const auto& u : kUses)
    if (SameText(key, u.key)) return u.use;
  return "";
}

namespace {
constexpr KeyType S = KeyType::kString;
constexpr KeyType I = KeyType::kInteger;
constexpr KeyType F = KeyType::kFlag;
}  // namespace

const FileKeyDef kOriginalKeys[] = {
    {"OriginalSetup", "VersionOriginal", I, "0", true,
     "the installed product's version; 0 or less (or a missing file) stops every update; the agent writes the new "
     "version after a confirmed installation or a shown inform"},
    {"OriginalSetup", "ProbeSecondsInterval", I, "0", false,
     "seconds between two background checks; 0: one check per run of the agent; -1: no background checks (checks "
     "the user asks for still run)"},
    {"OriginalSetup", "ProbeSecondsLast", I, "0", true, "time of the last check (seconds since 30 December 1899, local time)"},
    {"OriginalSetup", "__ProbeSecondsLast", S, "", true, "the same time as readable text; never read"},
    {"OriginalSetup", "ReAskSecondsInterval", I, "0", false,
     "seconds after which a release that was already offered (declined, or failed to install) is offered again; "
     "0 or less: only a new Stamp or a check the user asks for offers it again"},
    {"OriginalSetup", "ReAskSecondsLast", I, "0", true, "time the last release was offered"},
    {"OriginalSetup", "__ReAskSecondsLast", S, "", true, "the same time as readable text; never read"},
    {"OriginalSetup", "Stamp", I, "0", true, "the Stamp of the last release offered"},
    {"OriginalSetup", "KeepUpdatePackage", F, "1", false,
     "keep the update package last installed (as <name>.kept beside the agent) so that the next update fetches "
     "only the ranges that changed; 0 deletes it after the installation"},
    {"OriginalSetup", "ProgramName", S, "", false,
     "the product's name, put in place of PROG_NAME in the check prompt and the check's outcome"},
    {"OriginalSetup", "LastUpdate", S, "", true,
     "what became of the last update the agent tried: \"installed version 4\", \"version 4 failed: the setup "
     "engine did not confirm the installation (exit code 1)\", \"version 4 was not downloaded: ...\", \"version 4 "
     "was declined: ...\"; written with VersionOriginal in one step"},
    {"OriginalSetup", "LastUpdateVersion", I, "0", true, "the VersionNew of that update"},
    {"OriginalSetup", "LastUpdateSeconds", I, "0", true, "when it ended (or started, while it runs)"},
    {"OriginalSetup", "__LastUpdateSeconds", S, "", true, "the same time as readable text; never read"},
    {"OriginalSetup", "InstallingUpdate", S, "", true,
     "the update package's file name while an installation runs; an agent that finds it at its start (the one "
     "before ended during the installation) removes that package and the setup folder left, and records the update "
     "as not confirmed"},
    {"OriginalSetup", "RolloutBucket", I, "", true,
     "this installation's place in staged rollouts, 0 to 99: a release with RolloutPercent=P is offered when it is "
     "below P; drawn once from the system's random source when missing or not 0 to 99, and kept (never drawn "
     "without this file); an engine keeps it in an update"},
    {"OriginalSetup", "Channel", S, "", true,
     "the release channel: 1 to 16 letters and digits, case ignored; the agent fetches the .info file with the "
     "channel before its .info extension (Lumen.beta.info for beta; a name without one gets .beta.info); empty, "
     "anything else (traced), or a channel whose .info file is not published (traced), is the default channel; "
     "written by the installer, or by agentctl channel with the rights of the file's folder (a control code only "
     "sets it for the running agent)"},
    {"OriginalSetup", "KeptSha256", S, "", true,
     "the SHA-256 of the kept package (<name>.kept), recorded when the agent installed it: only that file is ever "
     "installed again"},
    {"OriginalSetup", "PreviousSha256", S, "", true,
     "the SHA-256 of the package installed before the last update (<name>.previous), kept until that update has "
     "proved itself (HealthySeconds) or a recall uses it"},
    {"OriginalSetup", "PreviousVersion", I, "0", true, "the version that previous package installs"},
    {"OriginalSetup", "ProvingSeconds", I, "0", true,
     "the HealthySeconds of the last update while it has not proved itself: the product the update did not start "
     "again is watched at its next start"},
    {"OriginalSetup", "RolledBackVersion", I, "0", true,
     "the release this installation rolled back (or tried to): not offered again under RolledBackStamp"},
    {"OriginalSetup", "RolledBackStamp", I, "0", true, "the Stamp of the description under which it was rolled back"},
    {"OriginalSetup", "Quiet", F, "0", false,
     "a quiet agent (as agent.exe /quiet): no box, inform window or proxy password dialog is shown; the download and "
     "install questions go on as their Force variants, the check prompt and the restart question as Yes; the "
     "\"Issue a Message Box\" shut-down of a running product puts the update off; every box goes to the debug "
     "channel and the log"},
    {"Directories", "TargetDir", S, "", false, "the product's folder: the path macro <InstallDir> of RunningProcess"},
    {"Directories", "SharedDir", S, "", false, "the shared folder, for path macros"},
    {"Directories", "AuxiliaryDir", S, "", false, "the auxiliary folder, for path macros"},
    {"UnInstall", "StartUpLink", S, "", false,
     "full path of the product's start-up shortcut, deleted after an update whose .info file says "
     "RemoveStartUpShortcut=1"},
    {"UnInstall", "CheckforNewUpdateLink", S, "", false,
     "full path of the shortcut that starts a check, deleted after an update whose .info file says "
     "RemoveCheckForNewUpdateShortcut=1"},
    {"MsgBox", "BtnText", S, "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|", false,
     "the button captions of every box of the agent, as a field list"},
    {"MsgBox", "Error", S, "Error", false, "caption of error boxes"},
    {"MsgBox", "Confirm", S, "Confirm", false, "caption of questions"},
    {"MsgBox", "Attention", S, "Attention", false, "caption of notes and warnings"},
    {"MsgBox", "CharSet", I, "0", false,
     "character set of the boxes' font (177 and 178 lay the boxes out right to left)"},
    {"MsgBox", "FontName", S, "Tahoma", false, "face name of the boxes' font"},
    {"MsgBox", "FontSize", I, "8", false, "point size of the boxes' font"},
};
const size_t kOriginalKeyCount = sizeof kOriginalKeys / sizeof kOriginalKeys[0];

const FileKeyDef kInfoKeys[] = {
    {"NewSetup", "VersionNew", I, "0", false,
     "the release's version; offered only when it is above the installed VersionOriginal"},
    {"NewSetup", "Stamp", I, "0", false,
     "the release's stamp; a stamp other than the one last offered makes the agent offer the release again at once"},
    {"NewSetup", "ValidVersions", S, "", false,
     "comma-separated installed versions this release applies to (exact text: no blanks); empty: every version"},
    {"NewSetup", "DownloadURL_UPDATE", S, "", false,
     "base address (URL, local or network folder) of the update package and of the inform file; empty: no update"},
    {"NewSetup", "NameOfUpdateFile", S, "", false,
     "file name of the update package on that base (reduced to a plain file name); empty: no update"},
    {"NewSetup", "SizeOfUpdateFile", I, "0", false,
     "the update package's size in bytes; a file on the server that differs by 100 bytes or more is not offered"},
    {"NewSetup", "RolloutPercent", I, "100", false,
     "a staged rollout: the percentage of installations offered the release, those whose RolloutBucket is below "
     "it; below 0 reads as 0, above 100 as 100, a value that is no whole number as 0; a check the user asks for "
     "ignores it; raise it by publishing the .info file again"},
    {"NewSetup", "HealthySeconds", I, "", false,
     "the release proves itself when the product, started again after the update, still runs after this many "
     "seconds (30 when the key has no number, at most 600); otherwise, or when the engine does not confirm the "
     "installation, the package installed before is installed again; missing: nothing is watched"},
    {"NewSetup", "Recall", S, "", false,
     "versions recalled (4 or 4,5): an installation on one that holds the package installed before goes back to "
     "it; the release named is never offered to it while it recalls that release's own version; with a key, only "
     "in a signed description"},
    {"NewSetup", "SHA256OfUpdateFile", S, "", false,
     "the update package's SHA-256 (64 hex digits); with a key, a release without it is refused and a package "
     "that does not match it is deleted"},
    {"NewSetup", "SHA256OfUpdateMap", S, "", false,
     "the SHA-256 of the package's map (<package>.map): with it the agent may fetch only the ranges that changed"},
    {"NewSetup", "RequestConfirmationBeforeDownload", F, "0", false,
     "ask before the download (s11 with s12 or s13); also shows the download's progress window and its failures"},
    {"NewSetup", "RequestConfirmationBeforeDownloadForce", F, "0", false,
     "the download is not optional: tell (s11 with s18 or s19) instead of asking"},
    {"NewSetup", "RequestConfirmationBeforeInstall", F, "0", false, "ask before the installation (s14)"},
    {"NewSetup", "RequestConfirmationBeforeInstallForce", F, "0", false,
     "the installation is not optional: tell (s20) instead of asking"},
    {"NewSetup", "BackgroundUpdate", F, "0", false, "start the setup engine hidden, without the progress window"},
    {"NewSetup", "ShutDownMethod", S, "", false,
     "how the running product is stopped: Issue a Message Box, Using WM_CLOSE, Using WM_QUIT, Using Terminate "
     "Process or Don't Shut Down (exact text)"},
    {"NewSetup", "RunningProcess", S, "", false,
     "path of the product's executable, with path macros such as <InstallDir>"},
    {"NewSetup", "RestartProcess", F, "0", false, "start the product again after the update when it was stopped"},
    {"NewSetup", "InformFinish", F, "0", false, "tell the user when the update has been installed (s16, s17)"},
    {"NewSetup", "ProgramName", S, "", false, "the product's name, put in place of PROG_NAME in the update's texts"},
    {"NewSetup", "RemoveStartUpShortcut", F, "0", false,
     "after a confirmed installation, delete the shortcut named by the .original file's StartUpLink"},
    {"NewSetup", "RemoveCheckForNewUpdateShortcut", F, "0", false,
     "after a confirmed installation, delete the shortcut named by the .original file's CheckforNewUpdateLink"},
    {"General", "AutoInform", I, "0", false, "1: the release is an inform, shown in a window instead of installed"},
    {"General", "Expires", S, "", false,
     "when the description stops being valid, ISO 8601 UTC (2027-01-31T00:00:00Z); with a key, an expired one "
     "counts as not downloaded"},
    {"General", "Channel", S, "", false,
     "the channel the description is for, empty for the default channel; with a key, an agent refuses a "
     "description for another channel than the one it fetched (stubpack info --channel writes it)"},
    {"AutoInform", "NameOfInformFile", S, "", false,
     "file name of the inform file on the DownloadURL_UPDATE base; empty: no inform"},
    {"AutoInform", "SizeOfInformFile", I, "0", false, "the inform file's size in bytes"},
    {"AutoInform", "SHA256OfInformFile", S, "", false,
     "the inform file's SHA-256; with a key, an inform file that does not match it is deleted"},
    {"AutoInform", "DownloadURL_INFORM", S, "", false, "the address the inform window's button opens"},
    {"AutoInform", "AutoInformW", I, "360", false, "width of the inform window in pixels"},
    {"AutoInform", "AutoInformH", I, "360", false, "height of the inform window in pixels"},
};
const size_t kInfoKeyCount = sizeof kInfoKeys / sizeof kInfoKeys[0];

namespace {
const FileKeyDef* FindKey(const FileKeyDef* table, size_t count, const std::string& section, const std::string& key) {
  for (size_t i = 0; i < count; ++i)
    if (SameText(section, table[i].section) && SameText(key, table[i].key)) return &table[i];
  return nullptr;
}
}  // namespace

const FileKeyDef* FindOriginalKey(const std::string& section, const std::string& key) {
  return FindKey(kOriginalKeys, kOriginalKeyCount, section, key);
}

const FileKeyDef* FindInfoKey(const std::string& section, const std::string& key) {
  return FindKey(kInfoKeys, kInfoKeyCount, section, key);
}

const char* KeyTypeName(KeyType type) {
  switch (type) {
    case KeyType::kString: return "string";
    case KeyType::kInteger: return "integer";
    case KeyType::kFlag: return "flag";
  }
  return "string";
}

}  // namespace update
