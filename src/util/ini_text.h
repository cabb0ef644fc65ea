// An INI file's text, read and edited the way the system's private-profile
// functions read it, without touching anything but the keys a caller sets:
// every other byte (comments, blank lines, spacing, the order of sections
// and keys, the line ends) stays exactly as it was. The agent edits its
// .original file with it and writes the result in one step (replace_file.h),
// so the file is never half-written.
//
// Reading rules (those of GetPrivateProfileString that matter here):
// - a line ends at CR, LF or CR LF; blanks (space, tab, vertical tab, form
//   feed, Ctrl-Z) around a line are ignored, and so are empty lines;
// - a line whose first character is "[" and which holds a "]" starts a
//   section, named by the text between them without the blanks around it;
//   a "[" line without "]" is an ordinary line of the section it is in;
// - any other line is a key: the text before its first "=" with the blanks
//   around it removed, and the value after it with the blanks around it
//   removed; a value enclosed in a matching pair of ' or " loses them;
// - section and key names ignore ASCII case (and the blanks around the
//   names asked for); only the first section of a name counts, and in it
//   only the first key of a name;
// - a UTF-8 byte-order mark at the start is not part of the first line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class IniText {
 public:
  // How Set writes a key's line and a section it adds.
  enum class Layout {
    // For a file edited in place (the agent's own files): the key's line
    // keeps its name and its spacing before the value; a new section
    // follows the last line directly.
    kInPlace,
    // For a file written anew for others to read (stubpack's .info files):
    // the key's line is written whole as key=value, with the key as given;
    // a new section is set apart from a text before it by an empty line.
    kWhole,
  };

  explicit IniText(std::string text, Layout layout = Layout::kInPlace)
      : text_(std::move(text)), layout_(layout) {}

  const std::string& Text() const { return text_; }

  // The value of key in section as the system reads it; false when the
  // section or the key is missing (an empty value is found, and empty).
  bool Get(const std::string& section, const std::string& key, std::string* value) const;

  // Gives key the value: the line the system reads the key from gets the
  // new value after its "=" (its name, its spacing before the value and its
  // line end stay); a key the section lacks becomes a line after the
  // section's last line; a missing section is added at the end. False, and
  // nothing changed, when the system would not read back exactly what was
  // given: an empty section or key, a line break, NUL or Ctrl-Z anywhere, "]"
  // in the section, "=" in the key, a key that starts with "[" or ";", or a
  // value with blanks at either end (see IniValue). A value enclosed in a
  // matching pair of quotes is written with one more pair, which the reader
  // takes off.
  bool Set(const std::string& section, const std::string& key, const std::string& value);

  // Removes the line the system reads the key from (with its line end),
  // and again while a later line of the same name would be read in its
  // place; true when the key is not there afterwards.
  bool Remove(const std::string& section, const std::string& key);

  // Every key line in the order it stands, for checking a text a person
  // wrote: the section it stands in (the last section line before it, ""
  // before the first; every section, not only the first of a name), its
  // name and its value with the blanks around them removed (quotes kept),
  // whether it has an "=" at all, and its line number counted from 1.
  struct Entry {
    std::string section, key, value;
    bool assigned = false;
    int line = 0;
  };
  std::vector<Entry> Entries() const;

 private:
  struct Spot;
  Spot Locate(const std::string& section, const std::string& key) const;
  const char* LineEnd() const;
  bool LastLineBlank() const;

  std::string text_;
  Layout layout_;
};

// A text made fit to be a value: control characters become blanks, and
// blanks at the ends go.
std::string IniValue(const std::string& text);
