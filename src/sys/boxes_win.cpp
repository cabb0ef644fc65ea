// The flows' boxes on Windows: the wrappers of ui/, which log every box and
// apply the quiet policy.
#include "sys/system_win.h"
#include "ui/markup.h"
#include "ui/wrappers.h"

namespace sys {

WinBoxes gBoxes;

bool WinBoxes::Quiet() { return box::Quiet(); }

bool WinBoxes::Show(BoxKind kind, const std::string& text, const std::string& caption, const BoxLook& look,
                    bool quietGoOn) {
  switch (kind) {
    case BoxKind::YesNo:
      return AskYesNo(0, text, caption, 0, look.charset, look.buttons, quietGoOn);
    case BoxKind::OkCancel:
      return AskOkCancel(0, text, caption, look.charset, look.buttons, quietGoOn);
    case BoxKind::Error:
      break;
  }
  ShowError(0, text, caption, look.charset, look.buttons);
  return true;
}

}  // namespace sys
