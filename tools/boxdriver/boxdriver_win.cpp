// boxdriver: answers message boxes in tests the way a user would. It waits
// for the next top-level window of the box class, writes what the box shows
// into a log file, and answers it as told; one answer per box, in order.
//
//   boxdriver.exe /log="path" [/answer=LIST] [/wait=S] [/closewait=S] [/class=NAME]
//                 [/settle=MS]
//
//   /log="path"    the log file, appended to (one record per box); without it
//                  the records go to the console
//   /answer=LIST   answers for consecutive boxes, separated by commas:
//                    a caption ("&Yes" or "Yes": "&" and case are ignored)
//                                  clicks that button (BM_CLICK)
//                    key:Y         presses the key Y (WM_KEYDOWN/WM_KEYUP to
//                                  the focused window of the box; the box's
//                                  own loop translates it into WM_CHAR)
//                    char:y        types the character y (WM_CHAR only)
//                    enter, escape presses Enter or Escape
//                    close         the Close command (WM_SYSCOMMAND SC_CLOSE)
//                    fill:A|B|...  types A, B, ... into the box's visible edit
//                                  fields, top to bottom (WM_SETTEXT; an empty
//                                  field clears one), then clicks its default
//                                  button (a dialog asking for a user name
//                                  and password, say)
//                    leave         nothing (the box's time-out answers)
//                  default: leave (one box)
//   /wait=S        seconds to wait for each box to appear (default 30)
//   /closewait=S   seconds to wait, after an answer, for the box to go away
//                  (default: the /wait value). A box still open after that is
//                  taken as the next box again.
//   /class=NAME    the window class of the box (default "OMsgBox"; the
//                  system message box is "#32770")
//   /settle=MS     milliseconds to let each box be before reading and
//                  answering it (default 0), as a person takes a moment
//
// Record (key=value lines, CR LF ended, a blank line after each record):
//
//   caption=<title of the box>
//   text=<text of the RICHEDIT child, or of the static text children>
//   bold=<the bold runs of the RICHEDIT text, separated by |, without line
//        breaks at their ends>
//   buttons=<visible button captions, left to right, separated by |>
//   default=<caption of the button with the default push-button style>
//   focus=<caption of the focused button>
//   edits=<the number of visible edit fields>
//   owner=<class of the window that owns the box, then |1 when it is
//         visible, |0 when not; empty for a box without an owner>
//   answer=<the answer as given>
//   closed=<1 when the box went away after the answer, else 0>
//
// In text and bold, a line break is written \n, a tab \t and a backslash \\.
// When a box does not appear in time the record is the single line timeout=1.
//
// Exit code: 0 when every answer was given, 1 when a box did not appear in
// time, 2 for a bad command line (an unknown answer or an unknown caption
// is logged as answer=... with error=... and counts as given).
#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "env/files.h"
#include "util/handle_win.h"
#include "util/switches.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr UINT kSendTimeoutMs = 5000;
constexpr DWORD kPollMs = 50;

std::string g_log;

void Write(const std::string& record) {
  if (g_log.empty()) {
    std::fputs(record.c_str(), stdout);
    std::fflush(stdout);
  } else if (!AppendFile(g_log, record, 0)) {
    std::fprintf(stderr, "boxdriver: cannot write %s\n", g_log.c_str());
  }
}

// One line of a record: CR LF pairs and lone CR or LF become \n.
std::string Escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      out += "\\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ClassOf(HWND w) {
  char name[256] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

bool Send(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result = nullptr) {
  DWORD_PTR r = 0;
  const bool ok = SendMessageTimeoutA(w, msg, wp, lp, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) != 0;
  if (result) *result = r;
  return ok;
}

// The text of a window of another process (WM_GETTEXT is marshalled), in
// UTF-8. Asked in UTF-16: Wine answers an ANSI WM_GETTEXTLENGTH of a
// rich-text control that holds characters beyond ASCII with 0. The buffer
// has room for the control's ANSI form (up to three bytes a character),
// which Wine reads into it before converting.
std::string TextOf(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return "";
  std::vector<wchar_t> wide(length * 3 + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &got))
    return "";
  const int n = int(std::min<size_t>(got, length));
  std::string text(size_t(n) * 3 + 1, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &text[0], int(text.size()), nullptr, nullptr);
  text.resize(bytes > 0 ? size_t(bytes) : 0);
  return text;
}

