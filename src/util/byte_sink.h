// Where bytes go: a file being written, or memory. Extraction writes the
// package's files through sinks and downloads write what they receive
// through them, so neither knows where its bytes end up.
//
// A sink records its error on the call that fails: Write returns false and
// Error() says why (the system's text, taken at that moment); every later
// Write fails at once without touching anything, so a writer may check
// after a whole run of writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/text.h"

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends n bytes; false once any write has failed.
  bool Write(const void* data, size_t n) {
    if (failed_) return false;
    std::string why;
    if (n == 0 || Put(data, n, &why)) return true;
    Fail(why);
    return false;
  }
  bool Failed() const { return failed_; }
  // Why the first failing call failed; empty while none has.
  const std::string& Error() const { return error_; }
  // Bytes taken so far.
  uint64_t BytesWritten() const { return written_; }

 protected:
  // Stores the bytes; on failure fills *why and returns false.
  virtual bool Put(const void* data, size_t n, std::string* why) = 0;
  void Fail(const std::string& why) {
    if (!failed_) error_ = why.empty() ? "write failed" : why;
    failed_ = true;
  }
  void Count(uint64_t n) { written_ += n; }

 private:
  bool failed_ = false;
  std::string error_;
  uint64_t written_ = 0;
};

// Bytes kept in memory, up to a limit: a transfer that would pass it fails
// instead of growing without bound (a server decides how much it sends).
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t limit = kDefaultLimit) : limit_(limit) {}
  const std::string& Bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

  static constexpr size_t kDefaultLimit = 16u << 20;

 protected:
  bool Put(const void* data, size_t n, std::string* why) override {
    if (n > limit_ - bytes_.size()) {
      *why = "more than " + UIntToStr(limit_) + " bytes";
      return false;
    }
    bytes_.append(static_cast<const char*>(data), n);
    Count(n);
    return true;
  }

 private:
  size_t limit_;
  std::string bytes_;
};

// A file being written through one handle kept open. Finish sets the
// modification time (an MS-DOS stamp, 0 for none) and closes the file; a
// failure to close is a failure of the sink too.
class FileSink : public ByteSink {
 public:
  virtual bool Finish(uint32_t dosStamp) = 0;
};

// Opens a file for writing (per platform): appended to when it exists and
// append is set, else created or truncated; other readers are allowed.
// *existed tells whether the file was there before. Null on failure, with
// *error the system's text for it (naming the path where the text has a
// place for one).
std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool append, bool* existed, std::string* error);

// How OpenFileSinkAs opens its file. Extraction creates every file new and
// writes again only into files it made itself, so that a file someone else
// put under a record's name is never written to (let alone started).
enum class SinkOpen {
  CreateNew,       // a new file; fails when the name exists already
  AppendExisting,  // an existing file, written at its end; fails when missing
  TruncateExisting,  // an existing file, emptied first; fails when missing
};
// Opens a file for writing as `how` says (per platform); other readers are
// allowed. Null on failure, with *error the system's text for it (for a
// name that exists already: that the file was there before).
std::unique_ptr<FileSink> OpenFileSinkAs(const std::string& path, SinkOpen how, std::string* error);
