#include "platform/surfaces.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/display.h"
#include "platform/messages.h"
#include "platform/surfaces_internal.h"
#include "resources/resources.h"

namespace platform {

namespace {

// XRGB pixels are 32-bit words whose bytes read blue, green, red, unused.
static_assert(std::endian::native == std::endian::little);

constexpr int kMaxBitmapSide = 8192;

// Its size only; no pixels yet.
Bitmap* bitmapShape(BitmapKind kind, int width, int height) {
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    auto* bitmap = new Bitmap;
    bitmap->kind = kind;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = kind == BitmapKind::dib24 ? (width * 3 + 3) & ~3 : width * 4;
    return bitmap;
}

Bitmap* newBitmap(BitmapKind kind, int width, int height) {
    Bitmap* bitmap = bitmapShape(kind, width, height);
    if (!bitmap) return nullptr;
    bitmap->storage.assign(static_cast<size_t>(bitmap->stride) * height, 0);
    bitmap->bits = bitmap->storage.data();
    return bitmap;
}

// Row copies picked once per blit, so the inner loops stay free of calls and branches.
using RowCopy = void (*)(uint8_t* dst, const uint8_t* src, size_t pixels);

void copyRow32(uint8_t* dst, const uint8_t* src, size_t pixels) {
    std::memcpy(dst, src, pixels * 4);
}

void copyRow24(uint8_t* dst, const uint8_t* src, size_t pixels) {
    std::memcpy(dst, src, pixels * 3);
}

// Word by word: packing the words into a small array first had the compiler reload it wider than
// it was written, a store-forwarding stall on every four pixels.
inline void storeWord(uint8_t* to, uint32_t word) {
    std::memcpy(to, &word, 4);
}

// Four pixels at a time: three 32-bit words of blue-green-red hold four 32-bit XRGB pixels.
void copyRow24To32(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4, dst += 16, src += 12) {
        uint32_t in0, in1, in2;
        std::memcpy(&in0, src, 4);
        std::memcpy(&in1, src + 4, 4);
        std::memcpy(&in2, src + 8, 4);
        storeWord(dst, in0 & 0xFFFFFF);
        storeWord(dst + 4, (in0 >> 24 | in1 << 8) & 0xFFFFFF);
        storeWord(dst + 8, (in1 >> 16 | in2 << 16) & 0xFFFFFF);
        storeWord(dst + 12, in2 >> 8);
    }
    for (; i < pixels; ++i, dst += 4, src += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0;
    }
}

// The unused top byte of the XRGB pixels never reaches the 24-bit side.
void copyRow32To24(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4, dst += 12, src += 16) {
        uint32_t in0, in1, in2, in3;
        std::memcpy(&in0, src, 4);
        std::memcpy(&in1, src + 4, 4);
        std::memcpy(&in2, src + 8, 4);
        std::memcpy(&in3, src + 12, 4);
        storeWord(dst, (in0 & 0xFFFFFF) | in1 << 24);
        storeWord(dst + 4, (in1 >> 8 & 0xFFFF) | in2 << 16);
        storeWord(dst + 8, (in2 >> 16 & 0xFF) | in3 << 8);
    }
    for (; i < pixels; ++i, dst += 3, src += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Indexed [source kind][destination kind].
constexpr RowCopy kRowCopies[2][2] = {
    {copyRow32, copyRow32To24},
    {copyRow24To32, copyRow24},
};

// A blit within one pixel buffer reads from a snapshot, so overlapping rows copy as they were.
void snapshotPixels(const Bitmap& from, Bitmap& to) {
    to.kind = from.kind;
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.storage.assign(from.bits, from.bits + static_cast<size_t>(from.stride) * from.height);
    to.bits = to.storage.data();
}

// Resources a test hides, to reach the load-failure path.
struct Hidden {
    std::mutex mutex;
    std::set<int> ids;
};
Hidden gHidden;

bool resourceHidden(int id) {
    std::lock_guard<std::mutex> lock(gHidden.mutex);
    return gHidden.ids.count(id) != 0;
}

uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes SDL's reader allocates for the decoded picture: 1 to 8 bits a pixel (run-length coded
// too) become one byte, other depths keep theirs; rows are padded to 4 bytes. 0: not readable.
uint64_t decodedBytes(int64_t width, int64_t height, uint32_t bitsPerPixel) {
    uint64_t bytesPerPixel = 0;
    switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
        bytesPerPixel = 1;
        break;
    case 15:
    case 16:
        bytesPerPixel = 2;
        break;
    case 24:
        bytesPerPixel = 3;
        break;
    case 32:
        bytesPerPixel = 4;
        break;
    default:
        return 0;
    }
    return (static_cast<uint64_t>(width) * bytesPerPixel + 3) / 4 * 4 *
           static_cast<uint64_t>(height);
}

// Reads the size and depth from the file and info headers the way SDL's reader will, so a file
// that claims a huge picture is refused before anything is allocated for it.
bool bmpSizeAcceptable(const uint8_t* head, size_t length) {
    if (length < 26 || head[0] != 'B' || head[1] != 'M') return false;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitsPerPixel = 0;
    if (readLe32(head + 14) == 12) {
        width = head[18] | head[19] << 8;
        height = head[20] | head[21] << 8;
        bitsPerPixel = head[24] | head[25] << 8;
    } else {
        if (length < 30) return false;
        width = static_cast<int32_t>(readLe32(head + 18));
        height = static_cast<int32_t>(readLe32(head + 22));
        bitsPerPixel = head[28] | head[29] << 8;
    }
    height = height < 0 ? -height : height;
    if (width < 1 || height < 1 || width > kMaxWallpaperSide || height > kMaxWallpaperSide)
        return false;
    const uint64_t bytes = decodedBytes(width, height, bitsPerPixel);
    return bytes > 0 && bytes <= kMaxDecodedPictureBytes;
}

// Copies the kept corner straight into the bitmap: no converted copy of the whole picture.
Bitmap* bitmapFromSdl(SDL_Surface* decoded, int keepWidth, int keepHeight) {
    const int width = std::min(decoded->w, keepWidth);
    const int height = std::min(decoded->h, keepHeight);
    Bitmap* bitmap = newBitmap(BitmapKind::compatible, width, height);
    if (!bitmap) return nullptr;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormatFrom(
        bitmap->bits, width, height, 32, bitmap->stride, SDL_PIXELFORMAT_RGB888);
    // A picture with an alpha channel is copied as it is, not blended onto black.
    SDL_SetSurfaceBlendMode(decoded, SDL_BLENDMODE_NONE);
    SDL_Rect corner{0, 0, width, height};
    const bool copied = target && SDL_BlitSurface(decoded, &corner, target, nullptr) == 0;
    SDL_FreeSurface(target);
    if (!copied) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

// Takes ownership of the stream.
Bitmap* decodeBmp(SDL_RWops* stream, int keepWidth, int keepHeight) {
    if (!stream) return nullptr;
    uint8_t head[30] = {};
    size_t length = SDL_RWread(stream, head, 1, sizeof head);
    Bitmap* bitmap = nullptr;
    if (keepWidth > 0 && keepHeight > 0 && bmpSizeAcceptable(head, length) &&
        SDL_RWseek(stream, -static_cast<Sint64>(length), RW_SEEK_CUR) >= 0) {
        if (SDL_Surface* decoded = SDL_LoadBMP_RW(stream, 0)) {
            bitmap = bitmapFromSdl(decoded, keepWidth, keepHeight);
            SDL_FreeSurface(decoded);
        }
    }
    SDL_RWclose(stream);
    return bitmap;
}

} // namespace

Surface* createMemorySurface() {
    auto* surface = new Surface;
    surface->own.owner = surface;
    surface->own.selectedInto = surface;
    return surface;
}

void deleteSurface(Surface* surface) {
    if (!surface) return;
    if (surface->drawing) surface->drawing->endDrawing();
    surface->selected->selectedInto = nullptr;
    delete surface;
}

Bitmap* selectBitmap(Surface* surface, Bitmap* bitmap) {
    if (!surface || !bitmap) return nullptr;
    if (bitmap->owner && bitmap->owner != surface) return nullptr;
    if (bitmap->selectedInto && bitmap->selectedInto != surface) return nullptr;
    Bitmap* previous = surface->selected;
    previous->selectedInto = nullptr;
    surface->selected = bitmap;
    bitmap->selectedInto = surface;
    return previous;
}

Bitmap* selectedBitmap(Surface* surface) {
    return surface ? surface->selected : nullptr;
}

Bitmap* createCompatibleBitmap(int width, int height) {
    return newBitmap(BitmapKind::compatible, width, height);
}

Bitmap* createDibSection(int width, int height) {
    return newBitmap(BitmapKind::dib24, width, height);
}

void deleteBitmap(Bitmap* bitmap) {
    if (!bitmap || bitmap->owner) return;
    if (Surface* holder = bitmap->selectedInto) {
        holder->selected = &holder->own;
        holder->own.selectedInto = holder;
    }
    delete bitmap;
}

Bitmap& pixelsReady(Bitmap& b) {
    const ResourceBitmap* resource = std::exchange(b.pending, nullptr);
    if (!resource) return b;
    b.storage.resize(static_cast<size_t>(b.stride) * b.height);
    b.bits = b.storage.data();
    const size_t resourceStride = static_cast<size_t>(resource->width) * 3;
    for (int y = 0; y < b.height; ++y)
        copyRow24To32(rowAddress(b, y), resource->pixels + y * resourceStride, b.width);
    releaseEmbeddedPages(resource->pixels, resourceStride * static_cast<size_t>(resource->height));
    return b;
}

bool getBitmapRecord(Bitmap* bitmap, BitmapRecord* out) {
    if (!bitmap || !pixelsReady(*bitmap).bits || !out) return false;
    out->type = 0;
    out->width = bitmap->width;
    out->height = bitmap->height;
    out->stride = bitmap->stride;
    out->planes = 1;
    out->bitsPerPixel = static_cast<uint16_t>(bytesPerPixel(*bitmap) * 8);
    out->bits = bitmap->bits;
    return true;
}

void blit(Surface* dst, int dx, int dy, int w, int h, Surface* src, int sx, int sy) {
    if (!dst || !src || w <= 0 || h <= 0) return;
    const Bitmap& to = pixelsReady(*dst->selected);
    if (!to.bits) return;
    // 64-bit edges: origins near INT_MAX plus a size must not wrap.
    const int64_t x0 = std::max<int64_t>(dx, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{dx} + w, to.width);
    const int64_t y0 = std::max<int64_t>(dy, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{dy} + h, to.height);
    if (x0 >= x1 || y0 >= y1) return;

    const Bitmap* from = &pixelsReady(*src->selected);
    Bitmap snapshot;
    if (from->bits && from->bits == to.bits) {
        snapshotPixels(*from, snapshot);
        from = &snapshot;
    }
    const int64_t offsetX = int64_t{sx} - dx;
    const int64_t offsetY = int64_t{sy} - dy;
    // Destination columns [copyX0, copyX1) have source pixels; the rest of the row reads black.
    int64_t copyX0 = x0;
    int64_t copyX1 = x0;
    if (from->bits) {
        copyX0 = std::clamp(-offsetX, x0, x1);
        copyX1 = std::clamp(from->width - offsetX, copyX0, x1);
    }
    const size_t toBytes = bytesPerPixel(to);
    const size_t fromBytes = bytesPerPixel(*from);
    const RowCopy copyRow = kRowCopies[static_cast<int>(from->kind)][static_cast<int>(to.kind)];
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = rowAddress(to, static_cast<int>(y));
        const int64_t fromY = y + offsetY;
        if (copyX0 == copyX1 || fromY < 0 || fromY >= from->height) {
            std::memset(row + x0 * toBytes, 0, (x1 - x0) * toBytes);
            continue;
        }
        std::memset(row + x0 * toBytes, 0, (copyX0 - x0) * toBytes);
        copyRow(row + copyX0 * toBytes,
                rowAddress(*from, static_cast<int>(fromY)) + (copyX0 + offsetX) * fromBytes,
                copyX1 - copyX0);
        std::memset(row + copyX1 * toBytes, 0, (x1 - copyX1) * toBytes);
    }
}

