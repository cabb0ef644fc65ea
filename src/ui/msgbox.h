// The stub's own modal message box: a window of class "OMsgBox" with a
// read-only rich-text control for the mark-up text (see ui/markup.h), a
// coloured band with an icon on the left and up to three buttons whose
// captions come from the package's language block. One box at a time.
#pragma once

#include <string>

struct HWND__;

// Shows the box and runs its own message loop (every message of the thread
// keeps being dispatched) until a button, an access key, Enter, Escape, the
// Close command or the time-out closes it. owner becomes the box's parent
// and the thread's active window is disabled while the box is up. flags
// are the system message box's style bits (button set, icon, default
// button, MB_RIGHT, MB_RTLREADING) plus box::kNoClose. buttonTexts is a
// field list of the seven captions OK, Cancel, Yes, No, Abort, Retry,
// Ignore. timeoutMs > 0 chooses button 1 after that time.
// Answers the chosen button's identifier (IDOK ... IDNO), 0 when the box
// was closed without a button. Without the rich-text library the system
// message box shows the plain text instead.
int ShowMarkupBox(HWND__* owner, const std::string& text, const std::string& caption, int timeoutMs,
                  unsigned flags, const std::string& buttonTexts);

// Loads the rich-text library (RICHED32.DLL, from the system folder) once
// and keeps it; whether its "RICHEDIT" class is there. The box and the
// inform dialog both show their texts in it.
bool RichEditAvailable();

// The face name, size in points and character set of every later box;
// a size of 0 keeps the current size. Defaults: "Tahoma", 8, 1.
void SetBoxFont(const std::string& faceName, int sizePoints, int charset);

struct BoxFontSettings {
  char face[32] = "Tahoma";  // a font's face name has at most 31 characters
  int charset = 1;           // DEFAULT_CHARSET
  int points = 8;
};
// The settings SetBoxFont stored.
const BoxFontSettings& BoxFont();
