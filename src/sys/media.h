// Removable media of a spanned package: the per-user setting that asks for
// every disk, ejecting a medium, and keeping AutoPlay quiet while disks
// change.
#pragma once

#include <string>

namespace sys {

class Media {
 public:
  // The per-user setting that asks for every disk of a spanned package.
  virtual bool ForcePrompt() = 0;
  // Ejects the medium that holds path (a no-op for a fixed drive).
  virtual void Eject(const std::string& path) = 0;
  // From now on the shell's AutoPlay is told to start nothing.
  virtual void SuppressAutoPlay() = 0;

 protected:
  ~Media() = default;
};


}  // namespace sys
