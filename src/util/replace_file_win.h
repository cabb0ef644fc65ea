// Replacing a file's contents in one step on Windows (replace_file.h): the
// work file is written, flushed with FlushFileBuffers and renamed over the
// file with MoveFileEx (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#pragma once

#include <string>

#include "util/replace_file.h"

// The system's steps. A rename that another process's open handle refuses
// (a reader that does not share deletion) is tried again for about half a
// second; the file's hidden and system attributes carry over to its new
// contents.
class ReplaceFileSteps : public ReplaceSteps {
 public:
  ReplaceFileSteps();
  ~ReplaceFileSteps() override;
  bool Create(const std::string& path) override;
  bool Write(const char* data, size_t size) override;
  bool Finish() override;
  bool Rename(const std::string& work, const std::string& path) override;
  void Discard(const std::string& work) override;
  Error Why() override { return why_; }

 private:
  // Keeps the system's code of the step that failed; false.
  bool Failed();
  void* file_;
  Error why_;
};

// ReplaceFileWith over the system's steps.
Error ReplaceFileContents(const std::string& path, const std::string& bytes);
