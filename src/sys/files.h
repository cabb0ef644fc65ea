// The file system as the flows and the agent see it: files and folders by
// path, reading (a package held against writers, or a file's first bytes),
// writing (new files through byte sinks; the agent's files anew or in one
// step), free space and the INI files the system reads and writes. The
// stub's implementation (files_win.cpp) delegates to env/ and util/; host
// tests use an in-memory one (tests/fakes/fake_files.h) that reads and
// edits INI text with the core's own rules (util/ini_text.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "package/layout.h"
#include "util/byte_sink.h"

namespace sys {

class Files {
 public:
  // Whether a file (not a folder) of that name exists.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool FolderExists(const std::string& path) = 0;
  // The size of a file; 0 when it is missing.
  virtual uint64_t FileSize(const std::string& path) = 0;
  // The MS-DOS stamp of a file's last-write time; 0 when unknown.
  virtual uint32_t FileStamp(const std::string& path) = 0;
  // Free bytes on the drive of path (FreeSpace's rules); 0 when unknown.
  virtual double FreeBytes(const std::string& path) = 0;
  // The cluster size of the drive of path; 0 when unknown.
  virtual uint32_t ClusterSize(const std::string& path) = 0;
  // Creates a folder with its missing parents; on failure *error says why.
  virtual bool CreateFolders(const std::string& folder, std::string* error) = 0;

  // A file to read: held, no other process can write, rename or delete it
  // until the source is released (OpenHeldFileSource); otherwise shared.
  // Null when it cannot be opened.
  virtual std::unique_ptr<pkg::ByteSource> OpenRead(const std::string& path, bool held) = 0;
  // The first `count` bytes of a file (0: the whole file); empty when it
  // cannot be read.
  virtual std::string ReadFile(const std::string& path, uint64_t count) = 0;
  // Opens a file for writing as `how` says (OpenFileSinkAs). Null on
  // failure, with *error saying why.
  virtual std::unique_ptr<FileSink> Open(const std::string& path, SinkOpen how, std::string* error) = 0;
  // Writes a file that must not exist yet, with these bytes and this
  // stamp; false, with *error saying why, when it cannot (a name that is
  // taken is never written to).
  virtual bool WriteNew(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error) = 0;
  // Deletes a file; false when it is still there.
  virtual bool Delete(const std::string& path) = 0;
  // Deletes a file, a read-only one too; false when it is still there.
  virtual bool DeleteEvenReadOnly(const std::string& path) = 0;

  // Writes the file anew with exactly these bytes; false (and *error says
  // why) when it cannot.
  virtual bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) = 0;
  // Puts these bytes in the place of an existing file in one step
  // (replace_file.h): afterwards the file holds either its old or all of
  // its new bytes, whenever the process or the machine stops. False (and
  // *error says why) when the file was left as it was.
  virtual bool Rewrite(const std::string& path, const std::string& bytes, std::string* error) = 0;
  // Copies a local or network file by reading it and writing the target
  // anew (no attributes carried over); a source that is the target is left
  // as it is.
  virtual bool CopyIn(const std::string& from, const std::string& to, std::string* error) = 0;
  // Moves a file over another in one step.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Whether two existing paths name one file (however they are spelt).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // A value of an INI file as the system reads it (ReadIniString); def when
  // the file, the section or the key is missing, and when the value is
  // empty.
  virtual std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def) = 0;
  // Writes key=value into section as the system does (WriteIniString),
  // making the file and the section as needed; false, with nothing
  // written, for texts the file could not give back as written.
  virtual bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) = 0;

 protected:
  ~Files() = default;
};


}  // namespace sys