// ------------------------------------------------------------ finding a box

struct Search {
  const std::string* className;
  HWND found;
};

BOOL CALLBACK FindTop(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(w) || !SameText(ClassOf(w), *s->className)) return TRUE;
  s->found = w;
  return FALSE;
}

// The next visible box, once its thread has come back to its
// message loop (a sent WM_NULL is only served there, so the box has been
// built, filled and focused by then). nullptr after the deadline.
HWND WaitForBox(const std::string& className, DWORD seconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search s{&className, nullptr};
    EnumWindows(FindTop, reinterpret_cast<LPARAM>(&s));
    if (s.found && Send(s.found, WM_NULL, 0, 0) && IsWindowVisible(s.found)) return s.found;
    if (GetTickCount() - start >= seconds * 1000) return nullptr;
    Sleep(kPollMs);
  }
}

// A box counts as gone once it is destroyed or hidden (a dialog is hidden
// before it is destroyed); a search for the next box skips hidden windows.
bool WaitGone(HWND box, DWORD seconds) {
  const DWORD start = GetTickCount();
  while (IsWindow(box) && IsWindowVisible(box)) {
    if (GetTickCount() - start >= seconds * 1000) return false;
    Sleep(kPollMs);
  }
  return true;
}

// ------------------------------------------------------------ reading a box

struct Button {
  HWND window;
  RECT rect;
  std::string caption;
};

struct BoxView {
  std::string caption;
  HWND richEdit = nullptr;
  std::string text;
  std::vector<Button> buttons;  // left to right
  std::vector<HWND> edits;      // top to bottom
  std::string defaultCaption;
  std::string focusCaption;
  HWND focus = nullptr;  // the focused window of the box's thread, when inside the box
};

struct Children {
  std::vector<HWND> all;
};

BOOL CALLBACK CollectChild(HWND w, LPARAM lp) {
  reinterpret_cast<Children*>(lp)->all.push_back(w);
  return TRUE;
}

