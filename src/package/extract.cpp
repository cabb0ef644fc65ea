#include "package/extract.h"

#include <algorithm>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/reader.h"
#include "package/records.h"
#include "util/text.h"

namespace pkg {

namespace {

int g_saveFailures = 0;  // process-wide: the save-failure box comes once

// The files one extraction has met, by name in upper case (Windows ignores
// case in file names, so "A.TXT" is the file "a.txt"): whether it created
// each or could not. A sorted vector, not a map: the stub pays for every
// byte of a tree's code.
class MadeFiles {
 public:
  // Null for a name not met yet, else whether the file was created.
  const bool* Find(const std::string& name) const {
    const std::string key = UpperCase(name);
    auto it = Lower(key);
    return it != names_.end() && it->first == key ? &it->second : nullptr;
  }
  void Add(const std::string& name, bool created) {
    const std::string key = UpperCase(name);
    names_.insert(Lower(key), std::make_pair(key, created));
  }

 private:
  std::vector<std::pair<std::string, bool>>::const_iterator Lower(const std::string& key) const {
    return std::lower_bound(names_.begin(), names_.end(), key,
                            [](const std::pair<std::string, bool>& e, const std::string& k) { return e.first < k; });
  }
  std::vector<std::pair<std::string, bool>> names_;
};

// Receives one record: checks its name, creates its file (or, for a later
// record of the same name, opens the file this extraction made, to append)
// and streams the bytes in. A file that is already there was put there by
// someone else: it is never written to, and the record fails as a file that
// cannot be saved. A file that cannot be written keeps counting its bytes
// (the failure box reports the record's size) without writing them.
class FileRecordSink final : public RecordSink {
 public:
  FileRecordSink(ExtractHost& host, const std::string& folder, MadeFiles& made)
      : host_(host), folder_(folder), made_(made) {}

  bool Begin(const RecordHeader& header) override {
    header_ = header;
    if (!IsSafeRecordName(header.name)) {
      unsafe_ = true;
      return false;
    }
    path_ = folder_ + "\\" + header.name;
    const bool* seen = made_.Find(header.name);
    std::string error;
    if (!seen) {
      file_ = host_.files.Open(path_, SinkOpen::CreateNew, &error);
      made_.Add(header.name, bool(file_));
      // The progress counts files, not records: a record that joins an
      // earlier one of the same name does not step.
      host_.Progress(host::kProgressStep, 0, 0, 0);
    } else if (*seen) {
      file_ = host_.files.Open(path_, SinkOpen::AppendExisting, &error);
    } else {
      error = "an earlier part of this file could not be saved";
    }
    if (!file_) Fail(error);
    return true;
  }

  bool Write(const uint8_t* data, size_t n) override {
    bytes_ += n;
    if (file_ && !file_->Write(data, n)) {
      Fail(file_->Error());
      file_.reset();
    }
    return true;
  }

  void ServeMessagesIfDue() override { host_.clock.ServeMessagesIfDue(); }

  // After the record was read whole: closes the file and sets its time.
  void Finish() {
    if (file_ && !file_->Finish(header_.stamp)) Fail(file_->Error());
    file_.reset();
  }

  bool unsafe() const { return unsafe_; }
  bool failed() const { return failed_; }
  const RecordHeader& header() const { return header_; }
  const std::string& path() const { return path_; }
  uint64_t bytes() const { return bytes_; }
  const std::string& error() const { return error_; }

 private:
  void Fail(const std::string& error) {
    if (!failed_) error_ = error;
    failed_ = true;
  }

