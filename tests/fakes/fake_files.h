// An in-memory file system for the flows' host tests. Names ignore ASCII
// case, as on Windows; INI values are read with the core's own reader
// (util/ini_text.h), so the fake cannot read a file differently from the
// stub. Tests put files in, make paths fail, and look at what was written,
// deleted and held. Header-only, for the host and the Windows tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sys/files.h"
#include "util/ini_text.h"

struct FakeFiles : sys::Files {
  struct File {
    std::string bytes;
    uint32_t stamp = 0;
  };
  std::map<std::string, File> files;      // by lower-case path
  std::set<std::string> folders;          // lower-case, without a trailing backslash
  std::set<std::string> unwritable;       // paths whose Open or WriteNew fails
  std::set<std::string> unreadable;       // paths whose OpenRead fails
  std::map<std::string, size_t> room;     // paths whose writes fail past this many bytes
  double freeBytes = 1e12;                // on every drive
  uint32_t clusterSize = 4096;
  std::vector<std::string> deleted;       // as asked, in order
  std::vector<std::string> created;       // every file written, in order
  int heldNow = 0;                        // held sources open at this moment

  static std::string Key(const std::string& path) {
    std::string k = path;
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    while (k.size() > 3 && k.back() == '\\') k.pop_back();
    return k;
  }
  void Put(const std::string& path, const std::string& bytes, uint32_t stamp = 0x5A8C4C21) {
    files[Key(path)] = File{bytes, stamp};
  }
  bool Has(const std::string& path) const { return files.count(Key(path)) != 0; }
  const std::string& Bytes(const std::string& path) { return files[Key(path)].bytes; }

  bool Exists(const std::string& path) override { return Has(path); }
  bool FolderExists(const std::string& path) override { return folders.count(Key(path)) != 0; }
  uint64_t FileSize(const std::string& path) override { return Has(path) ? files[Key(path)].bytes.size() : 0; }
  uint32_t FileStamp(const std::string& path) override { return Has(path) ? files[Key(path)].stamp : 0; }
  double FreeBytes(const std::string&) override { return freeBytes; }
  uint32_t ClusterSize(const std::string&) override { return clusterSize; }
  bool CreateFolders(const std::string& folder, std::string* error) override {
    if (unwritable.count(Key(folder))) {
      *error = folder + ": access denied";
      return false;
    }
    folders.insert(Key(folder));
    return true;
  }

  // A copy of the file's bytes; a held one counts in heldNow while it lives.
  class Source final : public pkg::ByteSource {
   public:
    Source(std::string bytes, int* held) : bytes_(std::move(bytes)), held_(held) {
      if (held_) ++*held_;
    }
    ~Source() override {
      if (held_) --*held_;
    }
    uint64_t Size() const override { return bytes_.size(); }
    size_t ReadAt(uint64_t offset, void* buf, size_t n) override {
      if (offset >= bytes_.size()) return 0;
      const size_t k = std::min<size_t>(n, bytes_.size() - size_t(offset));
      std::memcpy(buf, bytes_.data() + offset, k);
      return k;
    }

   private:
    std::string bytes_;
    int* held_;
  };
  std::unique_ptr<pkg::ByteSource> OpenRead(const std::string& path, bool held) override {
    if (!Has(path) || unreadable.count(Key(path))) return nullptr;
    return std::make_unique<Source>(files[Key(path)].bytes, held ? &heldNow : nullptr);
  }
  std::string ReadFile(const std::string& path, uint64_t count) override {
    if (!Has(path) || unreadable.count(Key(path))) return std::string();
    const std::string& b = files[Key(path)].bytes;
    return count == 0 ? b : b.substr(0, size_t(count));
  }

  // Writes straight into the file; Finish sets its stamp. Past its room a
  // write fails as on a full disk, after writing what fits.
  class Sink final : public FileSink {
   public:
    Sink(File& file, size_t room) : file_(file), room_(room) {}
    bool Finish(uint32_t stamp) override {
      if (stamp && !Failed()) file_.stamp = stamp;
      return !Failed();
    }

