#include "reference.h"

#include <set>

#include "keys.h"
#include "update/texts.h"
#include "util/text.h"

namespace stubpack {

namespace {

const char kBegin[] = "<!-- reference ";
const char kEnd[] = "<!-- /reference -->";

// A table cell of prose: the column separator escaped, and angle brackets
// written as entities so that <InstallDir> is not taken for HTML.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '*') out += "\\*";
    else out += c;
  }
  return out.empty() ? "–" : out;
}

// A cell holding a value as it is written in the file: a code span.
std::string Code(const std::string& text) {
  if (text.empty()) return "empty";
  std::string out = "`";
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out + "`";
}

std::string Row(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  return row + "\n";
}

std::string Head(const std::vector<std::string>& titles) {
  std::string sep = "|";
  for (size_t i = 0; i < titles.size(); ++i) sep += "---|";
  return Row(titles) + sep + "\n";
}

std::string ManifestDefault(const char* def) {
  const std::string d = def;
  if (d.empty() || d == "required" || d.find(' ') != std::string::npos) return Plain(d);
  return Code(d);
}

const char* NameInText(update::NameIn n) {
  switch (n) {
    case update::NameIn::kNone: return "not replaced";
    case update::NameIn::kInstalled: return "[OriginalSetup] ProgramName";
    case update::NameIn::kRelease: return "[NewSetup] ProgramName";
    case update::NameIn::kExecutable: return "the file name of RunningProcess";
  }
  return "";
}

std::string FileKeys(const update::FileKeyDef* table, size_t count, bool writes) {
  std::string out = writes ? Head({"section", "key", "type", "default", "the agent writes it", "effect"})
                           : Head({"section", "key", "type", "default", "effect"});
  for (size_t i = 0; i < count; ++i) {
    const update::FileKeyDef& k = table[i];
    std::vector<std::string> cells = {Plain(k.section), Code(k.key), update::KeyTypeName(k.type), Code(k.def)};
    if (writes) cells.push_back(k.agentWrites ? "yes" : "no");
    cells.push_back(Plain(k.effect));
    out += Row(cells);
  }
  return out;
}

const char* const kManifestSections[] = {"Package", "Options", "Config", "Download", "Space", "Span", "File"};

}  // namespace

std::vector<std::string> ReferenceTableNames() {
  std::vector<std::string> names;
  for (const char* s : kManifestSections) names.push_back(std::string("manifest ") + s);
  names.insert(names.end(), {"language", "original", "info", "agent-texts"});
  return names;
}

std::string ReferenceTable(const std::string& name) {
  if (name.compare(0, 9, "manifest ") == 0) {
    const std::string section = name.substr(9);
    std::string out = Head({"key", "type", "default", "effect"});
    bool any = false;
    for (size_t i = 0; i < kManifestKeyCount; ++i) {
      const ManifestKeyDef& k = kManifestKeys[i];
      if (section != k.section) continue;
      any = true;
      out += Row({Code(k.key), Plain(k.type), ManifestDefault(k.def), Plain(k.effect)});
    }
    return any ? out : std::string();
  }
  if (name == "language") {
    std::string out = Head({"key", "English default", "used for"});
    for (size_t i = 0; i < kLanguageKeyCount; ++i)
      out += Row({Code(kLanguageKeys[i].key), Code(kLanguageKeys[i].english), Plain(kLanguageKeys[i].use)});
    return out;
  }
  if (name == "original") return FileKeys(update::kOriginalKeys, update::kOriginalKeyCount, true);
  if (name == "info") return FileKeys(update::kInfoKeys, update::kInfoKeyCount, false);
  if (name == "agent-texts") {
    std::string out = Head({"key", "English default", "PROG_NAME stands for", "shown"});
    for (size_t i = 0; i < update::kAgentTextCount; ++i) {
      const update::AgentTextDef& t = update::kAgentTexts[i];
      out += Row({Code(t.key), Code(t.english), Plain(NameInText(t.name)), Plain(update::AgentTextUse(t.key))});
    }
    return out;
  }
  return std::string();
}

std::string RenderReferenceBlocks(const std::string& document, std::vector<std::string>* unknown,
                                  std::vector<std::string>* missing) {
  std::string out;
  std::set<std::string> seen;
  size_t from = 0;
  for (;;) {
    const size_t begin = document.find(kBegin, from);
    if (begin == std::string::npos) break;
    const size_t nameEnd = document.find("-->", begin);
    const size_t lineEnd = document.find('\n', begin);
    const size_t end = document.find(kEnd, begin);
    if (nameEnd == std::string::npos || lineEnd == std::string::npos || end == std::string::npos) break;
    const std::string name = Trim(document.substr(begin + sizeof kBegin - 1, nameEnd - begin - (sizeof kBegin - 1)));
    const std::string table = ReferenceTable(name);
    out += document.substr(from, lineEnd + 1 - from);
    if (table.empty()) {
      unknown->push_back(name);
      out += document.substr(lineEnd + 1, end - lineEnd - 1);
    } else {
      seen.insert(name);
      out += table;
    }
    out += kEnd;
    from = end + sizeof kEnd - 1;
  }
  out += document.substr(from);
  for (const std::string& n : ReferenceTableNames())
    if (!seen.count(n)) missing->push_back(n);
  return out;
}

}  // namespace stubpack
