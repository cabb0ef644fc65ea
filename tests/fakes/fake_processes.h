// Programs for the flows' host tests: a started program ends after the
// number of looks the test sets, with the exit code it sets, and deletes
// the launch atom when told to, as a setup engine does when its work is
// done. Starts, atoms and waited-for window classes are recorded; a test
// can make every start fail. As the installed product (sys::Product) it
// runs while its path is in `running`; a close message ends it, quit and
// kill are only recorded, as are the waits and launches, in `productCalls`
// or a timeline the test points `timeline` at. Header-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sys/processes.h"

struct FakeProcesses : sys::Processes, sys::Product {
  uint32_t threadId = 4242;
  std::string startError;    // not empty: every start fails with it
  uint32_t exitCode = 0;     // of every started program
  int runsForLooks = 2;      // Ended() answers false this many times first
  bool deletesAtom = true;   // the program deletes the launch atom
  std::function<void(const std::string&)> onStart;  // at each start, before it returns
  std::function<void(const std::string&)> onLaunch;  // at each Launch (the product's restart, the agent's)
  struct Start {
    std::string command;
    bool hidden;
  };
  std::vector<Start> starts;
  std::set<std::string> atoms;
  std::vector<std::string> atomsAdded;
  std::vector<std::string> windowClassesWaited;
  std::set<std::string> running;            // product paths running
  std::vector<std::string> productCalls;    // "close <exe>", "start hidden <command>", "start as user <command>", ...
  std::vector<std::string>* timeline = &productCalls;

  class Program final : public sys::Process {
   public:
    Program(FakeProcesses& owner) : owner_(owner), looks_(owner.runsForLooks) {}
    bool Ended() override {
      if (looks_-- > 0) return false;
      if (owner_.deletesAtom) owner_.atoms.clear();
      return true;
    }
    bool ExitCode(uint32_t* code) override {
      *code = owner_.exitCode;
      return true;
    }

   private:
    FakeProcesses& owner_;
    int looks_;
  };

  uint32_t ThreadId() override { return threadId; }
  std::unique_ptr<sys::Process> Start(const std::string& commandLine, bool hidden, std::string* error) override {
    starts.push_back({commandLine, hidden});
    if (onStart) onStart(commandLine);
    if (!startError.empty()) {
      *error = startError;
      return nullptr;
    }
    return std::make_unique<Program>(*this);
  }
  void WaitWindowGone(const std::string& windowClass) override { windowClassesWaited.push_back(windowClass); }
  void AddAtom(const std::string& name) override {
    atoms.insert(name);
    atomsAdded.push_back(name);
  }
  bool TakeAtom(const std::string& name) override { return atoms.erase(name) != 0; }

  bool IsRunning(const std::string& exe) override { return running.count(exe) > 0; }
  bool Exists(const std::string& exe) override { return running.count(exe) > 0; }
  void Close(const std::string& exe) override {
    timeline->push_back("close " + exe);
    running.erase(exe);
  }
  void Quit(const std::string& exe) override { timeline->push_back("quit " + exe); }
  void Kill(const std::string& exe) override { timeline->push_back("kill " + exe); }
  void WaitEnd(const std::string& exe, bool asked, host::Host&) override {
    timeline->push_back(std::string(asked ? "wait for " : "wait briefly for ") + exe);
  }
  bool Launch(const std::string& commandLine, bool hidden, std::string* error) override {
    starts.push_back({commandLine, hidden});
    timeline->push_back(std::string(hidden ? "start hidden " : "start ") + commandLine);
    if (onLaunch) onLaunch(commandLine);
    if (startError.empty()) return true;
    *error = startError;
    return false;
  }
  bool LaunchAsUser(const std::string& commandLine, std::string* error) override {
    starts.push_back({commandLine, false});
    timeline->push_back("start as user " + commandLine);
    if (onLaunch) onLaunch(commandLine);
    if (startError.empty()) return true;
    *error = startError;
    return false;
  }
};
