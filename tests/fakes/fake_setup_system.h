// Every fake the setup run and the web stub need, bundled as the flows'
// setup::System, with the places of a run (temp folder, the executable's
// folder, another drive) as the test sets them. Header-only.
#pragma once

#include <string>
#include <vector>

#include "../fakes/fake_boxes.h"
#include "../fakes/fake_clock.h"
#include "../fakes/fake_files.h"
#include "../fakes/fake_media.h"
#include "../fakes/fake_processes.h"
#include "../fakes/fake_transfers.h"
#include "../fakes/fake_verifier.h"
#include "setup/flow.h"

struct FakePlaces : setup::Places {
  std::string tempDir = "C:\\Temp\\";
  std::string exeDir = "D:\\Media\\";
  std::string altFolder;  // not empty: the temp drive is short and this folder is on another
  std::vector<std::string> calls;

  std::string TempDir() override { return tempDir; }
  std::string ExeDir() override { return exeDir; }
  bool FindAltTempDrive() override {
    calls.push_back("find alt drive");
    return !altFolder.empty();
  }
  std::string AltSetupFolder() override {
    calls.push_back("alt folder");
    return altFolder;
  }
  void RemoveAltSetupFolder() override { calls.push_back("remove alt folder"); }
};

struct FakeSetupSystem {
  FakeFiles files;
  FakeBoxes boxes;
  FakeClock clock;
  FakeProcesses processes;
  FakeMedia media;
  FakeTransfers transfers{files};
  FakeVerifier verifier;
  FakePlaces places;
  setup::System system{files, boxes, clock, processes, media, transfers, verifier, places};
};
