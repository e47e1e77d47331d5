// Composing both views into backBuffer and onto the window.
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

void paintScreen(platform::Window* window);
// Puts the panel in the given view: the new view's picture at once, then after pauseMs the
// mirror, with the forced repaint count started again.
void showPanelView(bool fullPanel, uint32_t pauseMs);
void repaintMirror(platform::Window* window);
// The status timer's check: when what the line says about the link changed, the mirror shows the
// link's state and the line is drawn and put on the glass at once, as the link may be too busy
// finding its device to ask for paints.
void refreshLinkStateLine(platform::Window* window);
