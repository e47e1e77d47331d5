#include "resources/resources.h"

#include <mutex>
#include <set>

// Both tables are written by the artwork generator at build time.
extern const ResourceBitmap kResourceBitmaps[];
extern const size_t kResourceBitmapCount;
extern const uint8_t kDefaultWallpaperBmp[];
extern const size_t kDefaultWallpaperBmpSize;

namespace {

// Pictures a test hides, to reach the load-failure path.
struct Hidden {
    std::mutex mutex;
    std::set<int> ids;
};
Hidden gHidden;

bool hidden(int id) {
    std::lock_guard<std::mutex> lock(gHidden.mutex);
    return gHidden.ids.count(id) != 0;
}

} // namespace

const ResourceBitmap* findResourceBitmap(int id) {
    if (hidden(id)) return nullptr;
    for (size_t i = 0; i < kResourceBitmapCount; ++i)
        if (kResourceBitmaps[i].id == id) return &kResourceBitmaps[i];
    return nullptr;
}

const uint8_t* defaultWallpaperFile(size_t* size) {
    *size = kDefaultWallpaperBmpSize;
    return kDefaultWallpaperBmp;
}

void hideResourceForTests(int id, bool hide) {
    std::lock_guard<std::mutex> lock(gHidden.mutex);
    if (hide)
        gHidden.ids.insert(id);
    else
        gHidden.ids.erase(id);
}