bool IsPushButton(HWND w) {
  const LONG type = GetWindowLongA(w, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The window that owns a box: its class and whether it is visible
// ("Class|1"); empty for a box without an owner.
std::string OwnerOf(HWND box) {
  const HWND owner = GetWindow(box, GW_OWNER);
  return owner ? ClassOf(owner) + (IsWindowVisible(owner) ? "|1" : "|0") : std::string();
}

BoxView Read(HWND box) {
  BoxView v;
  v.caption = TextOf(box);
  Children c;
  EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&c));
  std::string statics;
  for (HWND w : c.all) {
    if (!IsWindowVisible(w)) continue;
    const std::string cls = ClassOf(w);
    if (StartsWith("RichEdit", cls)) {
      if (!v.richEdit) {
        v.richEdit = w;
        v.text = TextOf(w);
      }
    } else if (SameText(cls, "Button") && IsPushButton(w)) {
      Button b{w, {}, TextOf(w)};
      GetWindowRect(w, &b.rect);
      v.buttons.push_back(b);
      if ((GetWindowLongA(w, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) v.defaultCaption = b.caption;
    } else if (SameText(cls, "Edit")) {
      v.edits.push_back(w);
    } else if (SameText(cls, "Static")) {
      const std::string t = TextOf(w);
      if (!t.empty()) statics += (statics.empty() ? "" : "\n") + t;
    }
  }
  if (!v.richEdit) v.text = statics;
  std::stable_sort(v.buttons.begin(), v.buttons.end(), [](const Button& a, const Button& b) {
    return a.rect.left != b.rect.left ? a.rect.left < b.rect.left : a.rect.top < b.rect.top;
  });
  std::stable_sort(v.edits.begin(), v.edits.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gti) && gti.hwndFocus &&
      (gti.hwndFocus == box || IsChild(box, gti.hwndFocus))) {
    v.focus = gti.hwndFocus;
    for (const Button& b : v.buttons)
      if (b.window == gti.hwndFocus) v.focusCaption = b.caption;
  }
  return v;
}

// Memory in the box's process, for the rich-text messages that carry
// pointers (they are not marshalled between processes).
class RemoteBlock {
 public:
  RemoteBlock(HANDLE process, size_t size)
      : process_(process), at_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
  ~RemoteBlock() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  bool valid() const { return at_ != nullptr; }
  LPARAM address() const { return reinterpret_cast<LPARAM>(at_); }
  bool Put(const void* bytes, size_t n) { return WriteProcessMemory(process_, at_, bytes, n, nullptr) != 0; }
  bool Get(void* bytes, size_t n) { return ReadProcessMemory(process_, at_, bytes, n, nullptr) != 0; }

 private:
  HANDLE process_;
  void* at_;
};

// The bold runs of the rich-text control, read character by character with
// EM_EXSETSEL and EM_GETCHARFORMAT; the selection is put back afterwards.
// False when the control cannot be read.
bool ReadBold(HWND edit, const std::string& text, std::vector<std::string>* runs) {
  DWORD pid = 0;
  GetWindowThreadProcessId(edit, &pid);
  UniqueHandle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  if (!process) return false;
  RemoteBlock range(process.get(), sizeof(CHARRANGE));
  RemoteBlock format(process.get(), sizeof(CHARFORMATA));
  if (!range.valid() || !format.valid()) return false;

  CHARRANGE saved = {};
  if (!Send(edit, EM_EXGETSEL, 0, range.address()) || !range.Get(&saved, sizeof saved)) return false;

  // 1 bold, 0 not bold, -1 unreadable, for the selection [from, to).
  auto boldOf = [&](LONG from, LONG to) -> int {
    CHARRANGE r{from, to};
    CHARFORMATA cf = {};
    cf.cbSize = sizeof cf;
    if (!range.Put(&r, sizeof r) || !Send(edit, EM_EXSETSEL, 0, range.address())) return -1;
    if (!format.Put(&cf, sizeof cf) || !Send(edit, EM_GETCHARFORMAT, SCF_SELECTION, format.address()) ||
        !format.Get(&cf, sizeof cf))
      return -1;
    if (!(cf.dwMask & CFM_BOLD)) return 2;  // mixed
    return (cf.dwEffects & CFE_BOLD) ? 1 : 0;
  };

  bool ok = true;
  const LONG n = LONG(text.size());
  const int whole = n > 0 ? boldOf(0, n) : 0;
  if (whole < 0) {
    ok = false;
  } else if (whole == 1) {
    runs->push_back(text);
  } else if (whole == 2) {
    std::string run;
    for (LONG i = 0; i < n && ok; ++i) {
      const int b = boldOf(i, i + 1);
      if (b < 0) ok = false;
      if (b == 1) {
        run += text[size_t(i)];
      } else if (!run.empty()) {
        runs->push_back(run);
        run.clear();
      }
    }
    if (!run.empty()) runs->push_back(run);
  }
  range.Put(&saved, sizeof saved);
  Send(edit, EM_EXSETSEL, 0, range.address());
  return ok;
}

// ------------------------------------------------------------ answering

std::string WithoutAmpersand(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '&') out += c;
  return out;
}

void PressKey(HWND target, UINT vk) {
  const LPARAM scan = LPARAM(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) & 0xFF) << 16;
  PostMessageA(target, WM_KEYDOWN, vk, scan | 1);
  PostMessageA(target, WM_KEYUP, vk, scan | 1 | (LPARAM(3) << 30));
}

