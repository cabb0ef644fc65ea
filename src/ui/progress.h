// TProgBar: how a long transfer reports its progress without knowing any
// window. It forwards start and step notifications to the progress routine
// given at creation and serves the thread's waiting messages around each
// one, so the user interface stays alive during the transfer.
#pragma once

#include <string>

// The progress routine (the stub window's StubProgress): kind 0 resets the
// range to low..high with the given step and position, kind 1 steps once.
using ProgressRoutine = void (*)(int kind, int low, int high, const std::string& text, int step, int position);

class TProgBar {
 public:
  explicit TProgBar(ProgressRoutine routine) : routine_(routine) {}
  // The range becomes 0..high with a step of 1, at position.
  void Start(int position, int high);
  // One more step; the text (a transfer rate) goes to the routine.
  void Step(const std::string& text);
  // Only serves messages: a name has no place on the stub window.
  void SetName(const std::string& name);
  ProgressRoutine Routine() const { return routine_; }

 private:
  ProgressRoutine routine_;
};

// The process-wide object with StubProgress as its routine, made on first
// need and kept until the process ends.
TProgBar& EnsureProgressBar();
