// Message boxes as the flows see them. The quiet policy lives here: every
// box goes to the debug channel; in a quiet run (/quiet) none is shown, a
// message counts as acknowledged and a question as declined unless the
// caller says going on is safe (quietGoOn), which answers Yes or OK
// (box::QuietAnswer decides, for the stub and the tests alike). The agent
// also shows its inform dialog here, which the quiet policy covers too.
#pragma once

#include <string>

struct InformDialog;

namespace sys {

enum class BoxKind {
  Error,     // hand icon, OK
  Warning,   // exclamation icon, OK
  YesNo,     // question, Yes and No
  OkCancel,  // question, OK and Cancel
};

// The language a box speaks: its button texts (a field list; empty for
// the defaults) and character set (177 and 178 right-to-left); and how it
// is shown, the wrappers' modeOrOwner: 0 the caption becomes a heading of
// the text, 1 plain, 2 without the Close command.
struct BoxLook {
  std::string buttons;
  int charset = 0;
  int mode = 0;
};

class Boxes {
 public:
  // Whether this run is quiet: no box and no dialog is shown.
  virtual bool Quiet() = 0;
  // Shows a box as look says; answers true for Yes or OK (an error or a
  // warning answers true).
  virtual bool Show(BoxKind kind, const std::string& text, const std::string& caption, const BoxLook& look,
                    bool quietGoOn = false) = 0;
  // From now on every box and dialog of the process is answered without
  // being shown (true), or shown again (false).
  virtual void SetQuiet(bool on) = 0;
  // Every box shown from now on speaks in this font (empty: the default).
  virtual void SetFont(const std::string& name, int size, int charset) = 0;
  // Shows the inform dialog and returns once it is closed (ui/inform.h
  // ShowInformDialog); false when there was nothing to show.
  virtual bool ShowInform(const InformDialog& dialog) = 0;

 protected:
  ~Boxes() = default;
};


}  // namespace sys
