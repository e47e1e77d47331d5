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

// Null when the program holds no bitmap of that id.
const ResourceBitmap* findResourceBitmap(int id);

// The default wallpaper written to a fresh storage card: a whole Windows bitmap file.
const uint8_t* defaultWallpaperFile(size_t* size);

// Gives back the resident pages wholly inside [data, data + size) of the tables above, once they
// are copied out: they stay in the page cache, and a later read faults them in again unchanged.
void releaseEmbeddedPages(const void* data, size_t size);
