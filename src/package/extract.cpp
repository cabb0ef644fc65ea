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

// Serves messages at most every kPumpIntervalMs: a pump per 64 KiB read
// costs a third of the throughput, a hundred a second keep the window alive.
class Pumper {
 public:
  explicit Pumper(ExtractHost& host) : host_(host), last_(host.NowMs()) {}
  void operator()() {
    const int64_t now = host_.NowMs();
    if (now - last_ < kPumpIntervalMs) return;
    host_.ServeMessages();
    last_ = host_.NowMs();
  }

 private:
  ExtractHost& host_;
  int64_t last_;
};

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
  FileRecordSink(ExtractHost& host, Pumper& pump, const std::string& folder, MadeFiles& made)
      : host_(host), pump_(pump), folder_(folder), made_(made) {}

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
      file_ = host_.Open(path_, SinkOpen::CreateNew, &error);
      made_.Add(header.name, bool(file_));
      // The progress counts files, not records: a record that joins an
      // earlier one of the same name does not step.
      host_.Progress(host::kProgressStep, 0, 0, 0);
    } else if (*seen) {
      file_ = host_.Open(path_, SinkOpen::AppendExisting, &error);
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

  void Pump() override { pump_(); }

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
  Pumper& pump_;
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
         "  Data Size: <T>" + std::to_string(sink.bytes()) + " Bytes<P>" + "  File Size:  <T>" +
         std::to_string(host.FileSize(sink.path())) + " Bytes<P>" + "  Bytes Free: <T>" +
         FloatText(host.FreeBytes(sink.path()), 0) + " Bytes";
}

// Streams the agent copy: the package's bytes up to its first record in
// pieces (the image and its header blocks can be large; memory stays at one
// piece), then the agent trailer.
// The copy is a new file, or replaces a file of the same name that a record
// of this extraction made; anything else under that name is left alone.
void WriteAgentCopy(const ExtractRequest& rq, ExtractHost& host, ByteSource& f, uint64_t firstRecord,
                    const std::string& agentName, std::vector<uint8_t>& piece, const MadeFiles& made) {
  Trailer t;
  if (!ReadTrailer(f, &t)) return;
  const std::string path = rq.targetFolder + "\\" + agentName;
  std::string error;
  const bool* seen = made.Find(agentName);
  std::unique_ptr<FileSink> out;
  if (!seen)
    out = host.Open(path, SinkOpen::CreateNew, &error);
  else if (*seen)
    out = host.Open(path, SinkOpen::TruncateExisting, &error);
  else
    error = "a file of this name could not be saved";
  bool ok = bool(out);
  if (piece.empty()) piece.resize(1 << 16);  // no record was read before
  for (uint64_t at = 0; ok && at < firstRecord;) {
    const size_t n = size_t(firstRecord - at < piece.size() ? firstRecord - at : piece.size());
    ok = f.ReadExact(at, piece.data(), n);
    if (!ok) {
      error = "the package could not be read again";
      break;
    }
    ClearEndPointer(piece.data(), at, n);
    ok = out->Write(piece.data(), n);
    at += n;
  }
  uint8_t trailer[kTrailerSize];
  AgentTrailer(t, trailer);
  ok = ok && out->Write(trailer, kTrailerSize) && out->Finish(host.FileStamp(rq.packagePath));
  if (!ok) {
    if (error.empty() && out) error = out->Error();
    host.DebugPid(" New AU-Agent: " + path + " could not be written: " + error);
    return;
  }
  host.DebugPid(" New AU-Agent: " + path);
}

}  // namespace

int ProcessSaveFailures() { return g_saveFailures; }

bool PathTakesAgentCopy(const std::string& packagePath) {
  return EndsWith(".exe", packagePath) || EndsWith(".exe.001", packagePath);
}

