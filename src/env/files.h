// File and disk operations shared by the package, setup, update and download
// code: 64-bit positioning and sizes, reading a range of a file, writing and
// appending byte strings with a modification time, free space of a drive,
// deleting files and folder trees, ejecting a CD, and deleting the running
// executable after it has exited.
//
// Paths are ANSI paths of the Windows file system; contents are byte
// strings. Nothing here throws or shows a message: every operation reports
// failure by its result (false, 0 or empty bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// ---- Open files (the handle is a Win32 file HANDLE) --------------------

// Moves the file pointer; the new position, or -1 when the system refuses.
int64_t FileSeek64(void* file, int64_t distance, SeekOrigin origin);
// The size of the open file; 0 when the system cannot tell.
uint64_t FileSize64(void* file);

// ---- Named files ----------------------------------------------------------

// The size of the first directory entry that matches path (any attributes);
// 0 when nothing matches.
uint64_t FileSizeByName(const std::string& path);

// count bytes (0: up to the end) from offset. Empty when the file does not
// exist or cannot be opened, when offset is negative or not below the size,
// or when fewer bytes arrive than the range holds.
std::string ReadFilePart(const std::string& path, uint64_t count, int64_t offset);

// Writes bytes to path: with append, at the end of the file (created when
// missing), else into a new or truncated file. Contents above 1 MiB go out in
// pieces (SavePieceSize); a write that fails or writes nothing ends the
// writing and leaves what was written. When every byte was written and
// dosDateTime is not 0, the last-write time is set from it (MS-DOS date in
// the high 16 bits, time in the low 16 bits, read as local time). True when
// the file could be opened and every byte was written, so empty contents
// succeed only when the file can be created.
bool SaveFile(const std::string& path, const std::string& bytes, uint32_t dosDateTime, bool append);
// Appends bytes in one write call (the file is created when missing) and sets
// the modification time as SaveFile does. True when every byte was written.
bool AppendFile(const std::string& path, const std::string& bytes, uint32_t dosDateTime);

// Whether a folder (not a file) of that name exists.
bool FolderExists(const std::string& path);

// Creates folder and every missing parent. True when the folder exists
// afterwards.
bool ForceFolders(const std::string& folder);

// The last-write time of a file as an MS-DOS stamp (date high, time low, in
// local time); 0 when the file cannot be read.
uint32_t FileDosStamp(const std::string& path);
// Sets the last-write time of an open file (a Win32 file HANDLE) from an
// MS-DOS stamp read as local time. False for an invalid stamp.
bool SetFileDosStamp(void* file, uint32_t dosDateTime);

// Bytes free to the calling user on the drive that holds path ("/" is read
// as "\"; an empty path means the current directory's drive). The path is
// asked about as FreeSpaceQueryPath gives it, then, when that fails (a folder
// that does not exist yet), as FreeSpaceRoot gives it. 0 when both fail.
double FreeSpace(const std::string& path);

// Deletes every file (not folder) that matches mask, read-only, hidden and
// system files included; clearAttributes clears their attributes first
// (except on links, whose attributes could belong to the target). Errors are
// ignored. True when at least one file matched.
bool DeleteFiles(const std::string& mask, bool clearAttributes);

// Deletes folder with everything in it. A link (junction or symbolic link)
// is never entered: the link itself is removed and its target is left alone,
// also when folder itself is one. Hidden and system subfolders are entered
// only with clearAttributes, which also clears the attributes of files and
// folders before removing them. Errors are ignored. True when the folder
// existed before and does not exist now; false for an empty name.
//
// Names are taken once: every folder is opened without following a reparse
// point, listed through that handle, and each entry is opened relative to
// it by the name listed; what the opened handle says (a link, a folder, a
// file, and that it is the entry that was listed) decides what happens, and
// the deletion goes through that handle (see DecideTreeEntry). A folder
// renamed or replaced by a link while the removal runs is never followed.
// Folders deeper than kMaxTreeDepth below folder are left.
bool DeleteFolderTree(const std::string& folder, bool clearAttributes);
constexpr int kMaxTreeDepth = 200;

// Ejects the medium of the CD-ROM drive that holds path. False without
// touching any device when the path does not start with a drive letter or
// the drive is not a CD-ROM drive; otherwise whether the eject succeeded.
bool EjectCD(const std::string& path);

