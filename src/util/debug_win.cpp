// The Windows side of the debug channel: the lock, the process id and
// DebugSend, which hands a piece to the viewer window (class ".ODebug.",
// registered message ".O_DebugMsg.", wParam 1, lParam a global atom holding
// the text) and, by the build-time mode, appends it to the debug file.
#include <windows.h>

#include <string>

#include "util/debug.h"
#include "util/handle_win.h"
#include "util/unlinked_file_win.h"
#include "util/sysinfo.h"

namespace {

// Never destroyed: lines may still be written while the process exits.
CRITICAL_SECTION* DebugLock() {
  static CRITICAL_SECTION cs;
  static const bool ready = (InitializeCriticalSection(&cs), true);
  (void)ready;
  return &cs;
}

UINT DebugMessage() {
  static const UINT msg = RegisterWindowMessageA(".O_DebugMsg.");
  return msg;
}

// A CR that ended the last piece written to the debug file (see
// DebugFileText); only touched under the device lock.
bool g_fileLineOpen = false;

void AppendToDebugFile(const std::string& piece) {
  const std::string text = DebugFileText(piece, &g_fileLineOpen);
  if (text.empty()) return;
  // FILE_APPEND_DATA: every write lands at the current end, even when
  // several processes append to the file at once.
  UniqueFile file(CreateFileA(kDebugFilePath, FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void SendToViewer(const std::string& piece) {
  const HWND viewer = FindWindowA(".ODebug.", nullptr);
  if (viewer == nullptr) return;
  const UINT msg = DebugMessage();
  if (msg == 0) return;
  // A global atom holds at most 255 characters and stops at a NUL byte. The
  // device's pieces are 128 bytes; a longer text given straight to DebugSend
  // goes out in pieces of that size rather than being refused whole.
  for (size_t pos = 0; pos < piece.size(); pos += kDebugBufferSize) {
    const std::string part = piece.substr(pos, kDebugBufferSize);
    UniqueGlobalAtom atom(GlobalAddAtomA(part.c_str()));
    if (!atom) continue;
    // Synchronous, so the atom lives until the viewer has read it; bounded,
    // so a viewer that stopped answering cannot hold this process.
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(viewer, msg, 1, static_cast<LPARAM>(atom.get()),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kDebugSendTimeoutMs, &result) == 0 &&
        !IsWindow(viewer)) {
      return;  // the viewer went away: the rest has nowhere to go
    }
  }
}

// The run's log (/log=), opened once and held to the end of the process:
// what was checked when it opened is what every line goes into. Made when
// the log opens and never destroyed: lines may still be written while the
// process exits, and a pointer is ready before any constructor runs.
struct RunLog {
  std::string path;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string pending;  // the line begun so far
  std::string waiting;  // complete lines not yet written (a region was locked)
};
RunLog* g_log = nullptr;
// What waits while another program locks the file; beyond it the oldest
// lines are dropped.
constexpr size_t kWaitingLimit = 256 * 1024;

std::string NowStamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LogStamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// The run holds the log by a handle without access to its data: the file
// can be neither renamed nor deleted while the run lasts, yet an engine
// given the same /log= may open it even without sharing writes. A link at
// the name is opened itself, not followed, and then refused.
Error OpenLogFile(const std::string& path, UniqueFile* out) {
  UniqueFile file = OpenUnlinked(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL);
  if (!file) {
    const DWORD code = GetLastError();
    return code == ERROR_CANT_ACCESS_FILE ? MakeError(Fault::Refused, path, "it is a link, or one of several names of a file")
                                          : SystemError(code, path);
  }
  *out = std::move(file);
  return Error();
}

// The held file opened for appending, from the handle and not by its name
// (ReOpenFile): every write lands at the current end, also when other
// processes append to the same file.
UniqueFile AppendTo(HANDLE held) {
  return UniqueFile(ReOpenFile(held, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
}

bool Busy(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

void GiveUpLog(DWORD code) {
  const std::string path = g_log->path;
  g_log->path.clear();
  g_log->waiting.clear();
  CloseHandle(g_log->file);
  g_log->file = INVALID_HANDLE_VALUE;
  DebugPidLine(" ==== the log " + path + " cannot be written (" + ErrorCodeText(code) +
               "); the run goes on without it");
}

// Called under the device lock with every piece the channel sends. The
// complete lines go out in one write at the file's end, so the lines of
// several processes sharing one log (a setup and its copy, the agent and
// its X_ agent, an engine) never mix. While another program holds the
// file without sharing writes (an engine writing its own log), or locks a
// region, the lines wait for the next write: the stub never writes into a
// log an engine holds.
void AppendToRunLog(const std::string& piece) {
  if (!g_log || g_log->path.empty()) return;
  g_log->waiting += TakeLogLines(&g_log->pending, piece, NowStamp());
  if (g_log->waiting.empty()) return;
  const UniqueFile file = AppendTo(g_log->file);
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), g_log->waiting.data(), DWORD(g_log->waiting.size()), &written, nullptr) ||
      written != g_log->waiting.size()) {
    const DWORD code = GetLastError();
    if (!Busy(code)) return GiveUpLog(code);
    if (g_log->waiting.size() > kWaitingLimit) g_log->waiting.erase(0, g_log->waiting.size() - kWaitingLimit);
    return;
  }
  g_log->waiting.clear();
}

}  // namespace

std::string LogErrorWords(const Error& error) {
  return error.reason.empty() ? ErrorCodeText(error.code) : error.reason;
}

Error OpenRunLog(const std::string& given) {
  if (given.empty()) return Error();
  char full[MAX_PATH * 2] = {};
  const DWORD n = GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
  const std::string path = n > 0 && n < sizeof full ? std::string(full, n) : given;
  UniqueFile file;
  Error error = OpenLogFile(path, &file);
  // Tried now, so that a file that cannot be appended to is said at once
  // (one another program holds is written when it lets go).
  if (!error && !AppendTo(file.get()) && !Busy(GetLastError())) error = SystemError(GetLastError(), path);
  if (error) {
    DebugPidLine(" ==== the log " + path + " cannot be written (" + LogErrorWords(error) + ")");
    return error;
  }
  DebugLockEnter();
  if (!g_log) g_log = new RunLog;
  if (g_log->file != INVALID_HANDLE_VALUE) CloseHandle(g_log->file);
  g_log->file = file.release();
  g_log->path = path;
  g_log->pending.clear();
  g_log->waiting.clear();
  DebugLockLeave();
  return Error();
}

std::string RunLogPath() { return g_log ? g_log->path : std::string(); }

void DebugLockEnter() { EnterCriticalSection(DebugLock()); }
void DebugLockLeave() { LeaveCriticalSection(DebugLock()); }

std::string ProcessIdText() {
  char text[16];
  wsprintfA(text, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  return text;
}

void DebugSend(const std::string& piece) {
  AppendToRunLog(piece);
  if (kDebugChannelMode == 1 || kDebugChannelMode == 2) AppendToDebugFile(piece);
  if (kDebugChannelMode == 0 || kDebugChannelMode == 2) SendToViewer(piece);
}