uint32_t readPixel(Surface* surface, int x, int y) {
    if (!surface || !insideBitmap(pixelsReady(*surface->selected), x, y)) return 0;
    return loadRgb(*surface->selected, x, y);
}

void fillRect(Surface* surface, int x, int y, int w, int h, uint32_t rgb) {
    if (!surface || w <= 0 || h <= 0) return;
    const Bitmap& to = pixelsReady(*surface->selected);
    if (!to.bits) return;
    const int x0 = static_cast<int>(std::max<int64_t>(x, 0));
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t{x} + w, to.width));
    const int y0 = static_cast<int>(std::max<int64_t>(y, 0));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t{y} + h, to.height));
    for (int row = y0; row < y1; ++row)
        for (int column = x0; column < x1; ++column) storeRgb(to, column, row, rgb);
}

Bitmap* loadResourceBitmap(int id) {
    if (resourceHidden(id)) return nullptr;
    const ResourceBitmap* resource = findResourceBitmap(id);
    if (!resource || !resource->pixels) return nullptr;
    Bitmap* bitmap = bitmapShape(BitmapKind::compatible, resource->width, resource->height);
    if (bitmap) bitmap->pending = resource;
    return bitmap;
}

void hideResourceForTests(int id, bool hidden) {
    std::lock_guard<std::mutex> lock(gHidden.mutex);
    if (hidden)
        gHidden.ids.insert(id);
    else
        gHidden.ids.erase(id);
}

