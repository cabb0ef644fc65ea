// Message boxes for the flows' and the agent's host tests: each box is
// recorded (kind, caption, text, look, answer, whether it was shown) and
// answered from a list the test sets, Yes or OK when the list is empty. The
// quiet policy is the stub's own: in a quiet run no box is shown and
// box::QuietAnswer decides the answer from the same style bits the wrappers
// pass. Every box goes to the debug channel as the wrappers write it; the
// inform dialogs shown and the last font set are recorded. Header-only.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sys/boxes.h"
#include "ui/inform.h"
#include "ui/markup.h"
#include "util/debug.h"

struct FakeBoxes : sys::Boxes {
  struct Box {
    sys::BoxKind kind;
    std::string caption, text;
    sys::BoxLook look;
    bool answer;
    bool shown;
  };
  bool quiet = false;
  std::deque<bool> answers;  // for shown questions, in order
  std::vector<Box> boxes;
  std::vector<std::string> informs;  // the texts of the inform dialogs shown
  std::string font;                  // "<name> <size> <charset>" as last set
  std::vector<std::string>* timeline = nullptr;

  bool Quiet() override { return quiet; }
  bool Show(sys::BoxKind kind, const std::string& text, const std::string& caption, const sys::BoxLook& look,
            bool quietGoOn) override {
    DebugPidLine(box::BoxLogLine(caption, text));
    bool answer = true;
    if (quiet) {
      unsigned style = kind == sys::BoxKind::Error     ? box::kIconHand
                       : kind == sys::BoxKind::Warning ? box::kIconExclamation
                       : kind == sys::BoxKind::YesNo   ? box::kIconQuestion | 4
                                                       : box::kIconQuestion | 1;
      if (quietGoOn) style |= box::kQuietGoOn;
      const int result = box::QuietAnswer(style);
      answer = result == box::kIdYes || result == box::kIdOk;
    } else if ((kind == sys::BoxKind::YesNo || kind == sys::BoxKind::OkCancel) && !answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    boxes.push_back(Box{kind, caption, text, look, answer, !quiet});
    if (timeline) {
      const bool question = kind == sys::BoxKind::YesNo || kind == sys::BoxKind::OkCancel;
      timeline->push_back(std::string(quiet ? "quiet " : "") + (question ? "ask " : "box ") + caption);
    }
    return answer;
  }
  void SetQuiet(bool on) override { quiet = on; }
  void SetFont(const std::string& name, int size, int charset) override {
    font = name + " " + std::to_string(size) + " " + std::to_string(charset);
  }
  bool ShowInform(const InformDialog& dialog) override {
    informs.push_back(dialog.text);
    if (timeline) timeline->push_back("inform " + dialog.text);
    return true;
  }
};
