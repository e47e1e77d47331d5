#include "resources/resources.h"

// Both tables are written by the artwork generator at build time.
extern const ResourceBitmap kResourceBitmaps[];
extern const size_t kResourceBitmapCount;
extern const uint8_t kDefaultWallpaperBmp[];
extern const size_t kDefaultWallpaperBmpSize;

const ResourceBitmap* findResourceBitmap(int id) {
    for (size_t i = 0; i < kResourceBitmapCount; ++i)
        if (kResourceBitmaps[i].id == id) return &kResourceBitmaps[i];
    return nullptr;
}

const uint8_t* defaultWallpaperFile(size_t* size) {
    *size = kDefaultWallpaperBmpSize;
    return kDefaultWallpaperBmp;
}
