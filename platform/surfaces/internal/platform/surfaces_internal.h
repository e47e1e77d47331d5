// What surfaces.cpp and text.cpp share: the bitmap and surface records and pixel access.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/messages.h"
#include "platform/surfaces.h"

namespace platform {

struct Bitmap {
    BitmapKind kind = BitmapKind::compatible;
    int width = 0;
    int height = 0;
    int stride = 0;          // bytes per row
    uint8_t* bits = nullptr; // null: no picture, reads black
    std::vector<uint8_t> storage;
    Surface* owner = nullptr; // set for a surface's own bitmap, which only that surface may hold
    Surface* selectedInto = nullptr;
    // A built-in picture's rows in the program file, until something needs them as XRGB: blits
    // read them in place, so artwork takes no memory of its own.
    const uint8_t* pending = nullptr;
};

// The bitmap with its pixels in bits; every reader of a selected bitmap's pixels goes through it.
Bitmap& pixelsReady(Bitmap& b);

struct Surface {
    Bitmap own; // the empty default, or the framebuffer of a window surface
    Bitmap* selected = &own;
    std::shared_ptr<Framebuffer> drawing; // a window surface's, drawn into until deleted
};

inline int bytesPerPixel(const Bitmap& b) {
    return b.kind == BitmapKind::dib24 ? 3 : 4;
}

// Row y counted from the top of the picture; DIB sections keep their bottom row first.
inline uint8_t* rowAddress(const Bitmap& b, int y) {
    int memoryRow = b.kind == BitmapKind::dib24 ? b.height - 1 - y : y;
    return b.bits + static_cast<size_t>(memoryRow) * static_cast<size_t>(b.stride);
}

inline bool insideBitmap(const Bitmap& b, int x, int y) {
    return b.bits && x >= 0 && y >= 0 && x < b.width && y < b.height;
}

// Both formats keep blue, green, red in their first three bytes.
inline uint32_t loadRgb(const Bitmap& b, int x, int y) {
    const uint8_t* p = rowAddress(b, y) + static_cast<size_t>(x) * bytesPerPixel(b);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16;
}

inline void storeRgb(const Bitmap& b, int x, int y, uint32_t rgb) {
    uint8_t* p = rowAddress(b, y) + static_cast<size_t>(x) * bytesPerPixel(b);
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
    if (b.kind == BitmapKind::compatible) p[3] = 0;
}

} // namespace platform
