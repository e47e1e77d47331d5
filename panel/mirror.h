// The LCD mirror: panelImage drawn large (twice the size, red, solid or dots) or small (own size,
// five colour schemes) into mirrorSurfaceDib over the background in mirrorBackgroundDib.
#pragma once

#include <cstdint>

struct MirrorColour {
    uint8_t red, green, blue;
};

// Indexed by colourMode; any other value uses entry 0, and the large mirror always does.
constexpr MirrorColour kMirrorColours[5] = {
    {255, 20, 0}, {0, 50, 255}, {80, 80, 80}, {80, 255, 100}, {80, 50, 255}};

constexpr int kLargeMirrorFirstRow = 14;
constexpr int kSmallMirrorRowOffset = 13;

bool renderLargeMirror();
bool renderSmallMirror();
