// The setup flow's extraction host: files through Win32, the progress and
// the "window gone" test of the window the flow runs under, boxes in the
// package's language, and serving messages.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"
#include "package/extract.h"

class TGFileInfo;

namespace setup {


// Boxes take their captions, button texts and character set from the
// package's language block.
std::unique_ptr<pkg::ExtractHost> MakeExtractHost(const TGFileInfo& language, host::Host& host);

}  // namespace setup
