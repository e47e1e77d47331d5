#include "resources/resources.h"

#include <sys/mman.h>
#include <unistd.h>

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

void releaseEmbeddedPages(const void* data, size_t size) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + page - 1) & ~(page - 1), end = (start + size) & ~(page - 1);
    // Read-only pages of the program file: dropping them loses nothing.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}
