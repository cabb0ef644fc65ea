// Message boxes as the flows see them. The quiet policy lives here: every
// box goes to the debug channel; in a quiet run (/quiet) none is shown, a
// message counts as acknowledged and a question as declined unless the
// caller says going on is safe (quietGoOn), which answers Yes or OK
// (box::QuietAnswer decides, for the stub and the tests alike).
#pragma once

#include <string>

namespace sys {

enum class BoxKind {
  Error,     // hand icon, OK
  YesNo,     // question, Yes and No
  OkCancel,  // question, OK and Cancel
};

// The language a box speaks: its button texts (a field list; empty for
// the defaults) and character set (177 and 178 right-to-left).
struct BoxLook {
  std::string buttons;
  int charset = 0;
};

class Boxes {
 public:
  // Whether this run is quiet: no box and no dialog is shown.
  virtual bool Quiet() = 0;
  // Shows a box with the caption as a heading of the text (mode 0 of the
  // wrappers); answers true for Yes or OK (an error box answers true).
  virtual bool Show(BoxKind kind, const std::string& text, const std::string& caption, const BoxLook& look,
                    bool quietGoOn = false) = 0;

 protected:
  ~Boxes() = default;
};


}  // namespace sys
