#include "util/replace_file_win.h"

#include <windows.h>
#include <aclapi.h>

#include "util/unlinked_file_win.h"

namespace {
// How often, and how far apart, a refused rename is tried.
constexpr int kRenameTries = 10;
constexpr DWORD kRenameGapMs = 50;
// The file keeps its own access list: the work file was made with the one
// its folder hands down, and an administrator's list on the file (say, one
// that lets a group of users read it) would be lost with every write. A
// list the file protects from its folder stays protected.
void KeepAccessList(const std::string& from, const std::string& to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
  SetNamedSecurityInfoA(const_cast<char*>(to.c_str()), SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
}
}  // namespace

ReplaceFileSteps::ReplaceFileSteps() : file_(INVALID_HANDLE_VALUE) {}

ReplaceFileSteps::~ReplaceFileSteps() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool ReplaceFileSteps::Failed() {
  why_ = SystemError(GetLastError(), why_.subject);
  return false;
}

bool ReplaceFileSteps::Create(const std::string& path) {
  // Nobody else may open the work file while it is written.
  file_ = OpenUnlinked(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL).release();
  return file_ != INVALID_HANDLE_VALUE || Failed();
}

bool ReplaceFileSteps::Write(const char* data, size_t size) {
  DWORD written = 0;
  if (!WriteFile(file_, data, DWORD(size), &written, nullptr)) return Failed();
  if (written == size) return true;
  why_.fault = Fault::System;
  why_.reason = "not every byte was written";
  return false;
}

bool ReplaceFileSteps::Finish() {
  const bool flushed = FlushFileBuffers(file_) || Failed();
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  return flushed;
}

bool ReplaceFileSteps::Rename(const std::string& work, const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // A read-only file is not written, as the system's INI writer would not
  // write it (Wine would rename over it).
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Failed();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(work.c_str(), attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    KeepAccessList(path, work);
  }
  for (int i = 0;; ++i) {
    if (MoveFileExA(work.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    // A reader holding the file for a moment (it opens, reads and closes
    // it) passes; a read-only file or a locked folder does not.
    if (i + 1 >= kRenameTries || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
      SetLastError(error);
      return Failed();
    }
    Sleep(kRenameGapMs);
  }
}

void ReplaceFileSteps::Discard(const std::string& work) {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  DeleteFileA(work.c_str());
}

Error ReplaceFileContents(const std::string& path, const std::string& bytes) {
  ReplaceFileSteps steps;
  return ReplaceFileWith(steps, path, bytes);
}
