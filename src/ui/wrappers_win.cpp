// The message-box wrappers over the box and the request the core prepares.
#include <windows.h>

#include "ui/markup.h"
#include "ui/msgbox.h"
#include "ui/wrappers.h"
#include "util/debug.h"
#include "util/wait.h"

// Every box of the program passes here: its caption and text go to the
// debug channel (and so to the run's log) whether it is shown or not, and
// in a quiet run it is answered at once without a window.
int MsgBoxX(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
            unsigned style, int charset, const std::string& buttonTexts) {
  DebugPidLine(box::BoxLogLine(caption, text));
  if (box::Quiet()) {
    const int answer = box::QuietAnswer(style);
    DebugPidLine(std::string(" ==== box not shown (quiet run), taken as ") + box::AnswerName(answer));
    return answer;
  }
  const box::BoxRequest request = box::PrepareRequest(modeOrOwner, text, caption, style, charset);
  HWND owner = request.ownerIsMode ? reinterpret_cast<HWND>(modeOrOwner) : GetActiveWindow();
  const int result = ShowMarkupBox(owner, request.text, caption, timeoutMs, request.flags, buttonTexts);
  DebugPidLine(std::string(" ==== box answered ") + box::AnswerName(result));
  WaitPumping(100);
  return result;
}

void ShowError(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int charset,
               const std::string& buttonTexts) {
  MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 0), 0, box::kIconHand, charset,
          box::ButtonTextsOrDefault(buttonTexts));
}

void ShowWarning(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
                 int charset, const std::string& buttonTexts) {
  MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 1), timeoutMs, box::kIconExclamation, charset,
          box::ButtonTextsOrDefault(buttonTexts));
}

bool AskYesNo(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
              int charset, const std::string& buttonTexts, bool quietGoOn) {
  return MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 2), timeoutMs,
                 box::kIconQuestion | 4 | (quietGoOn ? box::kQuietGoOn : 0), charset,
                 box::ButtonTextsOrDefault(buttonTexts)) == box::kIdYes;
}

bool AskOkCancel(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int charset,
                 const std::string& buttonTexts, bool quietGoOn) {
  return MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 2), 0,
                 box::kIconQuestion | 1 | (quietGoOn ? box::kQuietGoOn : 0), charset,
                 box::ButtonTextsOrDefault(buttonTexts)) == box::kIdOk;
}
