// The flows' boxes on Windows: the wrappers of ui/, which log every box and
// apply the quiet policy, the box font and the inform dialog.
#include "sys/system_win.h"
#include "ui/inform.h"
#include "ui/markup.h"
#include "ui/msgbox.h"
#include "ui/wrappers.h"

namespace sys {

WinBoxes gBoxes;

bool WinBoxes::Quiet() { return box::Quiet(); }

bool WinBoxes::Show(BoxKind kind, const std::string& text, const std::string& caption, const BoxLook& look,
                    bool quietGoOn) {
  switch (kind) {
    case BoxKind::YesNo:
      return AskYesNo(look.mode, text, caption, 0, look.charset, look.buttons, quietGoOn);
    case BoxKind::OkCancel:
      return AskOkCancel(look.mode, text, caption, look.charset, look.buttons, quietGoOn);
    case BoxKind::Warning:
      ShowWarning(look.mode, text, caption, 0, look.charset, look.buttons);
      return true;
    case BoxKind::Error:
      break;
  }
  ShowError(look.mode, text, caption, look.charset, look.buttons);
  return true;
}

void WinBoxes::SetQuiet(bool on) { box::SetQuiet(on); }

void WinBoxes::SetFont(const std::string& name, int size, int charset) { SetBoxFont(name, size, charset); }

bool WinBoxes::ShowInform(const InformDialog& dialog) { return ShowInformDialog(dialog); }

}  // namespace sys
