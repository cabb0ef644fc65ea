// The inform dialog: a resizable window that shows the text of a new
// release's inform file (Rich Text Format shown formatted, any other text
// plainly) with one button that opens a web address.
#pragma once

#include <string>

struct InformDialog {
  void* owner = nullptr;  // the stub window
  std::string caption;
  std::string buttonText;
  int charset = 0;
  int fontSize = 8;
  std::string fontName;
  bool rightToLeft = false;
  int width = 360;
  int height = 360;
  std::string address;  // what the button opens; none: no button
  std::string text;     // the inform text
};

// Shows the dialog and returns when it has been closed: true. The button
// opens the address only when the user clicks it, and only a web address
// (InformAddressAllowed): the agent runs elevated, and the address comes
// from the server. An empty text with an address shows the address as the
// text; with no address either nothing is shown (false).
bool ShowInformDialog(const InformDialog& dialog);

// Whether the inform window may offer to open an address: only an http:
// or https: one (never a program, a file or another scheme's handler).
bool InformAddressAllowed(const std::string& address);

// The dialog's layout in client coordinates, applied at creation and on
// every resize (portable; inform.cpp).
struct InformLayout {
  int textLeft, textTop, textWidth, textHeight;
  int buttonLeft, buttonTop;  // with a button only
};
InformLayout LayoutInform(int clientWidth, int clientHeight, bool withButton);
constexpr int kInformButtonWidth = 160;
constexpr int kInformButtonHeight = 25;
// The text font's face: "Verdana", unless a font other than Tahoma is named.
std::string InformTextFace(const std::string& fontName);
