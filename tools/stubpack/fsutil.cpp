#include "fsutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "package/layout.h"

namespace stubpack {

namespace {

// A failed step on path: errno (taken now) as the code, and the line
// stubpack prints, `what` + ": " + the C library's words for errno + `hint`.
Error ErrnoError(const std::string& path, const std::string& what, const char* hint = "") {
  const int code = errno;
  return MakeError(Fault::System, path, what + ": " + std::strerror(code) + hint, uint32_t(code));
}

// A file that is not what it must be, in words that name it.
Error Refused(const std::string& path, const std::string& words) { return MakeError(Fault::Refused, path, words); }

}  // namespace

Error StatFile(const std::string& path, FileFacts* facts) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ErrnoError(path, "cannot open " + path);
  if (!S_ISREG(st.st_mode)) return Refused(path, path + " is not a regular file");
  facts->size = uint64_t(st.st_size);
  facts->mtime = st.st_mtime;
  return Error();
}

Error ReadWholeFile(const std::string& path, std::string* out, uint64_t limit) {
  out->clear();
  FileFacts facts;
  if (Error e = StatFile(path, &facts)) return e;
  if (facts.size > limit)
    return Refused(path, path + " is too large (" + std::to_string(facts.size) + " bytes, at most " +
                             std::to_string(limit) + " expected)");
  return ReadFileRange(path, 0, size_t(facts.size), out);
}

Error ReadFileRange(const std::string& path, uint64_t offset, size_t n, std::string* out) {
  out->assign(n, '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ErrnoError(path, "cannot open " + path);
  bool ok = fseeko(f, off_t(offset), SEEK_SET) == 0 && (n == 0 || std::fread(&(*out)[0], 1, n, f) == n);
  std::fclose(f);
  if (ok) return Error();
  return MakeError(Fault::System, path,
                   "cannot read " + std::to_string(n) + " bytes at offset " + std::to_string(offset) + " of " + path);
}

Error WriteWholeFile(const std::string& path, const std::string& data) {
  OutputFile out;
  if (Error e = out.Open(path)) return e;
  if (Error e = out.Write(data)) return e;
  return out.Commit();
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string DirName(const std::string& path) {
  size_t at = path.find_last_of('/');
  if (at == std::string::npos) return ".";
  if (at == 0) return "/";
  return path.substr(0, at);
}

std::string BaseName(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string JoinPath(const std::string& base, const std::string& rel) {
  if (IsAbsolutePath(rel) || base.empty() || base == ".") return rel;
  if (base.back() == '/') return base + rel;
  return base + "/" + rel;
}

uint32_t DosStampFromTime(time_t t) {
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return pkg::EncodeDosStamp(1980, 1, 1, 0, 0, 0);
  int year = tm.tm_year + 1900;
  if (year < 1980) return pkg::EncodeDosStamp(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return pkg::EncodeDosStamp(2107, 12, 31, 23, 59, 58);
  // A leap second (tm_sec 60) is kept inside the field's range.
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return pkg::EncodeDosStamp(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, sec);
}

// ---------------------------------------------------------------- OutputFile

OutputFile::~OutputFile() {
  if (f_) std::fclose(f_);
  if (!committed_ && !work_.empty()) unlink(work_.c_str());
}

Error MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "." || folder == "/") return Error();
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Refused(folder, folder + " exists and is not a folder");
  }
  if (Error e = MakeFolders(DirName(folder))) return e;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return ErrnoError(folder, "cannot create the folder " + folder);
  return Error();
}

namespace {

Error InternalError(const char* words) { return MakeError(Fault::Refused, std::string(), words); }

}  // namespace

Error OutputFile::Open(const std::string& path) {
  path_ = path;
  if (Error e = MakeFolders(DirName(path))) return e;
  work_ = path + ".tmp-stubpack";
  f_ = std::fopen(work_.c_str(), "wb");
  if (!f_) {
    const Error e =
        ErrnoError(work_, "cannot create " + work_, " (does the output folder exist and is it writable?)");
    work_.clear();
    return e;
  }
  size_ = 0;
  return Error();
}

Error OutputFile::Write(const void* data, size_t n) {
  if (!f_) return InternalError("internal error: write to a closed output file");
  if (n != 0 && std::fwrite(data, 1, n, f_) != n) return ErrnoError(work_, "cannot write " + work_, " (is the disk full?)");
  size_ += n;
  return Error();
}

Error OutputFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (!f_ || offset + n > size_) return InternalError("internal error: patch outside the output file");
  if (fseeko(f_, off_t(offset), SEEK_SET) != 0 || std::fwrite(data, 1, n, f_) != n || fseeko(f_, 0, SEEK_END) != 0)
    return ErrnoError(work_, "cannot write " + work_);
  return Error();
}

Error OutputFile::Close() {
  if (!f_) return Error();
  bool ok = std::fflush(f_) == 0;
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  return ok ? Error() : ErrnoError(work_, "cannot write " + work_, " (is the disk full?)");
}

Error OutputFile::Reopen() {
  if (f_) return Error();
  f_ = std::fopen(work_.c_str(), "r+b");
  return f_ ? Error() : ErrnoError(work_, "cannot reopen " + work_);
}

Error OutputFile::Commit() {
  if (Error e = Close()) return e;
  if (std::rename(work_.c_str(), path_.c_str()) != 0)
    return ErrnoError(work_, "cannot rename " + work_ + " to " + path_);
  committed_ = true;
  return Error();
}

}  // namespace stubpack
