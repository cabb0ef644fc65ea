// The key reference: docs/reference.md is the code's tables, the stub's own
// defaults are the language table's, every key the agent reads is in the
// agent's tables, and every key of the manifest table is one the parser
// reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "keys.h"
#include "manifest.h"
#include "reference.h"
#include "ui/markup.h"
#include "update/texts.h"
#include "util/text.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kRoot = STUB_SOURCE_DIR;

// Every .cpp file under a folder of the source tree, with its text.
std::map<std::string, std::string> Sources(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kRoot + "/" + folder))
    if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h")) files[e.path().string()] = ReadText(e.path().string());
  return files;
}

// Reads a C++ string literal (with its escapes) at text[*at] == '"'; the
// position moves past it. Adjacent literals are joined, as the compiler
// joins them.
bool ReadLiterals(const std::string& text, size_t* at, std::string* out) {
  out->clear();
  bool any = false;
  size_t p = *at;
  for (;;) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= text.size() || text[p] != '"') break;
    any = true;
    for (++p; p < text.size() && text[p] != '"'; ++p) {
      if (text[p] == '\\' && p + 1 < text.size()) {
        ++p;
        *out += text[p] == 'n' ? '\n' : text[p] == 't' ? '\t' : text[p];
      } else {
        *out += text[p];
      }
    }
    ++p;
    *at = p;
  }
  return any;
}

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Call {
  std::string file, key, def;
  bool literalDefault = false;
};

// Every call NAME("key", default) of the sources: the key, and the default
// when it is a literal. NAME must stand alone (AgentText is not Text).
std::vector<Call> CallsOf(const std::map<std::string, std::string>& files, const std::string& name) {
  std::vector<Call> calls;
  for (const auto& f : files) {
    const std::string& t = f.second;
    for (size_t at = t.find(name + "(\""); at != std::string::npos; at = t.find(name + "(\"", at + 1)) {
      if (at > 0 && IsIdentChar(t[at - 1])) continue;
      Call c;
      c.file = f.first;
      size_t p = at + name.size() + 1;
      if (!ReadLiterals(t, &p, &c.key)) continue;
      while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
      if (p < t.size() && t[p] == ',') {
        ++p;
        c.literalDefault = ReadLiterals(t, &p, &c.def);
      }
      calls.push_back(c);
    }
  }
  return calls;
}

}  // namespace

TEST(Reference, TheDocumentShowsExactlyTheCodesTables) {
  const std::string path = kRoot + "/docs/reference.md";
  const std::string doc = ReadText(path);
  ASSERT_FALSE(doc.empty()) << path;
  std::vector<std::string> unknown, missing;
  const std::string rendered = stubpack::RenderReferenceBlocks(doc, &unknown, &missing);
  EXPECT_TRUE(unknown.empty()) << "blocks without a table: " << unknown.front();
  EXPECT_TRUE(missing.empty()) << "tables without a block in docs/reference.md: " << missing.front();
  if (rendered != doc && std::getenv("STUB_UPDATE_REFERENCE")) {
    std::ofstream(path, std::ios::binary) << rendered;
    return;
  }
  // A difference is shown line by line; STUB_UPDATE_REFERENCE=1 writes it.
  std::istringstream want(rendered), have(doc);
  for (int line = 1;; ++line) {
    std::string w, h;
    const bool moreWanted = bool(std::getline(want, w));
    const bool moreHad = bool(std::getline(have, h));
    if (!moreWanted && !moreHad) break;
    ASSERT_EQ(h, w) << "docs/reference.md line " << line
                    << " differs from the code's tables; run the unit tests with STUB_UPDATE_REFERENCE=1 to write "
                       "them into it";
  }
}

TEST(Reference, AgentTextsNeverFallBackToAnEmptyBoxAndNameTheProduct) {
  std::set<std::string> keys;
  for (size_t i = 0; i < update::kAgentTextCount; ++i) {
    const update::AgentTextDef& t = update::kAgentTexts[i];
    SCOPED_TRACE(t.key);
    EXPECT_TRUE(keys.insert(UpperCase(t.key)).second) << "given twice";
    EXPECT_STRNE(t.english, "");
    EXPECT_NE(update::AgentTextUse(t.key), "");
    // A text whose PROG_NAME is replaced carries one where it speaks of the
    // product; one shown as it stands must not show the placeholder.
    const bool named = std::string(t.english).find("PROG_NAME") != std::string::npos;
    const bool replaced = t.name != update::NameIn::kNone;
    if (named) {
      EXPECT_TRUE(replaced);
    }
  }
  // Every message a box shows on its own names the product.
  for (const char* key : {"s2", "s11", "s14", "s15", "s16", "s20", "s21", "s22"})
    EXPECT_NE(update::AgentTextDefault(key).find("PROG_NAME"), std::string::npos) << key;
  EXPECT_EQ(update::AgentTextDefault("S42"), "The update information on the server has expired. Please try again later.");
  // A refused update names the product and says that nothing was installed.
  for (const char* key : {"s40", "s43"}) {
    EXPECT_NE(update::AgentTextDefault(key).find("PROG_NAME"), std::string::npos) << key;
    EXPECT_NE(update::AgentTextDefault(key).find("Nothing was installed."), std::string::npos) << key;
  }
  EXPECT_EQ(update::AgentTextDefault("s1"), "") << "not an agent text";
  EXPECT_EQ(update::FindAgentText("s99"), nullptr);
  // The box look shares the language sections' button list.
  EXPECT_STREQ(update::FindOriginalKey("msgbox", "btntext")->def, box::kDefaultButtonTexts);
  EXPECT_STREQ(stubpack::FindLanguageKey("BtnText")->english, box::kDefaultButtonTexts);
}

