// The agent's vocabulary: the texts of its messages ([AutoUpdate] s2 ... s43
// of the .original file) with the English each one falls back to when the
// file does not give it, and every key of its two description files (the
// .original file of the installed product, the .info file of the newest
// release) with its type, default and effect.
//
// These tables are the reference: docs/reference.md shows them, and a unit
// test holds the two together, so a key added here and not there (or the
// other way round) fails the build's tests.
//
// A default is never empty: a box the flow needs always has something to
// say. Where a text speaks of the product it names it with the placeholder
// PROG_NAME, which the agent replaces by the name given in the `name` column
// (see NameIn) before it shows the text.
#pragma once

#include <cstddef>
#include <string>

namespace update {

// What PROG_NAME stands for in a text.
enum class NameIn {
  kNone,        // the text is shown as it stands
  kInstalled,   // [OriginalSetup] ProgramName of the .original file
  kRelease,     // [NewSetup] ProgramName of the .info file
  kExecutable,  // the file-name part of the product's running executable
};

struct AgentTextDef {
  const char* key;      // "s2"
  const char* english;  // the default, never empty
  NameIn name;          // what PROG_NAME in it is replaced by
};

// Every [AutoUpdate] text the agent shows, in key order.
extern const AgentTextDef kAgentTexts[];
extern const size_t kAgentTextCount;

// The definition of an [AutoUpdate] key (names ignore case); nullptr for a
// key the agent does not use.
const AgentTextDef* FindAgentText(const std::string& key);
// Its English default; empty for a key the agent does not use.
std::string AgentTextDefault(const std::string& key);
// Where the agent shows it, for the reference; empty for an unknown key.
// (Kept apart from the table so that the agent carries only the defaults.)
std::string AgentTextUse(const std::string& key);

// ---- the keys of the description files -----------------------------------

// How a key's value is read: a string as it stands; an integer as a signed
// number (the default when missing or not a number); a flag true only for
// the exact text "1".
enum class KeyType { kString, kInteger, kFlag };

struct FileKeyDef {
  const char* section;
  const char* key;
  KeyType type;
  const char* def;      // the default as text; "" for an empty one
  bool agentWrites;     // the agent writes it back (the .original file only)
  const char* effect;
};

// Every key of the .original file, section by section.
extern const FileKeyDef kOriginalKeys[];
extern const size_t kOriginalKeyCount;
// Every key of the .info file, section by section.
extern const FileKeyDef kInfoKeys[];
extern const size_t kInfoKeyCount;

// The definition of a key (section and key names ignore case); nullptr for
// one the agent does not read. The [AutoUpdate] texts of the .original file
// are looked up with FindAgentText.
const FileKeyDef* FindOriginalKey(const std::string& section, const std::string& key);
const FileKeyDef* FindInfoKey(const std::string& section, const std::string& key);

// "string", "integer" or "flag".
const char* KeyTypeName(KeyType type);

}  // namespace update
