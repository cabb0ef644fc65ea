// The debug channel's text device: a 128-byte buffer that is flushed as one
// piece when it is full and at every line end. The flush hands the piece to
// DebugSend (per platform). Nothing here throws or reports a failure.
#include "util/debug.h"

#include "util/cformat.h"
#include "util/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Plain data, so it is ready before any constructor runs: a static object's
// constructor elsewhere may already write to the channel.
struct DeviceBuffer {
  char bytes[kDebugBufferSize];
  size_t used;
};
DeviceBuffer g_buffer = {{}, 0};

// Takes the buffered bytes out and sends them as one piece. The buffer is
// emptied before the send: a window procedure that runs while the send waits
// for the viewer may write to the channel again, and must find an empty
// buffer rather than the piece that is on its way.
void FlushLocked() {
  if (g_buffer.used == 0) return;
  const std::string piece(g_buffer.bytes, g_buffer.used);
  g_buffer.used = 0;
  DebugSend(piece);
}

class LockGuard {
 public:
  LockGuard() { DebugLockEnter(); }
  ~LockGuard() { DebugLockLeave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

}  // namespace

void DebugWrite(const char* data, size_t n) {
  if (data == nullptr || n == 0) return;
  // The lock covers the buffer as well as the flush: two threads appending
  // at once would otherwise corrupt the position.
  LockGuard lock;
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    g_buffer.bytes[g_buffer.used++] = c;
    if (g_buffer.used == kDebugBufferSize || c == '\n') FlushLocked();
  }
}

void DebugLine(const std::string& text) {
  LockGuard lock;  // keeps the text and its line end together
  DebugWrite(text.data(), text.size());
  DebugWrite("\r\n", 2);
}

void DebugPidLine(const std::string& text) { DebugLine(ProcessIdText() + text); }
void DebugPidLine(const char* text) { DebugLine(ProcessIdText() + text); }

void DebugPidPrintf(const char* fmt, ...) {
  if (fmt == nullptr) return;
  va_list args;
  va_start(args, fmt);
  // vsnprintf either returns the length it needed (C99) or, in older C
  // libraries, -1 when the text did not fit: grow on either answer, up to
  // 1 MiB (a longer line is dropped).
  constexpr size_t kLimit = size_t{1} << 20;
  std::string text(512, '\0');
  bool done = false;
  while (!done) {
    va_list attempt;
    va_copy(attempt, args);
    const int len = FormatV(&text[0], text.size(), fmt, attempt);
    va_end(attempt);
    if (len >= 0 && static_cast<size_t>(len) < text.size()) {
      text.resize(static_cast<size_t>(len));
      done = true;
    } else {
      const size_t want = len >= 0 ? static_cast<size_t>(len) + 1 : text.size() * 2;
      if (want > kLimit) break;
      text.resize(want);
    }
  }
  va_end(args);
  if (done) DebugPidLine(text);
}

std::string DebugFileText(const std::string& piece, bool* pendingCR) {
  std::string out;
  out.reserve(piece.size() + piece.size() / 8 + 2);
  size_t i = 0;
  // A CR at the end of the previous piece already became CR LF; the LF that
  // completes that pair must not make a second line break.
  if (pendingCR != nullptr && *pendingCR && !piece.empty() && piece[0] == '\n') i = 1;
  for (; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (pendingCR != nullptr && !piece.empty()) *pendingCR = piece.back() == '\r';
  return out;
}

std::string LogStamp(int year, int month, int day, int hour, int minute, int second, int ms) {
  return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, ms);
}

std::string TakeLogLines(std::string* pending, const std::string& piece, const std::string& stamp) {
  std::string out;
  for (const char c : piece) {
    if (c == '\r') continue;
    if (c != '\n') *pending += c;
    if (c == '\n' || pending->size() >= kLogLineLimit) {
      // An empty line separates runs in the viewer; in the log it would be
      // a bare time stamp.
      if (!pending->empty()) out += stamp + "  " + *pending + "\r\n";
      pending->clear();
    }
  }
  return out;
}

std::string LogSafeText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && !std::strchr("&|<>^%", c)) {
      out += c;
      ++i;
      continue;
    }
    // A readable character of a path or name in UTF-8 goes as it is; C1
    // controls and the marks that turn the direction of the text around
    // (which could make a line read as another) are escaped like any byte.
    uint32_t cp = 0;
    const size_t n = b >= 0x80 ? Utf8SequenceAt(text, i, &cp) : 0;
    if (n > 0 && cp >= 0xA0 && !(cp >= 0x200E && cp <= 0x200F) && !(cp >= 0x202A && cp <= 0x202E) &&
        !(cp >= 0x2066 && cp <= 0x2069)) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    const char escaped[] = {'\\', 'x', "0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15]};
    out.append(escaped, sizeof escaped);
    ++i;
  }
  return out;
}
