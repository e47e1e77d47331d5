// Artwork and drawing surfaces: the wallpaper, the resource bitmaps, the back buffer and the
// picture under the mirror.
#pragma once

#include <string_view>

#include "platform/messages.h"
#include "platform/surfaces.h"
#include "resources/resources.h"

constexpr const char* kWallpaperCardPath = "\\Storage Card\\VELDTIMAGE.bmp";
// Its name in the card folder, which warnings write after the folder.
constexpr const char* kWallpaperFileName =
    kWallpaperCardPath + std::string_view(kWallpaperCardPath).rfind('\\') + 1;

bool loadArtwork(platform::Window* window);
bool buildSurfaces(platform::Window* window);
// Sets the released fields to null, so every drawing path then does nothing; safe to call again.
void releaseSurfaces();
// Clean stop only: the artwork surfaces otherwise last until the process ends.
void releaseArtwork();
