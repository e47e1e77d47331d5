// Where things are on the 800 x 480 glass, in both views: what the composition, the touch map and
// the artwork generator all place by.
#pragma once

#include <cstdint>

#include "platform/messages.h"

using ScreenRect = platform::PixelRect;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 480;

// Full panel view.
constexpr ScreenRect kAuxIconRect = {176, 16, 52, 14};
constexpr ScreenRect kUsbIconRect = {269, 16, 72, 14};
constexpr ScreenRect kVariantIconRect = {780, 470, 15, 10};
// The display area of the artwork, which the large mirror covers (from mirrorSurface at (15, 32)).
constexpr ScreenRect kLargeMirrorRect = {93, 61, 614, 210};
constexpr int kLargeMirrorSourceX = 15, kLargeMirrorSourceY = 32;
constexpr int kPanelBackgroundX = 78, kPanelBackgroundY = 29;
constexpr int kIconRowHeight = 14;
constexpr int kVariantCellWidth = 15;
// The date and time line, in the black strip at the bottom.
constexpr ScreenRect kClockRect = {240, 447, 558 - 240, 477 - 447};

// Wallpaper view.
constexpr ScreenRect kSmallMirrorRect = {470, 360, 320, 110}; // from mirrorSurface at (0, 0)
constexpr int kWallpaperBackgroundX = 470, kWallpaperBackgroundY = 360;
// Pen-down at or beyond this corner of the wallpaper view changes the colour scheme; anywhere
// else it opens the full panel.
constexpr uint32_t kColourTapMinX = 471, kColourTapMinY = 351;
constexpr bool isColourTap(uint32_t x, uint32_t y) {
    return x >= kColourTapMinX && y >= kColourTapMinY;
}

// First-frame icon positions used while building the surfaces.
constexpr int kFirstFrameAuxX = 174, kFirstFrameAuxY = 16;
constexpr int kFirstFrameUsbX = 270, kFirstFrameUsbY = 16;
