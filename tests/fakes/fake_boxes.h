// Message boxes for the flows' host tests: each box is recorded (kind,
// caption, text, answer, whether it was shown) and answered from a list the
// test sets, Yes or OK when the list is empty. The quiet policy is the
// stub's own: in a quiet run no box is shown and box::QuietAnswer decides
// the answer from the same style bits the wrappers pass. Every box goes to
// the debug channel as the wrappers write it. Header-only.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sys/boxes.h"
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

  bool Quiet() override { return quiet; }
  bool Show(sys::BoxKind kind, const std::string& text, const std::string& caption, const sys::BoxLook& look,
            bool quietGoOn) override {
    DebugPidLine(box::BoxLogLine(caption, text));
    bool answer = true;
    if (quiet) {
      unsigned style = kind == sys::BoxKind::Error    ? box::kIconHand
                       : kind == sys::BoxKind::YesNo ? box::kIconQuestion | 4
                                                     : box::kIconQuestion | 1;
      if (quietGoOn) style |= box::kQuietGoOn;
      const int result = box::QuietAnswer(style);
      answer = result == box::kIdYes || result == box::kIdOk;
    } else if (kind != sys::BoxKind::Error && !answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    boxes.push_back(Box{kind, caption, text, look, answer, !quiet});
    return answer;
  }
};
