#include "util/ini_text.h"

#include "util/text.h"

namespace {

constexpr size_t kNone = std::string::npos;

// The blanks the system's reader removes around lines, names and values
// (Ctrl-Z is the old end-of-file mark).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }
bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// A line as the system's reader sees it: CR, LF and CR LF end lines.
LineSpan LineFrom(const std::string& t, size_t at) { return LineAt(t, at, LineEnds::kAny); }

size_t FirstText(const std::string& t) { return t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

bool SameName(const std::string& t, size_t b, size_t e, const std::string& name) {
  return e - b == name.size() && SameText(t.substr(b, e - b), name);
}

// The name a caller asks for, as the reader compares it.
std::string AskedName(const std::string& name) {
  size_t b = 0, e = name.size();
  while (b < e && IsBlank(name[b])) ++b;
  while (e > b && IsBlank(name[e - 1])) --e;
  return name.substr(b, e - b);
}

bool Quoted(const std::string& v) {
  return v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
}

bool HasControl(const std::string& s) {
  for (char c : s)
    if (c == '\0' || IsBreak(c) || c == '\x1a') return true;
  return false;
}

}  // namespace

// Where a key stands, or would go.
struct IniText::Spot {
  bool section = false;   // the section was found
  size_t insertAt = 0;    // a new key goes here: after the section's last line
  bool needsBreak = false;  // that line has no line end (the end of the text)
  bool key = false;       // the key was found
  LineSpan line;          // its line
  size_t eq = kNone;      // its "=" (kNone: the line is a name alone)
  size_t valueBegin = 0, valueEnd = 0;  // its value, blanks removed
};

IniText::Spot IniText::Locate(const std::string& sectionGiven, const std::string& keyGiven) const {
  const std::string section = AskedName(sectionGiven), key = AskedName(keyGiven);
  Spot s;
  bool inside = false;
  for (size_t at = FirstText(text_); at < text_.size();) {
    const LineSpan l = LineFrom(text_, at);
    at = l.next;
    size_t b = l.begin, e = l.end;
    while (b < e && IsBlank(text_[b])) ++b;
    while (e > b && IsBlank(text_[e - 1])) --e;
    if (b == e) continue;
    if (text_[b] == '[') {
      const size_t close = text_.find(']', b + 1);
      if (close != kNone && close < e) {
        // Only the first section of the name is read.
        if (inside) break;
        size_t nb = b + 1, ne = close;
        while (nb < ne && IsBlank(text_[nb])) ++nb;
        while (ne > nb && IsBlank(text_[ne - 1])) --ne;
        if (SameName(text_, nb, ne, section)) {
          inside = s.section = true;
          s.insertAt = l.next;
          s.needsBreak = l.next == l.end;
        }
        continue;
      }
    }
    if (!inside) continue;
    s.insertAt = l.next;
    s.needsBreak = l.next == l.end;
    if (s.key) continue;
    size_t eq = b;
    while (eq < e && text_[eq] != '=') ++eq;
    size_t nameEnd = eq;
    while (nameEnd > b && IsBlank(text_[nameEnd - 1])) --nameEnd;
    if (!SameName(text_, b, nameEnd, key)) continue;
    s.key = true;
    s.line = l;
    if (eq < e) {
      s.eq = eq;
      s.valueBegin = eq + 1;
      while (s.valueBegin < e && IsBlank(text_[s.valueBegin])) ++s.valueBegin;
      s.valueEnd = e;
    } else {
      s.valueBegin = s.valueEnd = e;
    }
  }
  return s;
}

const char* IniText::LineEnd() const {
  const size_t at = text_.find_first_of("\r\n");
  if (at == kNone) return "\r\n";
  if (text_[at] == '\n') return "\n";
  return at + 1 < text_.size() && text_[at + 1] == '\n' ? "\r\n" : "\r";
}

bool IniText::LastLineBlank() const {
  size_t end = text_.size();
  if (end > 0 && text_[end - 1] == '\n') --end;
  if (end > 0 && text_[end - 1] == '\r') --end;
  const size_t first = FirstText(text_);
  for (size_t at = end; at > first && !IsBreak(text_[at - 1]); --at)
    if (!IsBlank(text_[at - 1])) return false;
  return true;
}

bool IniText::Get(const std::string& section, const std::string& key, std::string* value) const {
  const Spot s = Locate(section, key);
  if (!s.key) return false;
  std::string v = text_.substr(s.valueBegin, s.valueEnd - s.valueBegin);
  if (Quoted(v)) v = v.substr(1, v.size() - 2);
  *value = v;
  return true;
}

bool IniText::Set(const std::string& sectionGiven, const std::string& keyGiven, const std::string& value) {
  const std::string section = AskedName(sectionGiven), key = AskedName(keyGiven);
  if (section.empty() || key.empty() || HasControl(sectionGiven) || HasControl(keyGiven) || HasControl(value))
    return false;
  if (section.find(']') != kNone || key.find('=') != kNone || key[0] == '[' || key[0] == ';') return false;
  if (!value.empty() && (IsBlank(value[0]) || IsBlank(value.back()))) return false;
  const Spot s = Locate(section, key);
  // What goes in at `at`, in place of `erase` bytes.
  std::string add;
  size_t at = s.valueBegin, erase = 0;
  const char* eol = LineEnd();
  if (s.key && layout_ == Layout::kWhole) {
    at = s.line.begin;
    erase = s.line.end - s.line.begin;
    add.append(key).append("=");
  } else if (s.key && s.eq != kNone) {
    // The spacing after "=" stays; blanks after the old value go with it.
    erase = s.line.end - s.valueBegin;
  } else if (s.key) {
    at = s.valueEnd;
    add = "=";
  } else {
    at = s.section ? s.insertAt : text_.size();
    const bool cut = s.section ? s.needsBreak
                               : !text_.empty() && !IsBreak(text_.back()) && text_.size() > FirstText(text_);
    if (cut) add = eol;
    if (!s.section && layout_ == Layout::kWhole && text_.size() > FirstText(text_) && !LastLineBlank()) add += eol;
    if (!s.section) add.append("[").append(section).append("]").append(eol);
    add.append(key).append("=");
  }
  // A value in quotes gets a second pair, which the reader takes off.
  const bool quoted = Quoted(value);
  if (quoted) add += value[0];
  add += value;
  if (quoted) add += value[0];
  if (!s.key) add += eol;
  text_.erase(at, erase).insert(at, add);  // not replace(): one library routine fewer
  return true;
}

bool IniText::Remove(const std::string& section, const std::string& key) {
  for (Spot s = Locate(section, key); s.key; s = Locate(section, key))
    text_.erase(s.line.begin, s.line.next - s.line.begin);
  return true;
}

std::vector<IniText::Entry> IniText::Entries() const {
  std::vector<Entry> entries;
  std::string section;
  int number = 0;
  for (size_t at = FirstText(text_); at < text_.size();) {
    const LineSpan l = LineFrom(text_, at);
    at = l.next;
    ++number;
    size_t b = l.begin, e = l.end;
    while (b < e && IsBlank(text_[b])) ++b;
    while (e > b && IsBlank(text_[e - 1])) --e;
    if (b == e) continue;
    const size_t close = text_[b] == '[' ? text_.find(']', b + 1) : kNone;
    if (close != kNone && close < e) {
      size_t nb = b + 1, ne = close;
      while (nb < ne && IsBlank(text_[nb])) ++nb;
      while (ne > nb && IsBlank(text_[ne - 1])) --ne;
      section = text_.substr(nb, ne - nb);
      continue;
    }
    Entry entry;
    entry.section = section;
    entry.line = number;
    size_t eq = b;
    while (eq < e && text_[eq] != '=') ++eq;
    size_t nameEnd = eq;
    while (nameEnd > b && IsBlank(text_[nameEnd - 1])) --nameEnd;
    entry.key = text_.substr(b, nameEnd - b);
    if (eq < e) {
      entry.assigned = true;
      size_t vb = eq + 1;
      while (vb < e && IsBlank(text_[vb])) ++vb;
      entry.value = text_.substr(vb, e - vb);
    }
    entries.push_back(entry);
  }
  return entries;
}

std::string IniValue(const std::string& text) {
  std::string v = text;
  for (char& c : v)
    if (static_cast<unsigned char>(c) < 32 || c == '\x7f') c = ' ';
  size_t b = 0, e = v.size();
  while (b < e && IsBlank(v[b])) ++b;
  while (e > b && IsBlank(v[e - 1])) --e;
  return v.substr(b, e - b);
}
