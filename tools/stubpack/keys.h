// The keys a publisher writes for stubpack: every key of the manifest, and
// every key of a [Language NAME] section that the stub looks up, with the
// English default the stub falls back to. The manifest parser accepts only
// the keys of this table, and docs/reference.md shows it; unit tests hold
// the table, the parser, the stub's own defaults and the reference together.
#pragma once

#include <cstddef>
#include <string>

namespace stubpack {

struct ManifestKeyDef {
  const char* section;  // "Package", "Options", ..., "File" for every [File LABEL]
  const char* key;
  const char* type;     // how the value is read: "path", "boolean", "size", ...
  const char* def;      // the default, "" for none, "required" for a key that must be given
  const char* effect;
};

extern const ManifestKeyDef kManifestKeys[];
extern const size_t kManifestKeyCount;

// The key of a manifest section (section "File" stands for every [File] and
// [File LABEL]); names ignore case. nullptr when stubpack knows no such key.
const ManifestKeyDef* FindManifestKey(const std::string& section, const std::string& key);

struct LanguageKeyDef {
  const char* key;
  const char* english;  // what the stub shows when the section lacks the key
  const char* use;
};

extern const LanguageKeyDef kLanguageKeys[];
extern const size_t kLanguageKeyCount;

// nullptr for a key the stub does not look up (names ignore case).
const LanguageKeyDef* FindLanguageKey(const std::string& key);

}  // namespace stubpack
