// Files the elevated stub writes in folders that other processes can write
// (the temp folder, a download folder): a name there may have been made a
// hard link to a file elsewhere, or a symbolic link, before the stub got to
// it. Writing, emptying or deleting on close through such a name would
// change the file it leads to, so every create or continue goes through
// OpenUnlinked.
#pragma once

#include <windows.h>

#include <string>

#include "util/handle_win.h"

// CreateFileA with the same arguments, except that a reparse point is
// opened as itself (never followed), and an existing file is refused
// unless it has exactly one name, is no reparse point and the handle ends
// at the name asked for (Wine opens a Unix symbolic link as its target).
// CREATE_ALWAYS and TRUNCATE_EXISTING empty the file, and
// FILE_FLAG_DELETE_ON_CLOSE marks it for deletion, only after that check,
// through the handle: closing a refused file changes nothing. A refused
// file gets a debug line naming it, and the result is invalid with
// GetLastError() ERROR_CANT_ACCESS_FILE. On success GetLastError() is what
// CreateFileA set (ERROR_ALREADY_EXISTS for a file that was there).
UniqueFile OpenUnlinked(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
