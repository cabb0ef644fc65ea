#include "util/replace_file.h"

std::string ReplaceWorkFile(const std::string& path) { return path + ".new"; }

Error ReplaceFileWith(ReplaceSteps& steps, const std::string& path, const std::string& bytes) {
  const std::string work = ReplaceWorkFile(path);
  bool ok = steps.Create(work);
  for (size_t at = 0; ok && at < bytes.size(); at += kReplacePiece) {
    const size_t n = bytes.size() - at < kReplacePiece ? bytes.size() - at : kReplacePiece;
    ok = steps.Write(bytes.data() + at, n);
  }
  // Only bytes that are on the disk may take the file's place: a rename
  // that reached the disk before the data would leave an empty or cut file
  // after a power cut.
  ok = ok && steps.Finish();
  const std::string& failed = ok ? path : work;
  ok = ok && steps.Rename(work, path);
  if (ok) return Error();
  Error error = steps.Why();
  error.subject = failed;
  steps.Discard(work);
  return error;
}