// Gives the answer; "" when it was given, else the reason.
std::string Answer(HWND box, const BoxView& v, const std::string& answer) {
  HWND keys = v.focus ? v.focus : box;
  const std::string lower = LowerCase(answer);
  if (lower == "leave") return "";
  if (lower == "enter") return PressKey(keys, VK_RETURN), "";
  if (lower == "escape") return PressKey(keys, VK_ESCAPE), "";
  if (lower == "close") return PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0) ? "" : "cannot post";
  if (StartsWith("key:", lower) && answer.size() == 5) {
    const UINT vk = UINT(static_cast<unsigned char>(UpperCase(answer.substr(4))[0]));
    return PressKey(keys, vk), "";
  }
  if (StartsWith("fill:", lower)) {
    const std::string values = answer.substr(5) + "|";
    size_t from = 0;
    for (HWND edit : v.edits) {
      const size_t bar = values.find('|', from);
      if (bar == std::string::npos) break;
      const std::string value = values.substr(from, bar - from);
      from = bar + 1;
      if (!Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()))) return "cannot type";
    }
    for (const Button& b : v.buttons)
      if (b.caption == v.defaultCaption) return Send(b.window, BM_CLICK, 0, 0) ? "" : "no reply";
    return PressKey(keys, VK_RETURN), "";
  }
  if (StartsWith("char:", lower) && answer.size() == 6)
    return PostMessageA(keys, WM_CHAR, static_cast<unsigned char>(answer[5]), 1) ? "" : "cannot post";
  const std::string wanted = WithoutAmpersand(answer);
  for (const Button& b : v.buttons) {
    if (SameText(WithoutAmpersand(b.caption), wanted)) {
      // Sent, not posted: the click is done when the call returns.
      return Send(b.window, BM_CLICK, 0, 0) ? "" : "no reply";
    }
  }
  return "no such button";
}

std::vector<std::string> SplitAnswers(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string item = Trim(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "|" : "") + items[i];
  return out;
}

}  // namespace

int main() {
  SetCommandLineSource(GetCommandLineA(), GetExePath(false));
  g_log = GetParamStr("/log=", "");
  const std::string className = GetParamStr("/class=", "OMsgBox");
  const int64_t wait = GetParamInt("/wait=", 30);
  const int64_t closeWait = GetParamInt("/closewait=", wait);
  const int64_t settle = GetParamInt("/settle=", 0);
  std::vector<std::string> answers = SplitAnswers(GetParamStr("/answer=", "leave"));
  if (answers.empty()) answers.push_back("leave");
  if (wait < 0 || closeWait < 0 || settle < 0 || className.empty()) {
    std::fprintf(stderr, "boxdriver: bad /wait=, /closewait=, /settle= or /class=\n");
    return 2;
  }

  for (const std::string& answer : answers) {
    HWND box = WaitForBox(className, DWORD(wait));
    if (!box) {
      Write("timeout=1\r\n\r\n");
      return 1;
    }
    if (settle > 0) Sleep(DWORD(settle));
    const BoxView v = Read(box);
    std::vector<std::string> captions;
    for (const Button& b : v.buttons) captions.push_back(b.caption);
    std::vector<std::string> bold;
    if (v.richEdit) ReadBold(v.richEdit, v.text, &bold);
    // A line break has no visible weight, but the control reports the break
    // after a wholly bold line as bold: runs are written without line breaks
    // at their ends.
    std::vector<std::string> shown;
    for (const std::string& run : bold) {
      const size_t first = run.find_first_not_of("\r\n");
      if (first == std::string::npos) continue;
      const size_t last = run.find_last_not_of("\r\n");
      shown.push_back(Escape(run.substr(first, last - first + 1)));
    }
    bold.swap(shown);

    std::string record = "caption=" + Escape(v.caption) + "\r\n" + "text=" + Escape(v.text) + "\r\n" +
                         "bold=" + Join(bold) + "\r\n" + "buttons=" + Join(captions) + "\r\n" +
                         "default=" + v.defaultCaption + "\r\n" + "focus=" + v.focusCaption + "\r\n" +
                         "edits=" + std::to_string(v.edits.size()) + "\r\n" + "owner=" + OwnerOf(box) + "\r\n" +
                         "answer=" + answer + "\r\n";
    const std::string error = Answer(box, v, answer);
    if (!error.empty()) record += "error=" + error + "\r\n";
    const bool gone = WaitGone(box, DWORD(closeWait));
    record += std::string("closed=") + (gone ? "1" : "0") + "\r\n\r\n";
    Write(record);
  }
  return 0;
}
