#include "package/reader.h"

#include "package/lang.h"
#include "package/records.h"
#include "util/sysinfo.h"
#include "util/sub.h"
#include "util/text.h"

namespace {

// Header blocks are small texts (about 1 KiB); anything far larger is not a
// package we wrote, and must not make us allocate what it claims.
constexpr uint32_t kMaxHeaderBlock = 1 << 20;
// Inform texts are read whole; they are small pages of text.
constexpr uint64_t kMaxInformFile = 16u << 20;

}  // namespace

std::string FileNamePart(const std::string& path) {
  size_t at = path.find_last_of("\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

TGFileInfo::TGFileInfo(const std::string& path) {
  auto file = pkg::OpenFileSource(path);
  if (file) Load(*file);
}

void TGFileInfo::Load(pkg::ByteSource& file) {
  pkg::Trailer t;
  if (!pkg::ReadTrailer(file, &t)) {
    damage_ = "no trailer";
    return;
  }
  // A trailer without the magic describes nothing: all flags stay clear.
  if (!t.HasMagic()) {
    damage_ = "no package magic";
    return;
  }
  trailer_ = t;
  uint64_t end = pkg::PackageEndOf(file);
  uint64_t recordsEnd = end - t.length;
  pkg::BlockWalker walk(file, t.packageStart, recordsEnd);
  std::string* blocks[3] = {&language_, &configText_, &downloadText_};
  int wanted = t.headerBlocks >= 3 ? 3 : 2;
  for (int i = 0; i < wanted; ++i) {
    pkg::BlockRef b;
    Error why;
    pkg::WalkStatus s = walk.Next(&b, &why);
    if (s != pkg::WalkStatus::Ok) {
      damage_ = s == pkg::WalkStatus::End ? "header block " + IntToStr(i + 1) + " missing" : why.reason;
      return;
    }
    if (!b.compressed && b.length != 0) {
      damage_ = "header block " + IntToStr(i + 1) + " has a negative length";
      return;
    }
    if (!pkg::ReadHeaderBlock(file, b, blocks[i], kMaxHeaderBlock)) {
      blocks[i]->clear();
      damage_ = "header block " + IntToStr(i + 1) + " is too long or unreadable";
      return;
    }
    trailer_.packageStart = uint32_t(walk.Position());
    if (i == 1) config_ = pkg::ConfigBlock::Parse(configText_);
    if (i == 2) download_ = pkg::DownloadBlock::Parse(downloadText_);
  }
}

double TGFileInfo::RequiredSpaceFor(uint32_t c) const {
  double result = trailer_.space[0];
  uint64_t size = 256;
  for (int i = 1; i <= 8; ++i) {
    size *= 2;
    if (c >= size) result = trailer_.space[i];
  }
  return result;
}

std::string TGFileInfo::InfoFileName() const { return FileNamePart(config_.infoFile); }

std::string TGFileInfo::OriginalFileName() const {
  std::string name = InfoFileName();
  for (size_t dot; (dot = name.rfind('.')) != std::string::npos;) name.resize(dot);
  return name + ".original";
}

std::string TGFileInfo::UpdateToken(bool decode, bool* ok) const {
  return decode ? pkg::DecodeToken(config_.token, ok) : config_.token;
}

std::string TGFileInfo::WebToken(bool decode, bool* ok) const {
  return decode ? pkg::DecodeToken(download_.token, ok) : download_.token;
}

bool TGFileInfo::SameWebToken(const TGFileInfo& other) const {
  return pkg::TokensMatch(WebToken(false), other.WebToken(false));
}

bool TGFileInfo::UpdatePackageTokenMatches(const std::string& path) const {
  TGFileInfo other(path);
  return pkg::TokensMatch(UpdateToken(false), other.UpdateToken(false));
}

bool TGFileInfo::InformTokenMatches(const std::string& path) const {
  auto file = pkg::OpenFileSource(path);
  if (!file || file->Size() > kMaxInformFile) return false;
  std::string text(size_t(file->Size()), '\0');
  if (!text.empty() && !file->ReadExact(0, &text[0], text.size())) return false;
  std::string token, rest;
  pkg::SplitTokenText(text, &token, &rest);
  return pkg::TokensMatch(UpdateToken(false), token);
}

std::string TGFileInfo::StoredText(const std::string& key, const std::string& def) const {
  return lang::Text(language_, key, def);
}

std::string TGFileInfo::Text(const std::string& key, const std::string& def) const {
  return TextForProcess(StoredText(key, def), Charset());
}

int TGFileInfo::Charset() const { return int(StrToInt64Def(StoredText("Charset", "0"), 0)); }
int TGFileInfo::FontSize() const { return int(StrToInt64Def(Text("FontSize", "8"), 8)); }
std::string TGFileInfo::FontName() const { return Text("FontName", "Tahoma"); }