Bitmap* loadBitmapFd(int fd, int keepWidth, int keepHeight) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = own >= 0 ? ::fdopen(own, "rb") : nullptr;
    if (!file) {
        if (own >= 0) ::close(own);
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromFP(file, SDL_TRUE);
    if (!stream) {
        std::fclose(file);
        return nullptr;
    }
    return decodeBmp(stream, keepWidth, keepHeight);
}

Bitmap* loadBitmapFromMemory(const uint8_t* data, size_t size, int keepWidth, int keepHeight) {
    if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return nullptr;
    return decodeBmp(SDL_RWFromConstMem(data, static_cast<int>(size)), keepWidth, keepHeight);
}

Surface* getWindowSurface(Window* window) {
    std::shared_ptr<Framebuffer> frame = window ? windowFramebuffer(window) : nullptr;
    if (!frame || frame->width() < 1 || frame->height() < 1) return nullptr;
    Surface* surface = createMemorySurface();
    surface->own.width = frame->width();
    surface->own.height = frame->height();
    surface->own.stride = frame->width() * 4;
    surface->own.bits = reinterpret_cast<uint8_t*>(frame->pixels());
    frame->beginDrawing();
    surface->drawing = std::move(frame);
    return surface;
}

void releaseWindowSurface(Window* window, Surface* surface, const PixelRect* areas,
                          size_t areaCount) {
    if (window) presentWindow(window, areas, areaCount);
    deleteSurface(surface);
}

} // namespace platform
