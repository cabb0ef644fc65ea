// A host::Host for tests: it records what a flow asks of its window (the
// bars, the status line, showing, notifications, waits) and answers from
// fields the test sets. Header-only, for the host and the Windows tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "package/reader.h"

struct RecordingHost : host::Host {
  struct ProgressCall {
    host::ProgressKind kind;
    int high, step, position;
    std::string detail;
  };

  TGFileInfo own;
  std::string exePath = "C:\\Product\\agent.exe";
  void* window = nullptr;
  bool gone = false;
  // Called on every Wait, so a test can act "while the flow waits".
  void (*onWait)(RecordingHost&) = nullptr;

  std::vector<ProgressCall> progress;
  std::vector<std::string> status;
  std::vector<bool> shows;
  std::vector<std::pair<uintptr_t, intptr_t>> notes;
  std::vector<std::string> events;  // notifications, shows, loop ends, in order
  int waitedMs = 0;
  bool loopEnded = false;
  bool windowEnded = false;

  const TGFileInfo& OwnPackage() override { return own; }
  const std::string& ExePath() override { return exePath; }
  void* Window() override { return window; }
  void Show(bool show) override {
    shows.push_back(show);
    events.push_back(show ? "show" : "hide");
  }
  bool Gone() override { return gone || loopEnded || windowEnded; }
  void SetStatusText(const std::string& text, const std::string&, int, int) override { status.push_back(text); }
  void ShowActivityBar() override {}
  void Progress(host::ProgressKind kind, int high, int step, int position, const std::string& detail) override {
    progress.push_back({kind, high, step, position, detail});
  }
  void Wait(int ms) override {
    waitedMs += ms;
    if (onWait) onWait(*this);
  }
  void EndLoop() override {
    loopEnded = true;
    events.push_back("end loop");
  }
  void EndWindow() override {
    windowEnded = true;
    events.push_back("end window");
  }
  void NotifyOwner(uintptr_t wParam, intptr_t lParam) override {
    notes.emplace_back(wParam, lParam);
    events.push_back("notify " + std::to_string(wParam) + "," + std::to_string(lParam));
  }
};
