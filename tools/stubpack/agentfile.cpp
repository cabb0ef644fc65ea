#include "agentfile.h"

#include <cstring>

#include "package/reader.h"
#include "util/text.h"

namespace stubpack {

namespace {

std::string Num(uint64_t v) { return ThousandsText(std::to_string(v)); }

uint16_t GetU16(const std::string& s, uint64_t at) {
  return uint16_t(uint8_t(s[size_t(at)]) | uint8_t(s[size_t(at + 1)]) << 8);
}

uint32_t GetU32At(const std::string& s, uint64_t at) {
  return pkg::GetU32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

bool Inside(uint64_t at, uint64_t from, uint64_t n) { return at >= from && at < from + n; }

// The names of the configuration block's fields, as the manifest gives them.
const char* const kConfigKeys[pkg::ConfigBlock::kFieldCount] = {"UpdateURL",   "InfoFile", "AgentName",
                                                                 "UpdateToken", "Hidden",   "PublicKey"};

// What differs in the header blocks, read as the stub reads them.
std::string HeaderDifference(const std::string& expected, const std::string& file, uint64_t at) {
  pkg::MemorySource es(expected.data(), expected.size()), fs(file.data(), file.size());
  const TGFileInfo mine(es), theirs(fs);
  if (!theirs.HasPackage() || !theirs.Damage().empty())
    return "its header blocks differ from offset " + Num(at) + " on and cannot be read";
  if (mine.LanguageText() != theirs.LanguageText()) return "its language texts ([Language ...] sections) differ";
  const pkg::ConfigBlock& a = mine.Config();
  const pkg::ConfigBlock& b = theirs.Config();
  const std::string* const fa[] = {&a.updateUrl, &a.infoFile, &a.agentName, &a.token, &a.hidden, &a.publicKey};
  const std::string* const fb[] = {&b.updateUrl, &b.infoFile, &b.agentName, &b.token, &b.hidden, &b.publicKey};
  std::string keys;
  for (int i = 0; i < pkg::ConfigBlock::kFieldCount; ++i)
    if (*fa[i] != *fb[i]) keys += std::string(keys.empty() ? "" : ", ") + kConfigKeys[i];
  if (!keys.empty()) return "its [Config] " + keys + " differ" + (keys.find(',') == std::string::npos ? "s" : "");
  if (mine.DownloadText() != theirs.DownloadText()) return "its [Download] settings differ";
  return "its header blocks differ at offset " + Num(at);
}

// What a difference at trailer byte `field` means.
std::string TrailerDifference(uint64_t field) {
  switch (field) {
    case pkg::kTrHeaderBlocks:
      return "its header-block count differs (a [Download] section was added or removed)";
    case pkg::kTrOptions:
      return "its option bits differ ([Options] AgentTrace or RelaunchFromTemp, or [Span] Layout)";
    case pkg::kTrWebStub:
      return "its web stub byte differs ([Options] WebStub)";
    case pkg::kTrConfirmDownload:
      return "its confirm-download byte differs ([Options] ConfirmDownload)";
    case pkg::kTrInstallsAgent:
      return "its installs-agent byte differs ([Options] InstallsAgent)";
    case pkg::kTrIsAgent:
      return "it is not marked as an agent (trailer byte 69)";
  }
  if (Inside(field, pkg::kTrRecordCount, 4) || Inside(field, pkg::kTrChecksum, 4) ||
      Inside(field, pkg::kTrSpace, 4 * pkg::kSpaceEntries))
    return "its trailer's record count, checksum or space table is not an agent file's (it was not written by "
           "stubpack agent)";
  return "its trailer differs at byte " + std::to_string(field);
}

}  // namespace

void NormalizeAgentTrailer(uint8_t trailer[pkg::kTrailerSize]) {
  pkg::PutU32(trailer + pkg::kTrRecordCount, 0);
  pkg::PutU32(trailer + pkg::kTrChecksum, pkg::kChecksumOff);
  std::memset(trailer + pkg::kTrSpace, 0, 4 * pkg::kSpaceEntries);
  trailer[pkg::kTrOptions] = uint8_t(trailer[pkg::kTrOptions] & ~(pkg::kOptContinues | pkg::kOptSignedAgent));
}

std::string MakeAgentFile(const std::string& imageAndHeaders, const pkg::Trailer& trailer) {
  std::string out = pkg::BuildAgentCopy(imageAndHeaders, trailer);
  uint8_t* p = reinterpret_cast<uint8_t*>(&out[0]);
  NormalizeAgentTrailer(p + out.size() - pkg::kTrailerSize);
  const uint64_t end = out.size();
  pkg::PutU32(p + pkg::kEndPointerOffset, uint32_t(end >> 32));
  pkg::PutU32(p + pkg::kEndPointerOffset + 4, uint32_t(end));
  return out;
}

bool ReadPeSignature(const std::string& file, PeSignature* out, std::string* why) {
  *out = PeSignature();
  const uint64_t size = file.size();
  if (size < 0x40 || file[0] != 'M' || file[1] != 'Z') {
    *why = "it is not a Windows executable (no \"MZ\" signature)";
    return false;
  }
  const uint64_t pe = GetU32At(file, 0x3C);
  const uint64_t opt = pe + 24;
  if (opt + 2 > size || file.compare(size_t(pe), 4, std::string("PE\0\0", 4)) != 0) {
    *why = "it is not a Windows executable (no PE header)";
    return false;
  }
  const uint16_t magic = GetU16(file, opt);
  const uint64_t countAt = magic == 0x10B ? opt + 92 : magic == 0x20B ? opt + 108 : 0;
  const uint64_t dirs = countAt + 4;
  const uint64_t optSize = GetU16(file, pe + 20);
  // Without a security directory entry the file carries no signature.
  if (countAt == 0 || dirs + 5 * 8 > size || optSize < dirs - opt + 5 * 8 || GetU32At(file, countAt) < 5)
    return true;
  out->checksumAt = uint32_t(opt + 64);
  out->entryAt = uint32_t(dirs + 4 * 8);
  out->tableOffset = GetU32At(file, out->entryAt);
  out->tableSize = GetU32At(file, out->entryAt + 4);
  return true;
}

std::string CompareSignedAgent(const std::string& expected, const std::string& file, bool* isSigned) {
  *isSigned = false;
  PeSignature pe;
  std::string why;
  if (!ReadPeSignature(file, &pe, &why)) return why;
  uint64_t bodyEnd = file.size();
  if (pe.tableSize != 0) {
    *isSigned = true;
    if (uint64_t(pe.tableOffset) + pe.tableSize > file.size())
      return "its certificate table (" + Num(pe.tableSize) + " bytes at offset " + Num(pe.tableOffset) +
             ") ends beyond the file's " + Num(file.size()) + " bytes: the file is truncated";
    bodyEnd = pe.tableOffset;
  }
  // A signing tool aligns the table to 8 bytes with zeros.
  if (bodyEnd > expected.size() && bodyEnd - expected.size() < 8 &&
      file.find_first_not_of('\0', expected.size()) >= bodyEnd)
    bodyEnd = expected.size();

  const uint64_t common = bodyEnd < expected.size() ? bodyEnd : expected.size();
  const uint64_t trailerAt = expected.size() - pkg::kTrailerSize;
  const uint64_t packageStart = GetU32At(expected, trailerAt + pkg::kTrPackageStart);
  for (uint64_t i = 0; i < common; ++i) {
    // The end pointer is compared last: any difference in length shows
    // there first, and says less than the difference that caused it.
    if (Inside(i, pkg::kEndPointerOffset, 8) || (*isSigned && (Inside(i, pe.checksumAt, 4) || Inside(i, pe.entryAt, 8))))
      continue;
    if (file[size_t(i)] == expected[size_t(i)]) continue;
    if (i < packageStart) return "its stub image differs at offset " + Num(i) + ": it was made from another stub.exe";
    if (i < trailerAt) return HeaderDifference(expected, file, i);
    return TrailerDifference(i - trailerAt);
  }
  if (bodyEnd < expected.size())
    return "it ends after " + Num(bodyEnd) + " bytes" + (*isSigned ? " before its certificate table" : "") +
           ", the agent this build writes has " + Num(expected.size()) + ": the file is truncated";
  if (bodyEnd > expected.size())
    return "it holds " + Num(bodyEnd - expected.size()) + " bytes after the agent's " + Num(expected.size()) +
           " that are no certificate table";
  if (file.compare(pkg::kEndPointerOffset, 8, expected, pkg::kEndPointerOffset, 8) != 0)
    return "its package end pointer (bytes 248..255) is not its length";
  return std::string();
}

}  // namespace stubpack
