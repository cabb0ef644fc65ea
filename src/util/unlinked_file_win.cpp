#include "util/unlinked_file_win.h"

#include "util/debug.h"
#include "util/text.h"

UniqueFile OpenUnlinked(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  // Creating anew or emptying would act on whatever the name leads to
  // before it could be looked at: open as it is, check, then empty.
  const bool empty = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (disposition == CREATE_ALWAYS) disposition = OPEN_ALWAYS;
  if (disposition == TRUNCATE_EXISTING) disposition = OPEN_EXISTING;
  // Deleting on close, too, is asked for only once the file has passed:
  // closing a refused handle must remove nothing.
  const bool deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
  // The link count and attributes need the right to read attributes, which
  // write-only access lacks; sharing does not cover it.
  UniqueFile file(CreateFileA(path.c_str(), access | FILE_READ_ATTRIBUTES | (deleteOnClose ? DELETE : 0), share,
                              nullptr, disposition,
                              (flags & ~FILE_FLAG_DELETE_ON_CLOSE) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return file;
  const DWORD opened = GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  // Wine opens a Unix symbolic link as the file it leads to: there the name
  // the handle ends at tells (Windows opens the link itself, as a reparse point).
  char final[1024];
  const DWORD n = GetFinalPathNameByHandleA(file.get(), final, sizeof final, FILE_NAME_NORMALIZED);
  FILE_DISPOSITION_INFO remove = {TRUE};
  // Only files on a disk have names to check and an end to move (a pipe,
  // say, has neither).
  const bool disk = GetFileType(file.get()) == FILE_TYPE_DISK;
  if (disk &&
      (!GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks != 1 ||
       (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
       (n > 0 && n < sizeof final && !SameText(ExtractFileName(final), ExtractFileName(path))))) {
    file.reset();
    DebugPidLine(" ==== " + path + " is a link or has another name: not written");
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return file;
  }
  // Just opened, the file pointer stands at 0.
  if ((disk && empty && !SetEndOfFile(file.get())) ||
      (deleteOnClose && !SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove)))
    return UniqueFile();
  SetLastError(opened);
  return file;
}
