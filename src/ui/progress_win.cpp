#include "ui/progress.h"

#include "host/host.h"
#include "util/wait.h"

void TProgBar::Start(int position, int high) {
  ServeMessages();
  host_.Progress(host::kProgressStart, high, 1, position, std::string());
  ServeMessages();
}

// A step comes with every block of a transfer: around it the waiting
// messages are served at most a hundred times a second.
void TProgBar::Step(const std::string& text) {
  ServeMessagesIfDue();
  host_.Progress(host::kProgressStep, 0, 0, 0, text);
  ServeMessagesIfDue();
}

void TProgBar::SetName(const std::string&) { ServeMessages(); }
