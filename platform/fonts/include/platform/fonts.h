// Which installed font file a family names, as fontconfig resolves it. Apart from the surfaces so
// that the simulator, which renders its own LCD text, needs nothing of the panel's drawing.
#pragma once

#include <string>

namespace platform {

// The font file fontconfig picks for a family and weight (e.g. "monospace", 700), with its face
// index; false when none is installed.
bool findFontFile(const std::string& family, int weight, std::string* path, int* index);

} // namespace platform
