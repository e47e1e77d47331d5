// The wallpaper comes from a user's storage card: any bytes must decode or be refused cleanly.
#include <cstddef>
#include <cstdint>

#include "platform/surfaces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Bitmap* bitmap = platform::loadBitmapFromMemory(data, size);
    if (bitmap) {
        // Copy the picture out the way the screen does, so its whole pixel memory is touched.
        platform::Surface* wallpaper = platform::createMemorySurface();
        platform::Surface* mirror = platform::createMemorySurface();
        platform::Bitmap* dib = platform::createDibSection(64, 48);
        platform::selectBitmap(wallpaper, bitmap);
        platform::selectBitmap(mirror, dib);
        platform::blit(mirror, 0, 0, 64, 48, wallpaper, 0, 0);
        platform::deleteSurface(mirror);
        platform::deleteSurface(wallpaper);
        platform::deleteBitmap(dib);
        platform::deleteBitmap(bitmap);
    }
    return 0;
}