// How many times the self-delete tries to delete the executable, and how
// many seconds it waits between tries: it gives up after about a minute.
constexpr int kSelfDeleteTries = 60;
constexpr int kSelfDeleteWaitSeconds = 1;

// Lets the running executable (and with removeFolder its folder, when that
// is empty by then) be deleted after this process has ended. No script file
// is written: the wait-and-delete loop stands on the command line of a
// hidden cmd (SelfDeleteCommandLine), which takes the paths from its
// environment, so no other process can change what it runs. When cmd
// cannot be started, the executable (and the folder) are marked for
// deletion at the next restart instead. Gives no result.
void DeleteMySelf(bool removeFolder);
// DeleteMySelf with the number of tries and the wait between them chosen by
// the caller (tries below 1 count as 1, waits below 1 as 1). True when the
// loop was started (*processId, when given, gets cmd's process id) or the
// files were marked for deletion at the next restart (*processId 0).
bool StartSelfDelete(bool removeFolder, int tries, int waitSeconds, uint32_t* processId = nullptr);

// ---- Portable pieces, tested on the host -------------------------------

// Contents larger than this are written in pieces.
constexpr size_t kSaveOneCallLimit = 1048576;
// The size of the pieces SaveFile writes length bytes in; 0 when they go out
// in one call. A tenth of the length, at most 1 MiB (the last piece holds
// the rest).
size_t SavePieceSize(size_t length);

// The path FreeSpace asks about first: "/" turned into "\", cut after its
// fourth "\" (for a share path that keeps \\server\share\); a path with fewer
// backslashes is used whole, a share path then gets a trailing "\".
std::string FreeSpaceQueryPath(const std::string& path);
// The path FreeSpace falls back to: the drive root ("C:\", letter upper-
// cased) of a path that starts with a drive letter; the share root
// (\\server\share\) of a share path; the empty text (the current directory's
// drive) for a relative path.
std::string FreeSpaceRoot(const std::string& path);

// What folder removal does with one entry of a folder it lists.
enum class TreeEntryAction {
  Leave,       // not touched: a hidden folder not to enter, an entry that
               // changed after it was listed, or a link the system followed
               // when it was opened (the handle is its target's)
  RemoveLink,  // a junction or symbolic link: the link itself goes
  Descend,     // a folder: emptied, then removed
  Delete,      // a file
};
// The file attributes the decision reads (the system's FILE_ATTRIBUTE_*).
constexpr uint32_t kAttrHidden = 0x2, kAttrSystem = 0x4, kAttrDirectory = 0x10, kAttrReparsePoint = 0x400;
// listed: the attributes and file id the folder's listing gave for the
// entry; opened: those of the handle opened on it by that name without
// following a reparse point. An id of 0 is unknown and matches any.
// enterHidden: hidden and system folders are entered too.
TreeEntryAction DecideTreeEntry(uint32_t listedAttributes, uint64_t listedId, uint32_t openedAttributes,
                                uint64_t openedId, bool enterHidden);

// The environment variables that hand the self-delete its paths: the
// executable, its folder and the system's ping (by full path).
constexpr char kSelfDeleteFileVar[] = "STUB_SELF_DELETE_FILE";
constexpr char kSelfDeleteFolderVar[] = "STUB_SELF_DELETE_FOLDER";
constexpr char kSelfDeletePingVar[] = "STUB_SELF_DELETE_PING";
// The whole environment block of the self-delete's cmd: the three paths and
// SystemRoot (which ping's network stack needs), sorted, each ended by a
// NUL and the block by another. Nothing of the user's environment is
// passed on: no variable can take part in what cmd runs.
std::string SelfDeleteEnvironment(const std::string& exe, const std::string& folder, const std::string& pingExe,
                                  const std::string& systemRoot);
// The self-delete's command line for cmdExe (cmd by its full path): no
// AutoRun commands (/D), command extensions and delayed expansion on
// whatever the user's settings say (/E:ON /V:ON), and a loop that tries up
// to tries times to delete the file named by kSelfDeleteFileVar, running the
// ping named by kSelfDeletePingVar to wait waitSeconds between tries, and
// once the file is gone (with removeFolder: after removing the folder named
// by kSelfDeleteFolderVar, only when empty) ends. The paths are read as
// !NAME!, expanded after the line is parsed, so no character of a path
// (%, !, &, ^, parentheses) is ever read as part of the command.
std::string SelfDeleteCommandLine(const std::string& cmdExe, bool removeFolder, int tries, int waitSeconds);
