// Portable pieces of the file and disk utilities: the piece plan of large
// writes, the paths the free-space query uses, and the self-delete's
// command line.
#include "env/files.h"

#include "util/text.h"

size_t SavePieceSize(size_t length) {
  if (length <= kSaveOneCallLimit) return 0;
  // Above 1 MiB a tenth is always far above 1,024 bytes, so pieces are a
  // tenth of the length, capped at 1 MiB.
  const size_t tenth = length / 10;
  return tenth < kSaveOneCallLimit ? tenth : kSaveOneCallLimit;
}

namespace {

bool IsShare(const std::string& p) { return p.size() >= 2 && p[0] == '\\' && p[1] == '\\'; }

bool HasDriveLetter(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Position just after the n-th backslash, or npos when there are fewer.
size_t AfterBackslash(const std::string& p, int n) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = p.find('\\', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return at;
  }
  return at + 1;
}

}  // namespace

std::string FreeSpaceQueryPath(const std::string& path) {
  std::string p = ReplaceChar(path, '/', '\\');
  const size_t cut = AfterBackslash(p, 4);
  // The fourth backslash stays: the system wants a share named as
  // \\server\share\ with its trailing backslash.
  if (cut != std::string::npos) return p.substr(0, cut);
  if (IsShare(p) && p.back() != '\\') p += '\\';
  return p;
}

std::string FreeSpaceRoot(const std::string& path) {
  const std::string p = ReplaceChar(path, '/', '\\');
  if (HasDriveLetter(p)) return std::string(1, char(p[0] & ~0x20)) + ":\\";
  if (IsShare(p)) return FreeSpaceQueryPath(p.substr(0, AfterBackslash(p + "\\", 4)));
  return std::string();
}

TreeEntryAction DecideTreeEntry(uint32_t listedAttributes, uint64_t listedId, uint32_t openedAttributes,
                                uint64_t openedId, bool enterHidden) {
  const bool listedFolder = (listedAttributes & kAttrDirectory) != 0;
  if (listedFolder && !enterHidden && (listedAttributes & (kAttrHidden | kAttrSystem))) return TreeEntryAction::Leave;
  // Another entry now stands under the listed name.
  if (listedId != 0 && openedId != 0 && listedId != openedId) return TreeEntryAction::Leave;
  if ((listedAttributes | openedAttributes) & kAttrReparsePoint) {
    // Only a handle that is the link itself may delete it; a handle the
    // system opened on the link's target must not touch anything.
    return (openedAttributes & kAttrReparsePoint) ? TreeEntryAction::RemoveLink : TreeEntryAction::Leave;
  }
  if (listedFolder != ((openedAttributes & kAttrDirectory) != 0)) return TreeEntryAction::Leave;
  return listedFolder ? TreeEntryAction::Descend : TreeEntryAction::Delete;
}

std::string SelfDeleteEnvironment(const std::string& exe, const std::string& folder, const std::string& pingExe,
                                  const std::string& systemRoot) {
  // In the order the system sorts names (ignoring case).
  return std::string(kSelfDeleteFileVar) + "=" + exe + '\0' + kSelfDeleteFolderVar + "=" + folder + '\0' +
         kSelfDeletePingVar + "=" + pingExe + '\0' + "SystemRoot=" + systemRoot + '\0' + '\0';
}

std::string SelfDeleteCommandLine(const std::string& cmdExe, bool removeFolder, int tries, int waitSeconds) {
  if (tries < 1) tries = 1;
  if (waitSeconds < 1) waitSeconds = 1;
  const std::string file = std::string("\"!") + kSelfDeleteFileVar + "!\"";
  const std::string done = removeFolder ? std::string("(rd \"!") + kSelfDeleteFolderVar + "!\" & exit)" : "exit";
  // Each IF stands in its own parentheses, so that nothing after it is
  // read as a part of it. /F: a copy made from a CD keeps the CD's
  // read-only attribute. ping waits about one second between its n echo
  // requests. The only "%" is the loop's own variable, so nothing on the
  // line is expanded before it is parsed.
  return "\"" + cmdExe + "\" /D /E:ON /V:ON /C \"for /L %i in (1,1," + IntToStr(tries) + ") do (del /F /Q " + file +
         " & (if exist " + file + " \"!" + kSelfDeletePingVar + "!\" -n " + IntToStr(int64_t(waitSeconds) + 1) +
         " 127.0.0.1 >NUL) & (if not exist " + file + " " + done + "))\"";
}
