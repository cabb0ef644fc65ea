// The debug channel: every line the program writes here goes to an outside
// debug viewer window (class ".ODebug.", registered message ".O_DebugMsg.",
// wParam 1, lParam a global atom holding the text). The device buffers 128
// bytes and flushes when full and at every line end; each flush is one
// message. With no viewer the text is dropped. Nothing here ever fails.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

// Appends raw text to the device (flushing as described above).
void DebugWrite(const char* data, size_t n);
// Writes text and a line end ("\r\n").
void DebugLine(const std::string& text);
// A line that starts with the process id, by convention: "<pid><text>".
void DebugPidLine(const std::string& text);
// The same for a fixed text (the string is made here, not at each caller).
void DebugPidLine(const char* text);
// printf-style form of DebugPidLine.
void DebugPidPrintf(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The device's flush step: sends one piece to the viewer (and, by the
// build-time channel mode, to the debug file). Exposed for tests.
void DebugSend(const std::string& piece);
// The current process id in decimal.
std::string ProcessIdText();

// Build-time channel mode: 0 viewer only, 1 debug file only, 2 both, other
// values neither. This build sends to the viewer only.
constexpr int kDebugChannelMode = 0;
constexpr const char* kDebugFilePath = "C:\\ProgramData\\_odebug.txt";
constexpr size_t kDebugBufferSize = 128;
// How long DebugSend waits for the viewer to take one piece, in ms. Sending
// stays synchronous, but a hung viewer must not hold an installer forever.
constexpr unsigned kDebugSendTimeoutMs = 3000;

// --- portable pieces, tested on the host
// The debug-file form of a piece: every line break (CR LF, lone CR, lone LF)
// becomes CR LF. *pendingCR carries a CR that ended the previous piece, so a
// CR LF pair split across two pieces still gives one line break; pass the
// same flag for every piece of one stream (nullptr: no carry).
std::string DebugFileText(const std::string& piece, bool* pendingCR);

// --- the run's log (/log=): every line of the channel, time-stamped
// The time stamp of a log line: "YYYY-MM-DD HH:MM:SS.mmm".
std::string LogStamp(int year, int month, int day, int hour, int minute, int second, int ms);
// Adds a piece of the channel to *pending (the line begun so far) and takes
// out every line it completes: each one as stamp + "  " + the line + CR LF.
// A line ends at LF; CR characters are dropped. A line longer than
// kLogLineLimit bytes is cut there and goes out as it stands.
std::string TakeLogLines(std::string* pending, const std::string& piece, const std::string& stamp);
// An empty line (the viewer's separator) is left out.
constexpr size_t kLogLineLimit = 8192;
// Text another process chose (the command line, an atom's text), in the
// form it is written to the channel and so to the log: printable ASCII
// except the characters a command interpreter acts on (& | < > ^ %), and
// the printable characters of well-formed UTF-8 (a path in any language);
// every other byte, a C1 control and a mark that turns the text's
// direction as \xNN. A log file that a command line names like a script
// (x.cmd) then runs nothing it carries.
std::string LogSafeText(const std::string& text);
// Windows: opens the log (created if missing, appended to; the path made
// absolute) once, and from now on writes every line of the channel into it
// through that handle, whether a viewer runs or not. The file is opened
// without following a link at its name, and refused when it is a link or
// has more than one name (an elevated run must not write into a file
// another user chose through a link). Others may read and append to it (an
// engine given the same /log= adds its own lines). An empty path does
// nothing and succeeds. On failure the error says why (its subject the
// full path); the run then has no log. RunLogPath: the full path of the
// open log, or "".
Error OpenRunLog(const std::string& path);
// Why a log cannot be written, in words (the system's, or the refusal's).
std::string LogErrorWords(const Error& error);
std::string RunLogPath();

// --- per-platform pieces (debug_win.cpp, debug_host.cpp)
// The lock that keeps one piece from mixing with another thread's text.
// Recursive: a window procedure that runs while a send waits may write too.
void DebugLockEnter();
void DebugLockLeave();

// Host builds only: DebugSend hands every piece to this function (nullptr:
// pieces are dropped). Lets tests see the pieces the device flushes.
void SetDebugSinkForTests(void (*sink)(const std::string& piece));