  ExtractHost& host_;
  std::string folder_;
  MadeFiles& made_;
  RecordHeader header_;
  std::string path_;
  std::unique_ptr<FileSink> file_;
  uint64_t bytes_ = 0;
  bool unsafe_ = false;
  bool failed_ = false;
  std::string error_;
};

std::string SaveFailureText(ExtractHost& host, const FileRecordSink& sink) {
  return sink.path() + "<P><P>Unable to save Extracted File!<P><P>" + sink.error() + "<P>" +
         "  Data Size: <T>" + UIntToStr(sink.bytes()) + " Bytes<P>" + "  File Size:  <T>" +
         UIntToStr(host.files.FileSize(sink.path())) + " Bytes<P>" + "  Bytes Free: <T>" +
         FloatText(host.files.FreeBytes(sink.path()), 0) + " Bytes";
}

// Writes the agent copy: the package's bytes up to its first record, with
// the end pointer cleared and the manifest asking for no rights, then the
// agent trailer.
// The copy is a new file, or replaces a file of the same name that a record
// of this extraction made; anything else under that name is left alone. A
// package marked as carrying the publisher's signed agent keeps the record
// of that name as extracted: a copy would lose its code signature.
void WriteAgentCopy(const ExtractRequest& rq, ExtractHost& host, ByteSource& f, uint64_t firstRecord,
                    const std::string& agentName, std::vector<uint8_t>& piece, const MadeFiles& made) {
  Trailer t;
  if (!ReadTrailer(f, &t)) return;
  const std::string path = rq.targetFolder + "\\" + agentName;
  std::string error;
  const bool* seen = made.Find(agentName);
  // The signed agent's record, made by this extraction, stays as it is.
  if (!seen || !*seen || !t.Option(kOptSignedAgent)) {
    std::unique_ptr<FileSink> out;
    if (!seen)
      out = host.files.Open(path, SinkOpen::CreateNew, &error);
    else if (*seen)
      out = host.files.Open(path, SinkOpen::TruncateExisting, &error);
    else
      error = "a file of this name could not be saved";
    // The stub and its header blocks in one piece, so that the manifest's
    // level is changed wherever it lies; a stub is a few hundred KB.
    bool ok = bool(out);
    if (ok && firstRecord > (16u << 20)) {
      error = "its header blocks are too large";
      ok = false;
    }
    if (ok) {
      piece = std::vector<uint8_t>(size_t(firstRecord));
      ok = f.ReadExact(0, piece.data(), piece.size());
      if (!ok) error = "the package could not be read again";
    }
    if (ok) {
      ClearEndPointer(piece.data(), 0, piece.size());
      SetInvokerLevel(piece.data(), piece.size());
      ok = out->Write(piece.data(), piece.size());
    }
    uint8_t trailer[kTrailerSize];
    AgentTrailer(t, trailer);
    ok = ok && out->Write(trailer, kTrailerSize) && out->Finish(host.files.FileStamp(rq.packagePath));
    if (!ok) {
      if (error.empty() && out) error = out->Error();
      host.DebugPid(" New AU-Agent: " + path + " could not be written: " + error);
      return;
    }
  }
  host.DebugPid(" New AU-Agent: " + path);
}

}  // namespace

int ProcessSaveFailures() { return g_saveFailures; }

bool PathTakesAgentCopy(const std::string& packagePath) {
  return EndsWith(".exe", packagePath) || EndsWith(".exe.001", packagePath);
}

namespace {

// What one extraction carries from part to part.
struct Extraction {
  Extraction(const ExtractRequest& request, ExtractHost& h) : rq(request), host(h) {}
  const ExtractRequest& rq;
  ExtractHost& host;
  ExtractResult result;
  RecordBuffers buffers;
  MadeFiles made;
  std::string firstToken;  // the product token of part 1 (stored form)

