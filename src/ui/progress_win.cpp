#include "ui/progress.h"

#include "stub/window.h"
#include "util/wait.h"

void TProgBar::Start(int position, int high) {
  ServeMessages();
  if (routine_) routine_(0, 0, high, std::string(), 1, position);
  ServeMessages();
}

void TProgBar::Step(const std::string& text) {
  ServeMessages();
  if (routine_) routine_(1, 0, 0, text, 0, 0);
  ServeMessages();
}

void TProgBar::SetName(const std::string&) { ServeMessages(); }

TProgBar& EnsureProgressBar() {
  static TProgBar bar(stub::StubProgress);
  return bar;
}
