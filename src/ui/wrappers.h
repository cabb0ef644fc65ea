// The message-box wrappers every flow uses: they pick the icon and buttons,
// fill in the default caption and button texts, put the caption into the
// text as a bold heading (mode 0) and wait 100 ms, serving messages, after
// the box closes.
//
// modeOrOwner: 0 the caption becomes a heading of the text; 1 plain; 2 the
// box's Close command is disabled; a value above 2 is the owner window
// (otherwise the owner is the thread's active window). charset is the
// language's character set: 177 and 178 make the box right-to-left.
//
// Every box's caption and text go to the debug channel. In a quiet run
// (box::SetQuiet) no box is shown: a message counts as acknowledged and a
// question as declined, unless the caller passes quietGoOn (going on is
// safe), which answers Yes or OK.
#pragma once

#include <cstdint>
#include <string>

// The box with the given style; answers its result (0: closed without a
// button).
int MsgBoxX(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
            unsigned style, int charset, const std::string& buttonTexts);

// An error (hand icon, OK), default caption "Error".
void ShowError(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int charset,
               const std::string& buttonTexts);
// An attention message (exclamation icon, OK), default caption "Attention".
void ShowWarning(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
                 int charset, const std::string& buttonTexts);
// A Yes/No question, default caption "Confirm"; true for Yes.
bool AskYesNo(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
              int charset, const std::string& buttonTexts, bool quietGoOn = false);
// An OK/Cancel question, default caption "Confirm"; true for OK.
bool AskOkCancel(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int charset,
                 const std::string& buttonTexts, bool quietGoOn = false);