// The stub looks its language texts up with Text("key", default) (or, for
// a key that is no text to show, StoredText): each of those keys is in the
// language table with the same default, and each key of the table is
// looked up somewhere.
TEST(Reference, LanguageDefaultsAreTheStubsOwn) {
  std::vector<Call> calls = CallsOf(Sources("src"), "Text");
  for (const Call& c : CallsOf(Sources("src"), "StoredText")) calls.push_back(c);
  std::set<std::string> used;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.file + ": " + c.key);
    const stubpack::LanguageKeyDef* k = stubpack::FindLanguageKey(c.key);
    ASSERT_NE(k, nullptr) << "the stub looks up a language key the table lacks";
    used.insert(k->key);
    if (c.literalDefault) {
      EXPECT_EQ(c.def, k->english);
    }
  }
  for (size_t i = 0; i < stubpack::kLanguageKeyCount; ++i)
    EXPECT_TRUE(used.count(stubpack::kLanguageKeys[i].key)) << stubpack::kLanguageKeys[i].key << " is looked up nowhere";
}

// Every key the agent's code reads from its files is in its tables.
TEST(Reference, KeysTheAgentReadsAreInItsTables) {
  std::map<std::string, std::string> files = Sources("src/update");
  for (const auto& f : Sources("src/setup")) files.insert(f);
  for (const Call& c : CallsOf(files, "AgentText"))
    EXPECT_NE(update::FindAgentText(c.key), nullptr) << c.file << ": " << c.key;

  // Readers name the section (a literal or a constant), then the key.
  const std::set<std::string> sections = {"OriginalSetup", "NewSetup", "Directories", "UnInstall",
                                          "MsgBox",        "General",  "AutoInform",  "AutoUpdate"};
  const std::regex reader(R"((OriginalInt|OriginalString|InfoString|InfoInt|InfoFlag|OverriddenFlag|ReadIniString|ReadIniInt|ReadIni)\(([^;]*?)\);)");
  const std::regex literal(R"re("([A-Za-z_]+)")re");
  std::set<std::string> found;
  for (const auto& f : files) {
    for (std::sregex_iterator m(f.second.begin(), f.second.end(), reader), end; m != end; ++m) {
      const std::string args = (*m)[2];
      for (std::sregex_iterator l(args.begin(), args.end(), literal); l != end; ++l) {
        const std::string key = (*l)[1];
        if (sections.count(key)) continue;
        found.insert(key);
        bool known = false;
        for (size_t i = 0; i < update::kOriginalKeyCount; ++i) known = known || SameText(update::kOriginalKeys[i].key, key);
        for (size_t i = 0; i < update::kInfoKeyCount; ++i) known = known || SameText(update::kInfoKeys[i].key, key);
        EXPECT_TRUE(known) << f.first << " reads " << key << ", which the tables of update/texts.h lack";
        break;  // the first literal after the section is the key
      }
    }
  }
  // The scan sees the readers at all.
  for (const char* key : {"VersionOriginal", "ProbeSecondsInterval", "DownloadURL_UPDATE", "StartUpLink", "AutoInformW"})
    EXPECT_TRUE(found.count(key)) << key;
}

// Each key of the manifest table is accepted, and read, by the parser: a
// manifest holding just that key (with what its section needs) parses.
TEST(Reference, EveryManifestKeyOfTheTableIsRead) {
  auto sample = [](const std::string& type) -> std::string {
    if (type == "boolean") return "1";
    if (type == "auto or boolean") return "auto";
    if (type == "size") return "1K";
    if (type == "level") return "stored";
    if (type == "ansi or utf-8") return "utf-8";
    if (type == "nine sizes") return "1 2 3 4 5 6 7 8 9";
    if (type == "stub-first or relaunch") return "relaunch";
    if (type == "stamp") return "2016-02-11 07:13";
    if (type == "64 hex digits") return std::string(64, 'a');
    return "x.exe";
  };
  for (size_t i = 0; i < stubpack::kManifestKeyCount; ++i) {
    const stubpack::ManifestKeyDef& k = stubpack::kManifestKeys[i];
    const std::string section = k.section, key = k.key;
    SCOPED_TRACE(section + " " + key);
    std::string text = "[Package]\n";
    if (key != "Stub") text += "Stub = s\n";
    if (key != "Output") text += "Output = o\n";
    if (section != "Package") text += "[" + section + "]\n";
    if (section == "Span" && key != "PartSize") text += "PartSize = 1M\n";
    if (section == "File" && key != "Source") text += "Source = a\n";
    text += key + " = " + sample(k.type) + "\n";
    stubpack::PackageDef d;
    std::string error;
    EXPECT_TRUE(stubpack::ParseManifestText(text, "m.ini", "/tmp", {}, &d, &error)) << error;
  }
  // And what the table does not list is refused, naming what is.
  stubpack::PackageDef d;
  std::string error;
  EXPECT_FALSE(stubpack::ParseManifestText("[Package]\nStub = s\nOutput = o\n[Span]\nPartSize = 1\nParts = 2\n", "m.ini",
                                           "/tmp", {}, &d, &error));
  EXPECT_NE(error.find("m.ini:6: unknown key \"Parts\" in [Span]; it takes PartSize, Layout"), std::string::npos)
      << error;
}
