// The stub's extraction host: files through Win32, the stub window's
// progress bars, boxes in the package's language, and the message pump.
#pragma once

#include <memory>
#include <string>

#include "package/extract.h"

class TGFileInfo;

namespace setup {

// Boxes take their captions, button texts and character set from the
// package's language block.
std::unique_ptr<pkg::ExtractHost> MakeStubExtractHost(const TGFileInfo& language);

}  // namespace setup
