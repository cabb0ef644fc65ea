#include "ui/inform.h"

#include "util/text.h"

InformLayout LayoutInform(int w, int h, bool withButton) {
  InformLayout l{3, 0, w - 3, withButton ? h - 43 : h, 0, 0};
  if (withButton) {
    l.buttonLeft = (w - kInformButtonWidth) / 2;
    l.buttonTop = h - 33;
  }
  return l;
}

bool InformAddressAllowed(const std::string& address) {
  return StartsWith("http://", address) || StartsWith("https://", address);
}

std::string InformTextFace(const std::string& fontName) {
  return fontName.empty() || fontName == "Tahoma" ? "Verdana" : fontName;
}
