// Putting new contents in a file's place in one step: the bytes go into a
// work file beside it (the file's name + ".new"), which is flushed to the
// disk, closed, and then renamed over the file. A crash, a kill or a full
// disk at any moment leaves the file either as it was or with all of the
// new bytes, never a mix; at most a work file is left beside it, which the
// next replacement overwrites.
//
// The steps are the system's (ReplaceFileSteps on Windows,
// replace_file_win.cpp); the order and the clean-up are here, so that host
// tests can cut the steps short at any byte.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

class ReplaceSteps {
 public:
  virtual ~ReplaceSteps() = default;
  // Creates the work file anew (a file of that name is truncated).
  virtual bool Create(const std::string& path) = 0;
  // Appends to the work file.
  virtual bool Write(const char* data, size_t size) = 0;
  // Flushes the work file to the disk and closes it.
  virtual bool Finish() = 0;
  // Puts the work file in the place of path, replacing it, as one step of
  // the file system, and waits until that step is on the disk.
  virtual bool Rename(const std::string& work, const std::string& path) = 0;
  // Closes (when open) and deletes the work file.
  virtual void Discard(const std::string& work) = 0;
  // What the system said about the step that failed: its code (or a
  // reason of the step's own), not yet in words.
  virtual Error Why() = 0;
};

// The work file of path.
std::string ReplaceWorkFile(const std::string& path);

// The bytes written in one call to Write (a file that large goes out in
// pieces).
constexpr size_t kReplacePiece = 64 * 1024;

// Writes bytes into path's place through steps. No error when path holds
// them; otherwise path was left as it was (the work file is then removed)
// and the error is the failed step's, its subject the file it failed on
// (the work file, or path for the rename). ErrorLine says it in words.
Error ReplaceFileWith(ReplaceSteps& steps, const std::string& path, const std::string& bytes);
