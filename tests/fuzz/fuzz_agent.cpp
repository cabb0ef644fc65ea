// Fuzz target: the agent's decisions over arbitrary description-file text.
// The input is read as the agent reads its .info and .original files, one
// "key=value" per line; every number goes through the same conversion as
// the INI readers. Whatever the text, the decisions must neither crash nor
// overflow (UBSan), and their answers must stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "package/layout.h"
#include "update/rules.h"
#include "util/text.h"

namespace {

std::map<std::string, std::string> Keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    from = end + 1;
  }
  return keys;
}

int64_t Number(const std::map<std::string, std::string>& keys, const char* key, int64_t def) {
  auto it = keys.find(key);
  return it == keys.end() ? def : StrToInt64Def(Trim(it->second), def);
}

std::string Text(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto keys = Keys(text);

  update::ShotFacts shot;
  shot.probingEnabled = Number(keys, "probing", 1) != 0;
  shot.forcedShot = Number(keys, "forced", 0) != 0;
  shot.testMode = Number(keys, "test", 0) != 0;
  shot.storedInterval = Number(keys, "ProbeSecondsInterval", 0);
  shot.probeLast = Number(keys, "ProbeSecondsLast", 0);
  shot.now = Number(keys, "now", 4000000000);
  const int status = update::ShotTimeStatus(shot);
  if (status < 0 || status > 2) std::abort();

  update::OfferFacts offer;
  offer.infoOk = Number(keys, "infoOk", 1) != 0;
  offer.versionOriginal = Number(keys, "VersionOriginal", 0);
  offer.versionNew = Number(keys, "VersionNew", 0);
  offer.newStamp = Number(keys, "Stamp", 0);
  offer.originalStamp = Number(keys, "OriginalStamp", 0);
  offer.reAskLast = Number(keys, "ReAskSecondsLast", 0);
  offer.reAskInterval = Number(keys, "ReAskSecondsInterval", 0);
  offer.now = shot.now;
  offer.onDemand = Number(keys, "onDemand", 0) != 0;
  offer.validVersions = Text(keys, "ValidVersions");
  const int index = update::OfferIndexBeforeSize(offer);
  if (index < 0 || index > 5 || update::ReasonText(index).empty()) std::abort();
  (void)update::SizeMatches(Number(keys, "actual", -1), Number(keys, "SizeOfUpdateFile", 0));

  update::TransientSettings transient;
  transient.Apply(Text(keys, "TRANSIENTx"));
  update::TransientSettings copy;
  copy.Apply(transient.ToList());
  if (copy.ToList() != transient.ToList()) std::abort();

  std::string name;
  if (update::AgentFileNameOf(Text(keys, "NameOfUpdateFile"), &name) &&
      name.find_first_of("\\/:") != std::string::npos)
    std::abort();  // a name that passes never names a folder
  (void)update::CheckPromptText(Text(keys, "s22"), Text(keys, "s23"), Text(keys, "s24"), Text(keys, "source"),
                                shot.testMode, Text(keys, "ProgramName"));
  (void)update::DownloadFailureText(Text(keys, "source"), shot.forcedShot, "s3", "s4", "s5");

  // The inform file's split, on the whole input.
  std::string token, rest;
  if (pkg::SplitTokenText(text, &token, &rest) && token.size() + rest.size() > text.size() * 2 + 64) std::abort();
  return 0;
}
