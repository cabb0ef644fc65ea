// The positions of the stub window's two bars as the progress routine moves
// them, kept apart from the controls. The window hands them to the controls
// at most 25 times a second: under Wine one step of a progress
// control costs about a third of a millisecond, and extraction steps once
// per file, so a package of many small files would otherwise spend a fifth
// of its time moving a bar.
#pragma once

namespace stub {

class BarModel {
 public:
  // Kind 0 of the progress routine: the main bar's range becomes 0..high
  // (as the control takes it: the low 16 bits), its step `step` and its
  // position `position` (held inside the range); the activity bar restarts
  // at 0 of 0..5.
  void Start(int high, int step, int position);
  // Kind 1: the main bar moves one step, starting over from the beginning
  // when it passes the end, as the control's own step does; the activity
  // bar cycles 1, 2, 3, 4, 5, 0, ...
  void Step();

  int main() const { return main_; }
  int activity() const { return activity_; }

 private:
  int high_ = 100;  // a new control's range is 0..100
  int step_ = 10;   // and its step 10
  int main_ = 0;
  int activity_ = 0;
};

}  // namespace stub
