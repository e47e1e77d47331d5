// Text for the simulated LCD: an installed monospace face found through fontconfig, rendered by
// FreeType without antialiasing, so every pixel is on or off as on the real glass.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/sim.h"

namespace sim {

// Without a usable monospace face, text is left out and nothing else: both calls return 0.

// Rows [first, end) of the image.
struct LcdRows {
    int first = 0;
    int end = kLcdHeight;
    bool operator==(const LcdRows&) const = default;
};

// Draws text into a kLcdWidth x kLcdHeight image, cells pixelHeight tall with their top at `top`,
// starting at x; the glyphs' pixels become `ink` (0 writes dark text on a lit block). Everything
// outside the image, or outside `clip`, is left as it was. Returns the advance width.
int drawLcdText(uint8_t* pixels, int x, int top, int pixelHeight, std::string_view text,
                uint8_t ink = 1, LcdRows clip = {});
int lcdTextWidth(int pixelHeight, std::string_view text);
// The rows the glyphs of text drawn at `top` may touch, within the image; empty for none.
LcdRows lcdTextRows(int top, int pixelHeight, std::string_view text);

} // namespace sim
