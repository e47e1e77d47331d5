// Drawing surfaces: a memory surface holds one selected bitmap; bitmaps are 32-bit "compatible"
// (XRGB, what windows use) or 24-bit DIB sections (bottom row first, blue-green-red).
// Every copy clips both rectangles and never touches memory outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/messages.h"

namespace platform {

struct Window;
struct Surface;
struct Bitmap;

// What the logic reads of a bitmap: kept field for field like the classic 24-byte record.
struct BitmapRecord {
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // bytes per row
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint8_t* bits = nullptr;
};

enum class BitmapKind {
    compatible, // 32-bit XRGB, top row first
    dib24,      // 24-bit BGR, bottom row first, rows padded to 4 bytes
};

// A memory surface with no picture; what it shows before a bitmap is selected is black.
Surface* createMemorySurface();
void deleteSurface(Surface* surface);
// Returns the bitmap that was selected before (the surface's own empty default at first).
// A bitmap is selected into one surface at a time: selecting it into a second one, or a null
// surface or bitmap, returns null and changes nothing.
Bitmap* selectBitmap(Surface* surface, Bitmap* bitmap);
Bitmap* selectedBitmap(Surface* surface);

// Both zero-filled (black); null for sizes outside 1..8192.
Bitmap* createCompatibleBitmap(int width, int height);
Bitmap* createDibSection(int width, int height);
// A bitmap still selected somewhere leaves that surface with its empty default. A surface's own
// default bitmap is not deleted here; it goes with its surface.
void deleteBitmap(Bitmap* bitmap);
// False for null or a bitmap without pixels.
bool getBitmapRecord(Bitmap* bitmap, BitmapRecord* out);

// Plain copy of a w x h block from src (sx, sy) to dst (dx, dy). Source pixels outside the
// source bitmap read as black; destination pixels outside are skipped. Null surfaces: no effect.
void blit(Surface* dst, int dx, int dy, int w, int h, Surface* src, int sx, int sy);

// Reads one pixel as 0xRRGGBB (black outside or without picture); tests and screenshots use it.
uint32_t readPixel(Surface* surface, int x, int y);
void fillRect(Surface* surface, int x, int y, int w, int h, uint32_t rgb);

// A picture built into the program file: 24-bit blue-green-red, top row first, width * 3 bytes a
// row, lasting as long as the program. A blit from it reads those rows in place and gives their
// pages back as it goes, so the picture takes no memory of its own; only what needs its pixels
// as XRGB (drawing into it, its record, a pixel read) copies them out, once, giving the pages
// back then. Null without pixels or for sizes outside 1..8192.
Bitmap* loadEmbeddedBitmap(int width, int height, const uint8_t* pixels);
// Gives back the resident pages wholly inside [data, data + size) of data built into the program
// file, once it is copied out: they stay in the page cache, and a later read faults them in again.
void releaseEmbeddedPages(const void* data, size_t size);

// A Windows bitmap file, decoded from the descriptor's current position (the
// caller keeps the descriptor). Null when unreadable or when the header claims more than the
// limits: the size is checked before anything is decoded. Only the top-left keepWidth x
// keepHeight of the picture is kept, as a 24-bit DIB section.
constexpr int kMaxWallpaperSide = 8192;
constexpr uint64_t kMaxDecodedPictureBytes = 16 << 20;
Bitmap* loadBitmapFd(int fd, int keepWidth = kMaxWallpaperSide, int keepHeight = kMaxWallpaperSide);
// Same rules, for fuzzing.
Bitmap* loadBitmapFromMemory(const uint8_t* data, size_t size, int keepWidth = kMaxWallpaperSide,
                             int keepHeight = kMaxWallpaperSide);

// Text: the face is found through fontconfig by family ("Arial" resolves to a metric-compatible
// sans face), rendered antialiased, centred horizontally at the top of the rectangle and clipped
// to it. The cells behind the text take the background colour. Right and bottom are exclusive.
// A height or width above 2048 pixels draws nothing.
struct TextStyle {
    std::string family = "Arial";
    int height = 16; // pixel height of the cell
    int width = 0;   // average character width, 0 = natural
    int weight = 400;
    uint32_t textRgb = 0xFFFFFF;
    uint32_t backgroundRgb = 0x000000;
};
void drawTextCentred(Surface* surface, int left, int top, int right, int bottom,
                     const std::string& text, const TextStyle& style);
// Finds and opens the style's face now, as its first draw would: the font lookup's passing memory
// is spent when the caller chooses (before the large buffers are made) rather than at that draw.
void prepareTextFace(const TextStyle& style);

// The window's framebuffer as a copy target; release presents what was drawn: the given areas,
// or the whole frame when there are none.
Surface* getWindowSurface(Window* window);
void releaseWindowSurface(Window* window, Surface* surface, const PixelRect* areas = nullptr,
                          size_t areaCount = 0);

} // namespace platform
