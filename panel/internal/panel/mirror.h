// The LCD mirror: panelImage drawn large (twice the size, red, solid or dots) or small (own size,
// five colour schemes) over a background picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/shared.h"

struct MirrorColour {
    uint8_t red, green, blue;
};

// Indexed by colourMode; any other value uses entry 0, and the large mirror always does.
constexpr MirrorColour kMirrorColours[5] = {
    {255, 20, 0}, {0, 50, 255}, {80, 80, 80}, {80, 255, 100}, {80, 50, 255}};

constexpr int kLargeMirrorFirstRow = 14;
constexpr int kSmallMirrorRowOffset = 13;

// A rectangle of a width x height mirror surface, in the surface's own pixel coordinates: the
// LCD lands where it would on the whole surface, but only [x0, x1) x [y0, y1) is read and written.
// Each plane is given by the address of pixel (x0, y0) and the byte step to the next row down.
// Pixels are 4 bytes: blue, green, red and a fourth byte, which lit pixels set to 0.
struct MirrorArea {
    const uint8_t* background;
    ptrdiff_t backgroundStep;
    uint8_t* out;
    ptrdiff_t outStep;
    int x0, y0, x1, y1;
    int width, height;
};

// The full panel view's mirror and the wallpaper view's. Both draw the renderers' own copy of
// panelImage, as takeMirrorImage last took it, so a render never sees a frame half expanded.
// The large mirror leaves rows above kLargeMirrorFirstRow as they were.
void renderLargeMirror(const MirrorArea& area, bool solid);
void renderSmallMirror(const MirrorArea& area, int32_t colourMode);
// Copies panelImage for the renderers; returns the generation copied. With `since`, also the
// bands of LCD rows changed after that generation.
uint64_t takeMirrorImage();
uint64_t takeMirrorImage(uint64_t since, LcdImage::Bands* changed);
// The rows of `area` that show LCD rows [first, end) on a large or small mirror: all that a
// change to those LCD rows can alter. None (y0 == y1) when the area shows none of them.
MirrorArea mirrorRowsShowing(const MirrorArea& area, bool large, int first, int end);
