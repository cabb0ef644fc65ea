// How a run chooses and takes its setup folder (setup_win.cpp), for the
// Windows unit tests: GetSetupFolder is this over the temp folder, once per
// run, with the process's elevation as `protect`.
#pragma once

#include <string>

#include "util/handle_win.h"

namespace setup {

struct HeldSetupFolder {
  std::string path;      // empty when no name could be taken
  UniqueFile lock;       // the lock file beside the folder (departure 10)
  UniqueFile hold;       // the folder itself: it cannot be renamed or removed
  std::string madeWith;  // with protect: the folder's access list as made (SDDL)
};

// Takes the first of base, base_1 ... base_99 whose lock file is free and
// whose folder can be had: with protect it is made now with the protected
// access list (a folder that exists is passed over, whatever it holds);
// without, what an earlier run left there is removed first and a folder
// that cannot be emptied (something in it is in use) is passed over.
HeldSetupFolder TakeSetupFolder(const std::string& base, bool protect);

}  // namespace setup
