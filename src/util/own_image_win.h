// The running executable's own file. Windows lets the file of a running
// program be renamed (not written or deleted), so another file may stand
// under its name by the time the program looks: a process that can write
// the download folder renames setup.exe after the elevation prompt and puts
// another package there. HoldOwnImage, the first thing the process does,
// opens the file by the module's name with writing and deleting (and with
// it renaming, of the file and of the folders above it) denied to everyone,
// and then asks the system whether that file is the one the running image
// was mapped from. Only then is any byte of it read, and every read of the
// own package (the reader, extraction, the X_, Y_ and agent copies) goes
// through that handle, never through the name again.
#pragma once

#include <string>

#include "util/handle_win.h"

// Opens and proves the running executable's file; call it once, first.
// True when the file is held for the process's life; false when another
// file stands under the module's name, or the file cannot be opened so
// (another process holds it): then nothing of it may be read.
bool HoldOwnImage();

// For the running executable's path (GetExePath) while its file is held: a
// new handle to the held file, for reading only; readers give the offset of
// every read, since the file pointer is shared. Invalid for any other path:
// that file is opened by name.
UniqueFile OwnImageHandle(const std::string& path);

// The running executable's path (GetExePath), taken by HoldOwnImage.
const std::string& OwnImagePath();

// Writes the held file to `to` with its modification time: a new file
// (createNew), else one that replaces an earlier copy; never through a link.
// False on failure, with *error saying why; what it made then goes again.
// (sys/files_win.cpp, beside the Files adapter's copy.)
bool CopyOwnImage(const std::string& to, bool createNew, std::string* error);
