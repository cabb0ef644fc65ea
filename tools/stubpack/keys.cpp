#include "keys.h"

#include "util/text.h"

namespace stubpack {

const ManifestKeyDef kManifestKeys[] = {
    {"Package", "Stub", "path", "required", "the plain stub.exe the package is written onto"},
    {"Package", "Output", "path", "required",
     "the setup executable to write; it should end in .exe (the stub makes an agent copy only from *.exe or "
     "*.exe.001)"},
    {"Package", "Compression", "level", "9", "the default of every [File]: a deflate level 0 to 9, or stored"},
    {"Package", "Padding", "size", "0",
     "zero bytes appended after the package end of every stub image (stands in for a code signature in tests)"},
    {"Package", "Map", "boolean", "0",
     "also write <Output>.map, the package's byte ranges with their SHA-256, for differential updates"},
    {"Package", "TextEncoding", "ansi or utf-8", "ansi",
     "utf-8: the language sections are UTF-8 and each is converted to the code page of its Charset"},

    {"Options", "ConfirmExtraction", "boolean", "0", "always ask before extracting, not only when space is short"},
    {"Options", "RelaunchFromTemp", "auto or boolean", "auto",
     "the setup file runs from a copy in the temp folder; auto: set for the relaunch span layout only"},
    {"Options", "ShowActivityBar", "boolean", "0", "show the small activity bar during extraction"},
    {"Options", "AgentTrace", "boolean", "0",
     "an agent made from this package writes its trace log X_<agent>.log beside itself"},
    {"Options", "WebStub", "boolean", "0",
     "this executable is a web stub: it downloads the package named in [Download] instead of carrying files"},
    {"Options", "ConfirmDownload", "boolean", "0", "a web stub asks before downloading (language key s11)"},
    {"Options", "InstallsAgent", "boolean", "0",
     "setup also writes an auto-update agent copy named [Config] AgentName into the setup folder"},
    {"Options", "IsAgent", "boolean", "0", "this executable is itself an auto-update agent"},

    {"Config", "UpdateURL", "text", "",
     "where the agent fetches the .info file: an http:// or https:// address, or a folder"},
    {"Config", "InfoFile", "file name", "",
     "the .info file on the server; the local description is the same name with .original"},
    {"Config", "AgentName", "file name", "", "file name of the agent copy and of the installed agent"},
    {"Config", "UpdateToken", "text", "",
     "the product's update token as plain text (stored encoded); every package and inform of the product shares it"},
    {"Config", "UpdateTokenStored", "text", "", "instead of UpdateToken: the token in stored form, written as it is"},
    {"Config", "Hidden", "boolean", "0", "run without questions and without the progress window, as with /hide"},
    {"Config", "PublicKey", "key", "",
     "the publisher's public key (a .pub file, a PEM key file or 128 hex digits): the agent then accepts only signed "
     "releases"},
    {"Config", "SignedAgent", "path", "",
     "the agent file made by stubpack agent and code-signed: the package carries it instead of the agent copy the "
     "stub would write"},

    {"Download", "URL", "text", "", "base address of the real package; URL/FileName is fetched"},
    {"Download", "FileName", "file name", "", "the real package's file name; also looked for beside the web stub"},
    {"Download", "AlwaysDownload", "boolean", "0", "never install a copy found beside the web stub"},
    {"Download", "WebToken", "text", "",
     "the web token as plain text (stored encoded); a web stub installs only a package with the same one"},
    {"Download", "WebTokenStored", "text", "", "instead of WebToken: the stored form, written as it is"},
    {"Download", "Size", "size", "", "the real package's size, shown in the download question"},
    {"Download", "SizeOf", "path", "", "instead of Size: the size of this file"},
    {"Download", "PublicKey", "key", "", "the publisher's public key: the web stub installs only a signed package"},
    {"Download", "PackageSHA256", "64 hex digits", "",
     "the real package's SHA-256: the web stub installs only that exact file"},
    {"Download", "Package", "path", "",
     "the built real package: pins its SHA-256, gives Size and WebToken, and for a web stub that installs an agent "
     "the update configuration of [Config] and AgentTrace, wherever the manifest leaves them out"},

    {"Space", "Extra", "size", "0", "bytes added to every entry of the computed space table"},
    {"Space", "Table", "nine sizes", "", "the whole space table: entry 0, then clusters of 512 bytes to 64 KiB"},

    {"Span", "PartSize", "size", "required", "the largest part file of a spanned package"},
    {"Span", "Layout", "stub-first or relaunch", "stub-first",
     "relaunch: setup.exe carries no records and runs from a temp copy that reads setup.exe.001"},

    {"File", "Source", "path", "required", "the file to pack"},
    {"File", "Name", "file name", "the name of Source",
     "the record name; the first [File] is the launch record, marked Engine.exe* and optional command text"},
    {"File", "Compression", "level", "[Package] Compression", "a deflate level 0 to 9, or stored"},
    {"File", "Stamp", "stamp", "file",
     "the DOS time stamp: file, YYYY-MM-DD HH:MM[:SS] (local time) or a decimal DOS stamp"},
};
const size_t kManifestKeyCount = sizeof kManifestKeys / sizeof kManifestKeys[0];

const ManifestKeyDef* FindManifestKey(const std::string& section, const std::string& key) {
  for (const ManifestKeyDef& k : kManifestKeys)
    if (SameText(section, k.section) && SameText(key, k.key)) return &k;
  return nullptr;
}

// The defaults are the stub's own (a unit test reads them out of its
// sources).
const LanguageKeyDef kLanguageKeys[] = {
    {"s0", "Ondrix Installation Suite", "title of the stub's window"},
    {"s1", "Extracting Files...", "status text during extraction"},
    {"s2", "Ondrix will extract files to your Temp Drive (<DRIVE>)<P>",
     "extraction question, first line, when the package always asks (ConfirmExtraction)"},
    {"s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>",
     "extraction question, first line, when space is short"},
    {"s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>",
     "extraction question: the space needed"},
    {"s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>",
     "extraction question: the space free"},
    {"s6", "<P>Continue with Setup?<P>", "extraction question: the question"},
    {"s7", "Bad CRC!<P>This indicates that your setup file might be corrupted...",
     "error box of a damaged package (the reason follows)"},
    {"s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue", "disk prompt of a spanned package"},
    {"s10", "Downloading File...", "web stub: status text during the download"},
    {"s11",
     "<b>INTERNET DOWNLOAD</b><p><p>Ondrix will download the Setup File from the Internet...<p>Please make sure your "
     "Internet connection is properly set.<p><p>Continue with Setup?<p><P>Size: <SIZE> MB<P>",
     "web stub: the download question (ConfirmDownload)"},
    {"s12", "No valid Internet Connection.<p>Can not Download File!", "web stub: no Internet connection"},
    {"s40", "The package is not signed by the publisher.",
     "web stub: a package whose signature is missing or wrong (the reason follows)"},
    {"BtnText", "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|", "the button captions, as a field list"},
    {"Attention", "Attention", "caption of the disk prompt and of notes"},
    {"Confirm", "Confirm", "caption of questions"},
    {"Error", "Error", "caption of error boxes"},
    {"Charset", "0", "the Windows character set of the texts and the font"},
    {"FontSize", "8", "font size in points"},
    {"FontName", "Tahoma", "font face name"},
};
const size_t kLanguageKeyCount = sizeof kLanguageKeys / sizeof kLanguageKeys[0];

const LanguageKeyDef* FindLanguageKey(const std::string& key) {
  for (const LanguageKeyDef& k : kLanguageKeys)
    if (SameText(key, k.key)) return &k;
  return nullptr;
}

}  // namespace stubpack
