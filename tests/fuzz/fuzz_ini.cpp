// Fuzz target: the .original file as the agent meets it. Whatever the bytes,
// the test that tells a file the agent may write into from one it leaves
// alone gives an answer with a reason, and an edit changes exactly the key
// it names: afterwards that key reads back as written, every other key the
// text held reads as before (in either layout of the editor), and a file the
// agent could read stays one.
//
// The first line of the input names the edit: section, key and value
// separated by TAB characters; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/rules.h"
#include "util/ini_text.h"
#include "util/text.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back() += c;
  }
  out.resize(3);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::vector<std::string> edit = Fields(input.substr(0, nl));
  const std::string text = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  std::string why;
  const agent::OriginalState before = update::JudgeOriginal(text, &why);
  if (before != agent::kOriginalGood && before != agent::kOriginalUnreadable) std::abort();
  if ((before == agent::kOriginalUnreadable) == why.empty()) std::abort();

  // The keys a few probes read before the edit.
  const char* const probes[][2] = {{"OriginalSetup", "VersionOriginal"}, {"OriginalSetup", "ProbeSecondsLast"},
                                   {"MsgBox", "FontName"}, {"AutoUpdate", "s21"}};
  std::string was[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) had[i] = IniText(text).Get(probes[i][0], probes[i][1], &was[i]);

  IniText ini(text);
  if (!ini.Set(edit[0], edit[1], edit[2])) {
    if (ini.Text() != text) std::abort();  // a refused edit changes nothing
    return 0;
  }
  std::string value;
  if (!ini.Get(edit[0], edit[1], &value) || value != edit[2]) std::abort();
  for (int i = 0; i < 4; ++i) {
    std::string now;
    const bool has = ini.Get(probes[i][0], probes[i][1], &now);
    // (Trim removes more than the reader does: a doubtful key is skipped.)
    const bool same = SameText(Trim(edit[1]), probes[i][1]) && SameText(Trim(edit[0]), probes[i][0]);
    if (!same && (has != had[i] || now != was[i])) std::abort();
  }
  // The whole-line layout (stubpack's .info files) keeps the same promises.
  IniText whole(text, IniText::Layout::kWhole);
  if (!whole.Set(edit[0], edit[1], edit[2]) || !whole.Get(edit[0], edit[1], &value) || value != edit[2]) std::abort();
  for (int i = 0; i < 4; ++i) {
    std::string now;
    const bool has = whole.Get(probes[i][0], probes[i][1], &now);
    const bool same = SameText(Trim(edit[1]), probes[i][1]) && SameText(Trim(edit[0]), probes[i][0]);
    if (!same && (has != had[i] || now != was[i])) std::abort();
  }
  if (before == agent::kOriginalGood && !SameText(Trim(edit[1]), "VersionOriginal") &&
      update::JudgeOriginal(ini.Text(), &why) != agent::kOriginalGood)
    std::abort();
  IniText removed(ini.Text());
  removed.Remove(edit[0], edit[1]);
  std::string left;
  if (removed.Get(edit[0], edit[1], &left) && left == edit[2] && ini.Text().size() == removed.Text().size()) std::abort();
  return 0;
}
