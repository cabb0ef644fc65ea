// Host file helpers for stubpack: whole-file reads and writes, sizes and
// modification times, path joining, and an output file that is written
// as a work file and only renamed into place once it is complete
// (a failed build never leaves a half-written setup.exe behind).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "util/error.h"

// Every helper that can fail returns an Error: errno as its code, the path
// as its subject, and as its reason the line stubpack prints for it (which
// names the path), so that ErrorText gives the words where they are shown.
namespace stubpack {

struct FileFacts {
  uint64_t size = 0;
  time_t mtime = 0;
};

// Size and modification time of a regular file; an error when it does not
// exist, is no regular file or cannot be examined.
Error StatFile(const std::string& path, FileFacts* facts);
// The whole file; an error when it cannot be read. Refuses files above
// `limit` bytes.
Error ReadWholeFile(const std::string& path, std::string* out, uint64_t limit = uint64_t(1) << 31);
// Reads n bytes at offset from a file into out.
Error ReadFileRange(const std::string& path, uint64_t offset, size_t n, std::string* out);
// Writes data to path (replacing it) through a work file.
Error WriteWholeFile(const std::string& path, const std::string& data);

// Creates a folder and its missing parents.
Error MakeFolders(const std::string& folder);

bool IsAbsolutePath(const std::string& path);
// The folder part of a path ("." for a bare name).
std::string DirName(const std::string& path);
// The last component of a path (after the last "/" or "\").
std::string BaseName(const std::string& path);
// base/rel, or rel itself when it is absolute.
std::string JoinPath(const std::string& base, const std::string& rel);

// The DOS stamp of a modification time, as its UTC date and time (the same
// on every build machine, whatever its time zone), clamped to the years a
// DOS stamp can hold (1980 to 2107).
uint32_t DosStampFromTime(time_t t);

// An output file written under "<path>.tmp-stubpack" and renamed onto path
// by Commit; missing folders of the path are created. Destroying it without Commit removes the work file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Error Open(const std::string& path);
  Error Write(const void* data, size_t n);
  Error Write(const std::string& s) { return Write(s.data(), s.size()); }
  // Overwrites bytes already written.
  Error WriteAt(uint64_t offset, const void* data, size_t n);
  uint64_t Size() const { return size_; }
  // Flushes and closes the work file (it can then be read back through
  // WorkPath) without renaming it yet.
  Error Close();
  // Reopens a closed file for patching.
  Error Reopen();
  // Closes (if needed) and renames the work file onto the path.
  Error Commit();
  const std::string& Path() const { return path_; }
  const std::string& WorkPath() const { return work_; }

 private:
  std::string path_;
  std::string work_;
  FILE* f_ = nullptr;
  uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace stubpack
