#include "ui/progress.h"

#include "stub/window.h"
#include "util/wait.h"

void TProgBar::Start(int position, int high) {
  ServeMessages();
  if (routine_) routine_(0, 0, high, std::string(), 1, position);
  ServeMessages();
}

// A step comes with every block of a transfer: around it the waiting
// messages are served at most a hundred times a second.
void TProgBar::Step(const std::string& text) {
  ServeMessagesIfDue();
  if (routine_) routine_(1, 0, 0, text, 0, 0);
  ServeMessagesIfDue();
}

void TProgBar::SetName(const std::string&) { ServeMessages(); }

TProgBar& EnsureProgressBar() {
  static TProgBar bar(stub::StubProgress);
  return bar;
}