   protected:
    bool Put(const void* data, size_t n, std::string* why) override {
      if (file_.bytes.size() + n > room_) {
        file_.bytes.append(static_cast<const char*>(data), room_ - std::min(room_, file_.bytes.size()));
        *why = "There is not enough space on the disk.";
        return false;
      }
      file_.bytes.append(static_cast<const char*>(data), n);
      Count(n);
      return true;
    }

   private:
    File& file_;
    size_t room_;
  };
  std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) override {
    if (unwritable.count(Key(path))) {
      *error = path + ": access denied";
      return nullptr;
    }
    const bool exists = Has(path);
    if ((how == SinkOpen::CreateNew) == exists) {
      *error = exists ? path + ": the file exists" : path + ": no such file";
      return nullptr;
    }
    if (how == SinkOpen::CreateNew) created.push_back(path);
    File& f = files[Key(path)];
    if (how == SinkOpen::TruncateExisting) f.bytes.clear();
    return std::make_unique<Sink>(f, room.count(Key(path)) ? room[Key(path)] : SIZE_MAX);
  }
  bool WriteNew(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error) override {
    if (Has(path) || unwritable.count(Key(path))) {
      *error = path + (Has(path) ? ": the file exists" : ": access denied");
      return false;
    }
    created.push_back(path);
    Put(path, bytes, dosStamp);
    return true;
  }
  bool Delete(const std::string& path) override {
    deleted.push_back(path);
    return files.erase(Key(path)) != 0;
  }
  bool DeleteEvenReadOnly(const std::string& path) override { return Delete(path); }
  bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) override {
    if (unwritable.count(Key(path))) {
      *error = path + ": access denied";
      return false;
    }
    if (!Has(path)) created.push_back(path);
    files[Key(path)].bytes = bytes;
    return true;
  }
  bool Rewrite(const std::string& path, const std::string& bytes, std::string* error) override {
    if (!Has(path) || unwritable.count(Key(path))) {
      *error = path + (Has(path) ? ": access denied" : ": no such file");
      return false;
    }
    files[Key(path)].bytes = bytes;
    return true;
  }
  bool CopyIn(const std::string& from, const std::string& to, std::string* error) override {
    if (SameFile(from, to)) return true;
    if (!Has(from) || unreadable.count(Key(from))) {
      *error = from + ": no such file";
      return false;
    }
    const std::string bytes = files[Key(from)].bytes;
    return WriteFile(to, bytes, error);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    if (!Has(from) || unwritable.count(Key(to))) return false;
    File moved = files[Key(from)];
    files.erase(Key(from));
    files[Key(to)] = moved;
    return true;
  }
  // One file however its name is spelt: in any case, with doubled
  // backslashes.
  bool SameFile(const std::string& a, const std::string& b) override {
    auto norm = [](std::string p) {
      for (size_t at; (at = p.find("\\\\")) != std::string::npos;) p.erase(at, 1);
      return Key(p);
    };
    return norm(a) == norm(b);
  }

  // As ReadIniString reads: def when the file, the section or the key is
  // missing, and when the value is empty.
  std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& def) override {
    std::string value;
    if (!Has(file) || !IniText(files[Key(file)].bytes).Get(section, key, &value) || value.empty()) return def;
    return value;
  }
  // As WriteIniString writes: the file and the section are made as needed;
  // false, with nothing written, for a path that cannot be written and for
  // texts the file could not give back as written (IniText::Set's rules).
  bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) override {
    if (file.empty() || unwritable.count(Key(file))) return false;
    IniText text(Has(file) ? files[Key(file)].bytes : std::string());
    if (!text.Set(section, key, value)) return false;
    files[Key(file)].bytes = text.Text();
    return true;
  }
};