ExtractResult ExtractPackage(const ExtractRequest& rq, ExtractHost& host) {
  ExtractResult result;
  const int64_t started = host.NowMs();
  const std::string base = PartBaseName(rq.packagePath);
  const std::string agentName = ExtractFileName(rq.agentName);
  std::string current = rq.packagePath;
  uint32_t part = 1;
  bool carryOn = true;
  Pumper pump(host);
  RecordBuffers buffers;
  MadeFiles made;
  std::string firstToken;  // the product token of part 1 (stored form)
  host.Progress(host::kProgressStart, 0, 1, 0);

  auto damaged = [&](const std::string& why) {
    result.outcome = ExtractOutcome::Damaged;
    result.damage = why;
  };

  Trailer last;
  for (;;) {
    last = Trailer();
    if (host.Gone()) {
      result.outcome = ExtractOutcome::Stopped;
      break;
    }
    // Held from the checksum to the last record: no other process can
    // change the part between its check and its extraction.
    std::unique_ptr<ByteSource> f = host.Exists(current) ? OpenHeldFileSource(current) : nullptr;
    if (!f) {
      if (part == 1) {
        damaged("the package file " + current + " cannot be read");
      } else {
        damaged("the part file " + current + " cannot be read");
        result.checksumOk = false;
      }
      break;
    }
    Trailer t;
    if (!ReadTrailer(*f, &t)) {
      damaged(current + " holds no package");
      result.checksumOk = false;
      break;
    }
    last = t;
    if (part == 1) host.Debug("FileInfo.FilesCount=" + std::to_string(t.recordCount));
    result.checksumOk = ChecksumPasses(ComputeChecksum(*f, t.length), t.checksum);
    if (!result.checksumOk) {
      damaged(ExtractFileName(current) + " fails its checksum");
      break;
    }
    const uint64_t end = PackageEndOf(*f);
    host.Debug("FileLen=" + std::to_string(end));
    // Without the magic there is no package here: neither its records nor
    // its "continues" bit mean anything.
    if (!t.HasMagic()) {
      damaged(ExtractFileName(current) + " holds no package");
      result.checksumOk = false;
      break;
    }
    // Every part carries the product's token in its configuration block;
    // a part of another package (a first part named on the command line,
    // a later part someone put beside it) is refused before anything of
    // it is written.
    const std::string token = TGFileInfo(*f).UpdateToken(false);
    if (part == 1) firstToken = token;
    if (part == 1 ? rq.bindToToken && !TokensMatch(rq.productToken, token) : !TokensMatch(firstToken, token)) {
      damaged(ExtractFileName(current) + " belongs to another product");
      break;
    }
    {
      if (part == 1) host.Progress(host::kProgressStart, int(t.recordCount), 1, 0);
      std::string folderError;
      if (!host.CreateFolders(rq.targetFolder, &folderError))
        host.ShowError(rq.targetFolder + "<P><P>Unable to create Directory!<P><P>" + folderError);

      // The records end where the trailer begins.
      if (t.length > end || t.packageStart > end - t.length) {
        damaged(ExtractFileName(current) + ": the records would start past the trailer");
        break;
      }
      BlockWalker walker(*f, t.packageStart, end - t.length);
      uint64_t firstRecord = t.packageStart;
      uint32_t block = 0;
      bool stop = false;
      for (;;) {
        pump();
        if (host.Gone()) {
          result.outcome = ExtractOutcome::Stopped;
          stop = true;
          break;
        }
        BlockRef ref;
        std::string why;
        const WalkStatus status = walker.Next(&ref, &why);
        if (status == WalkStatus::End) break;
        if (status == WalkStatus::Damaged) {
          damaged(ExtractFileName(current) + ": " + why);
          stop = true;
          break;
        }
        ++block;
        if (block <= t.headerBlocks) {
          if (!ref.compressed && ref.length != 0) {
            damaged(ExtractFileName(current) + ": header block " + std::to_string(block) + " has a negative length");
            stop = true;
            break;
          }
          if (block == t.headerBlocks) firstRecord = walker.Position();
          continue;
        }

        FileRecordSink sink(host, pump, rq.targetFolder, made);
        const RecordResult rr = ReadRecord(*f, ref, sink, &why, buffers);
        if (sink.unsafe()) {
          damaged("the record name \"" + sink.header().name + "\" is not a plain file name");
          stop = true;
          break;
        }
        if (rr == RecordResult::Damaged) {
          sink.Finish();
          damaged(why);
          stop = true;
          break;
        }
        if (rr == RecordResult::Skipped) continue;
        sink.Finish();
        if (!sink.header().launchName.empty()) result.launchName = sink.header().launchName;
        if (sink.failed()) {
          ++result.saveFailures;
          if (++g_saveFailures == 1) host.ShowError(SaveFailureText(host, sink));
        }
      }
      if (stop) break;
      if (part == 1 && !agentName.empty() && PathTakesAgentCopy(rq.packagePath))
        WriteAgentCopy(rq, host, *f, firstRecord, agentName, buffers.in, made);
    }
    f.reset();

    if (!last.Option(kOptContinues)) break;
    host.SuppressAutoPlay();
    ++part;
    current = PartFileName(base, part);
    if (rq.forcePrompt || !host.Exists(current)) {
      host.EjectMedium(current);
      do {
        if (host.Gone()) break;
        carryOn = host.AskForDisk(ReplaceText(rq.promptText, "<DISK_NUM>", std::to_string(part)));
        host.Wait(500);
      } while (carryOn && !host.Exists(current));
    }
    if (host.Gone()) {
      result.outcome = ExtractOutcome::Stopped;
      break;
    }
    host.Progress(host::kProgressStep, 0, 0, 0);
    if (!carryOn) {
      result.outcome = ExtractOutcome::Cancelled;
      break;
    }
  }

  if (result.outcome != ExtractOutcome::Done) result.launchName.clear();
  host.Debug("UnCompressTime: " + std::to_string(host.NowMs() - started) + " MS");
  host.Debug("");
  host.Wait(500);
  return result;
}

}  // namespace pkg
