// Artwork and drawing surfaces: the wallpaper, the resource bitmaps, the back buffer and the two
// 24-bit mirror surfaces.
#pragma once

#include "platform/messages.h"
#include "platform/surfaces.h"

enum ArtworkId : int {
    kArtPanel = 188,
    kArtPresetGlow = 190,
    kArtKeyRowGlow = 191,
    kArtSideGlow = 192,
    kArtTopGlow = 194,
    kArtTimerIcon = 210,
    kArtAuxIcon = 211,
    kArtUsbIcon = 212,
    kArtPhoto = 213,
    kArtVariantIcon = 214,
};

constexpr const char* kWallpaperCardPath = "\\Storage Card\\VELDTIMAGE.bmp";

int loadArtwork(platform::Window* window);
platform::Bitmap* createDibSurface(int width, int height);
int buildSurfaces(platform::Window* window);
// Sets the released fields to null; safe to call again.
void releaseSurfaces();
// Clean stop only: the artwork surfaces otherwise last until the process ends.
void releaseArtwork();
// False before buildSurfaces and after releaseSurfaces: every drawing path then does nothing.
bool drawingSurfacesReady();
