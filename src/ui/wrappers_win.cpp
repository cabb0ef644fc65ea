// The message-box wrappers over the box and the request the core prepares.
#include <windows.h>

#include "ui/markup.h"
#include "ui/msgbox.h"
#include "ui/wrappers.h"
#include "util/wait.h"

int MsgBoxX(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int timeoutMs,
            unsigned style, int charset, const std::string& buttonTexts) {
  const box::BoxRequest request = box::PrepareRequest(modeOrOwner, text, caption, style, charset);
  HWND owner = request.ownerIsMode ? reinterpret_cast<HWND>(modeOrOwner) : GetActiveWindow();
  const int result = ShowMarkupBox(owner, request.text, caption, timeoutMs, request.flags, buttonTexts);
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
              int charset, const std::string& buttonTexts) {
  return MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 2), timeoutMs, box::kIconQuestion | 4,
                 charset, box::ButtonTextsOrDefault(buttonTexts)) == box::kIdYes;
}

bool AskOkCancel(intptr_t modeOrOwner, const std::string& text, const std::string& caption, int charset,
                 const std::string& buttonTexts) {
  return MsgBoxX(modeOrOwner, text, box::CaptionOrDefault(caption, 2), 0, box::kIconQuestion | 1, charset,
                 box::ButtonTextsOrDefault(buttonTexts)) == box::kIdOk;
}
