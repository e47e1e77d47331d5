// Bitmaps built into the program, found by numeric id.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct ResourceBitmap {
    int id;
    int width;
    int height;
    const uint8_t* pixels; // 24-bit, blue-green-red, top row first, width * 3 bytes a row
};

// Null when the program holds no bitmap of that id, or a test hid it.
const ResourceBitmap* findResourceBitmap(int id);
void hideResourceForTests(int id, bool hide);

// The default wallpaper written to a fresh storage card: a whole Windows bitmap file.
const uint8_t* defaultWallpaperFile(size_t* size);
