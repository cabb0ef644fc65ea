// TProgBar: how a long transfer reports its progress without knowing any
// window. It hands start and step notifications to the bars of the host it
// was made for and serves the thread's waiting messages around each one,
// so the user interface stays alive during the transfer.
#pragma once

#include <string>

namespace host {
class Host;
}

class TProgBar {
 public:
  explicit TProgBar(host::Host& host) : host_(host) {}
  // The range becomes 0..high with a step of 1, at position.
  void Start(int position, int high);
  // One more step; the text (the transfer's amount and rate) is shown after
  // the status line.
  void Step(const std::string& text);
  // Only serves messages: a name has no place on the stub window.
  void SetName(const std::string& name);

 private:
  host::Host& host_;
};