  void Damaged(const std::string& why) {
    result.outcome = ExtractOutcome::Damaged;
    result.damage = why;
  }
};

void ShowError(Extraction& x, const std::string& text) {
  x.host.boxes.Show(sys::BoxKind::Error, text, x.rq.errorCaption, x.rq.look);
}

// Opens a part and checks it before anything of it is written: held from
// here to its last record (no other process can change it between its check
// and its extraction), a trailer, its checksum, the magic, and the
// product's token (a part of another package is refused). Null when the
// extraction ends here (the result says why).
std::unique_ptr<ByteSource> OpenPart(Extraction& x, const std::string& current, uint32_t part, Trailer* t,
                                     uint64_t* end) {
  std::unique_ptr<ByteSource> f = x.host.files.Exists(current) ? x.host.files.OpenRead(current, true) : nullptr;
  if (!f) {
    if (part == 1) {
      x.Damaged("the package file " + current + " cannot be read");
    } else {
      x.Damaged("the part file " + current + " cannot be read");
      x.result.checksumOk = false;
    }
    return nullptr;
  }
  if (!ReadTrailer(*f, t)) {
    x.Damaged(current + " holds no package");
    x.result.checksumOk = false;
    return nullptr;
  }
  if (part == 1) x.host.Debug("FileInfo.FilesCount=" + IntToStr(t->recordCount));
  x.result.checksumOk = ChecksumPasses(ComputeChecksum(*f, t->length), t->checksum);
  if (!x.result.checksumOk) {
    x.Damaged(ExtractFileName(current) + " fails its checksum");
    return nullptr;
  }
  *end = PackageEndOf(*f);
  x.host.Debug("FileLen=" + UIntToStr(*end));
  // Without the magic there is no package here: neither its records nor
  // its "continues" bit mean anything.
  if (!t->HasMagic()) {
    x.Damaged(ExtractFileName(current) + " holds no package");
    x.result.checksumOk = false;
    return nullptr;
  }
  const std::string token = TGFileInfo(*f).UpdateToken(false);
  if (part == 1) x.firstToken = token;
  if (part == 1 ? x.rq.bindToToken && !TokensMatch(x.rq.productToken, token) : !TokensMatch(x.firstToken, token)) {
    x.Damaged(ExtractFileName(current) + " belongs to another product");
    return nullptr;
  }
  return f;
}

// Writes one part's records into the target folder (and, from the first
// part, the agent copy). False when the extraction ends here: damaged, or
// the window has gone.
bool ExtractPart(Extraction& x, ByteSource& f, const Trailer& t, uint64_t end, const std::string& current,
                 uint32_t part, const std::string& agentName) {
  ExtractHost& host = x.host;
  if (part == 1) host.Progress(host::kProgressStart, int(t.recordCount), 1, 0);
  std::string folderError;
  if (!host.files.CreateFolders(x.rq.targetFolder, &folderError))
    ShowError(x, x.rq.targetFolder + "<P><P>Unable to create Directory!<P><P>" + folderError);

  // The records end where the trailer begins.
  if (t.length > end || t.packageStart > end - t.length) {
    x.Damaged(ExtractFileName(current) + ": the records would start past the trailer");
    return false;
  }
  BlockWalker walker(f, t.packageStart, end - t.length);
  uint64_t firstRecord = t.packageStart;
  uint32_t block = 0;
  for (;;) {
    host.clock.ServeMessagesIfDue();
    if (host.Gone()) {
      x.result.outcome = ExtractOutcome::Stopped;
      return false;
    }
    BlockRef ref;
    Error why;
    const WalkStatus status = walker.Next(&ref, &why);
    if (status == WalkStatus::End) break;
    if (status == WalkStatus::Damaged) {
      x.Damaged(ExtractFileName(current) + ": " + why.reason);
      return false;
    }
    ++block;
    if (block <= t.headerBlocks) {
      if (!ref.compressed && ref.length != 0) {
        x.Damaged(ExtractFileName(current) + ": header block " + IntToStr(block) + " has a negative length");
        return false;
      }
      if (block == t.headerBlocks) firstRecord = walker.Position();
      continue;
    }

    FileRecordSink sink(host, x.rq.targetFolder, x.made);
    const RecordResult rr = ReadRecord(f, ref, sink, &why, x.buffers);
    if (sink.unsafe()) {
      x.Damaged("the record name \"" + sink.header().name + "\" is not a plain file name");
      return false;
    }
    if (rr == RecordResult::Damaged) {
      sink.Finish();
      x.Damaged(why.reason);
      return false;
    }
    if (rr == RecordResult::Skipped) continue;
    sink.Finish();
    if (!sink.header().launchName.empty()) x.result.launchName = sink.header().launchName;
    if (sink.failed()) {
      ++x.result.saveFailures;
      if (++g_saveFailures == 1) ShowError(x, SaveFailureText(host, sink));
    }
  }
  if (part == 1 && !agentName.empty() && PathTakesAgentCopy(x.rq.packagePath))
    WriteAgentCopy(x.rq, host, f, firstRecord, agentName, x.buffers.in, x.made);
  return true;
}

// Waits for the next part to be there, asking for its disk when it is not
// (or always, when the user asked for every disk). False when the user
// cancelled or the window has gone (the result says which).
bool NextPart(Extraction& x, const std::string& current, uint32_t part) {
  ExtractHost& host = x.host;
  bool carryOn = true;
  if (x.rq.forcePrompt || !host.files.Exists(current)) {
    host.EjectMedium(current);
    do {
      if (host.Gone()) break;
      const std::string prompt = ReplaceText(x.rq.promptText, "<DISK_NUM>", IntToStr(part));
      carryOn = host.boxes.Show(sys::BoxKind::OkCancel, prompt, x.rq.attentionCaption, x.rq.look);
      host.Wait(500);
    } while (carryOn && !host.files.Exists(current));
  }
  if (host.Gone()) {
    x.result.outcome = ExtractOutcome::Stopped;
    return false;
  }
  host.Progress(host::kProgressStep, 0, 0, 0);
  if (!carryOn) {
    x.result.outcome = ExtractOutcome::Cancelled;
    return false;
  }
  return true;
}

}  // namespace

ExtractResult ExtractPackage(const ExtractRequest& rq, ExtractHost& host) {
  const int64_t started = host.clock.NowMs();
  const std::string base = PartBaseName(rq.packagePath);
  const std::string agentName = ExtractFileName(rq.agentName);
  Extraction x(rq, host);
  host.Progress(host::kProgressStart, 0, 1, 0);
  std::string current = rq.packagePath;
  for (uint32_t part = 1;; current = PartFileName(base, ++part)) {
    if (host.Gone()) {
      x.result.outcome = ExtractOutcome::Stopped;
      break;
    }
    Trailer t;
    uint64_t end = 0;
    std::unique_ptr<ByteSource> f = OpenPart(x, current, part, &t, &end);
    if (!f || !ExtractPart(x, *f, t, end, current, part, agentName)) break;
    f.reset();  // let go before the next disk is asked for
    if (!t.Option(kOptContinues)) break;
    host.SuppressAutoPlay();
    if (!NextPart(x, PartFileName(base, part + 1), part + 1)) break;
  }
  if (x.result.outcome != ExtractOutcome::Done) x.result.launchName.clear();
  host.Debug("UnCompressTime: " + IntToStr(host.clock.NowMs() - started) + " MS");
  host.Debug("");
  host.Wait(500);
  return x.result;
}

}  // namespace pkg
