#include "platform/surfaces.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/messages.h"
#include "platform/surfaces_internal.h"

// Debian's stb_image reads the wallpaper: its BMP reader alone, from our own stream, so a headless
// run needs no display library for it.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS platform::kMaxWallpaperSide
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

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

uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of the decoded picture at its own depth: 1 to 8 bits a pixel (run-length coded too)
// count one byte, other depths keep theirs; rows are padded to 4 bytes. 0: not readable.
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

// What the file and info headers say of the picture.
struct BmpHeader {
    int64_t width = 0;
    int64_t height = 0; // negative: top row first
    uint32_t bitsPerPixel = 0;
    uint32_t infoSize = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0; // 0: as many as the depth has
    uint32_t pixelsAt = 0;    // where the pixels start in the file
};

constexpr size_t kBmpHeadBytes = 50;

bool readBmpHeader(const uint8_t* head, size_t length, BmpHeader* header) {
    if (length < 26 || head[0] != 'B' || head[1] != 'M') return false;
    header->pixelsAt = readLe32(head + 10);
    header->infoSize = readLe32(head + 14);
    if (header->infoSize == 12) {
        header->width = head[18] | head[19] << 8;
        header->height = head[20] | head[21] << 8;
        header->bitsPerPixel = head[24] | head[25] << 8;
        return true;
    }
    if (length < kBmpHeadBytes) return false;
    header->width = static_cast<int32_t>(readLe32(head + 18));
    header->height = static_cast<int32_t>(readLe32(head + 22));
    header->bitsPerPixel = head[28] | head[29] << 8;
    header->compression = readLe32(head + 30);
    header->coloursUsed = readLe32(head + 46);
    return true;
}

// A file that claims a huge picture is refused before anything is allocated for it.
bool bmpSizeAcceptable(const BmpHeader& header) {
    const int64_t height = header.height < 0 ? -header.height : header.height;
    if (header.width < 1 || height < 1 || header.width > kMaxWallpaperSide ||
        height > kMaxWallpaperSide)
        return false;
    const uint64_t bytes = decodedBytes(header.width, height, header.bitsPerPixel);
    return bytes > 0 && bytes <= kMaxDecodedPictureBytes;
}

// The forms stb_image reads with the colours SDL's reader gave: uncompressed, 24 or 32 bits, or 1
// to 8 bits through a whole palette (stb reads an index past a short one from memory it never
// filled). The rest go to the display library's reader: run-length coded, 2 bits, short palettes,
// the 12-byte header (whose palette stb miscounts) and others, and 16 bits or bit fields, whose
// narrow fields stb widens by repeating their bits where SDL scales them.
bool stbReads(const BmpHeader& header) {
    constexpr uint32_t kInfoSizes[] = {40, 56, 108, 124};
    constexpr uint32_t kDepths[] = {1, 4, 8, 24, 32};
    if (std::ranges::find(kInfoSizes, header.infoSize) == std::end(kInfoSizes) ||
        std::ranges::find(kDepths, header.bitsPerPixel) == std::end(kDepths) ||
        header.compression != 0)
        return false;
    if (header.bitsPerPixel > 8) return true;
    const uint32_t colours = 1u << header.bitsPerPixel;
    const uint64_t paletteBytes = uint64_t{header.pixelsAt} - 14 - header.infoSize;
    return header.pixelsAt >= 14 + header.infoSize && paletteBytes / 4 == colours &&
           (header.coloursUsed == 0 || header.coloursUsed == colours);
}

// stb_image reads a short file's missing pixels as black; a file must hold every row.
bool holdsEveryRow(const BmpHeader& header, FILE* stream) {
    const long at = std::ftell(stream);
    if (at < 0 || std::fseek(stream, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(stream);
    if (std::fseek(stream, at, SEEK_SET) != 0 || end < at) return false;
    const uint64_t stride =
        (static_cast<uint64_t>(header.width) * header.bitsPerPixel + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -header.height : header.height);
    return header.pixelsAt + stride * rows <= static_cast<uint64_t>(end - at);
}

int readStream(void* file, char* data, int size) {
    return static_cast<int>(
        std::fread(data, 1, static_cast<size_t>(size), static_cast<FILE*>(file)));
}

void skipStream(void* file, int count) {
    std::fseek(static_cast<FILE*>(file), count, SEEK_CUR);
}

int streamEnded(void* file) {
    return std::feof(static_cast<FILE*>(file));
}

constexpr stbi_io_callbacks kStream{readStream, skipStream, streamEnded};

// Copies the kept corner of decoded rows (pixelBytes each: red-green-blue, or XRGB as the
// compatible kind keeps it) into a bitmap of its own. That is a 24-bit one: a picture is only
// ever copied from, and a copy into XRGB gives every pixel the same four bytes either way, for
// three quarters of the memory.
Bitmap* keptCorner(const uint8_t* pixels, int pixelBytes, int width, int height, int keepWidth,
                   int keepHeight) {
    Bitmap* bitmap =
        newBitmap(BitmapKind::dib24, std::min(width, keepWidth), std::min(height, keepHeight));
    if (!bitmap) return nullptr;
    const bool rgb = pixelBytes == 3;
    for (int y = 0; y < bitmap->height; ++y) {
        const uint8_t* from = pixels + static_cast<size_t>(y) * width * pixelBytes;
        uint8_t* to = rowAddress(*bitmap, y);
        for (int x = 0; x < bitmap->width; ++x, from += pixelBytes, to += 3) {
            to[0] = from[rgb ? 2 : 0];
            to[1] = from[1];
            to[2] = from[rgb ? 0 : 2];
        }
    }
    return bitmap;
}

Bitmap* decodeWithStb(FILE* stream, int keepWidth, int keepHeight) {
    int width = 0, height = 0, channels = 0;
    uint8_t* rgb = stbi_load_from_callbacks(&kStream, stream, &width, &height, &channels, 3);
    if (!rgb) return nullptr;
    Bitmap* bitmap = keptCorner(rgb, 3, width, height, keepWidth, keepHeight);
    stbi_image_free(rgb);
    return bitmap;
}

Bitmap* decodeWithDisplayLibrary(FILE* stream, int keepWidth, int keepHeight) {
    std::vector<uint8_t> xrgb;
    int width = 0, height = 0;
    if (!decodeBmpWithDisplayLibrary(stream, keepWidth, keepHeight, &xrgb, &width, &height))
        return nullptr;
    return keptCorner(xrgb.data(), 4, width, height, keepWidth, keepHeight);
}

// Takes ownership of the stream.
Bitmap* decodeBmp(FILE* stream, int keepWidth, int keepHeight) {
    if (!stream) return nullptr;
    uint8_t head[kBmpHeadBytes] = {};
    const size_t length = std::fread(head, 1, sizeof head, stream);
    BmpHeader header;
    Bitmap* bitmap = nullptr;
    if (keepWidth > 0 && keepHeight > 0 && readBmpHeader(head, length, &header) &&
        bmpSizeAcceptable(header) &&
        std::fseek(stream, -static_cast<long>(length), SEEK_CUR) == 0) {
        if (!stbReads(header))
            bitmap = decodeWithDisplayLibrary(stream, keepWidth, keepHeight);
        else if (holdsEveryRow(header, stream))
            bitmap = decodeWithStb(stream, keepWidth, keepHeight);
    }
    std::fclose(stream);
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
    const uint8_t* embedded = std::exchange(b.pending, nullptr);
    if (!embedded) return b;
    b.storage.resize(static_cast<size_t>(b.stride) * b.height);
    b.bits = b.storage.data();
    const size_t embeddedStride = static_cast<size_t>(b.width) * 3;
    // The copied rows' pages go back band by band, so the picture is never resident twice.
    constexpr int kBandRows = 32;
    for (int y = 0; y < b.height; ++y) {
        copyRow24To32(rowAddress(b, y), embedded + y * embeddedStride, b.width);
        if ((y + 1) % kBandRows == 0 || y + 1 == b.height)
            releaseEmbeddedPages(embedded, embeddedStride * static_cast<size_t>(y + 1));
    }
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

    // A built-in picture not yet copied out is read in place, as the 24-bit rows the program file
    // holds, and its pages go back as the rows are copied: it is never resident as XRGB.
    const uint8_t* const embedded = src->selected->pending;
    const Bitmap* from = embedded ? src->selected : &pixelsReady(*src->selected);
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
    if (from->bits || embedded) {
        copyX0 = std::clamp(-offsetX, x0, x1);
        copyX1 = std::clamp(from->width - offsetX, copyX0, x1);
    }
    const size_t toBytes = bytesPerPixel(to);
    const size_t fromBytes = embedded ? 3 : bytesPerPixel(*from);
    const size_t embeddedStride = static_cast<size_t>(from->width) * 3;
    const RowCopy copyRow =
        embedded ? kRowCopies[static_cast<int>(BitmapKind::dib24)][static_cast<int>(to.kind)]
                 : kRowCopies[static_cast<int>(from->kind)][static_cast<int>(to.kind)];
    // The embedded rows read so far, [firstRead, lastRead]; handed back every band of rows.
    constexpr int kBandRows = 32;
    int64_t firstRead = -1, lastRead = -1;
    auto releaseRead = [&] {
        if (firstRead < 0) return;
        releaseEmbeddedPages(embedded + firstRead * embeddedStride,
                             static_cast<size_t>(lastRead + 1 - firstRead) * embeddedStride);
    };
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = rowAddress(to, static_cast<int>(y));
        const int64_t fromY = y + offsetY;
        if (copyX0 == copyX1 || fromY < 0 || fromY >= from->height) {
            std::memset(row + x0 * toBytes, 0, (x1 - x0) * toBytes);
            continue;
        }
        std::memset(row + x0 * toBytes, 0, (copyX0 - x0) * toBytes);
        const uint8_t* fromRow = embedded ? embedded + fromY * embeddedStride
                                          : rowAddress(*from, static_cast<int>(fromY));
        copyRow(row + copyX0 * toBytes, fromRow + (copyX0 + offsetX) * fromBytes, copyX1 - copyX0);
        std::memset(row + copyX1 * toBytes, 0, (x1 - copyX1) * toBytes);
        if (!embedded) continue;
        if (firstRead < 0) firstRead = fromY;
        lastRead = fromY;
        if ((lastRead - firstRead + 1) % kBandRows == 0) releaseRead();
    }
    if (embedded) releaseRead();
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

Bitmap* loadEmbeddedBitmap(int width, int height, const uint8_t* pixels) {
    if (!pixels) return nullptr;
    Bitmap* bitmap = bitmapShape(BitmapKind::compatible, width, height);
    if (bitmap) bitmap->pending = pixels;
    return bitmap;
}

void releaseEmbeddedPages(const void* data, size_t size) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + page - 1) & ~(page - 1), end = (start + size) & ~(page - 1);
    // Read-only pages of the program file: dropping them loses nothing.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

Bitmap* loadBitmapFd(int fd, int keepWidth, int keepHeight) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = own >= 0 ? ::fdopen(own, "rb") : nullptr;
    if (!file) {
        if (own >= 0) ::close(own);
        return nullptr;
    }
    return decodeBmp(file, keepWidth, keepHeight);
}

Bitmap* loadBitmapFromMemory(const uint8_t* data, size_t size, int keepWidth, int keepHeight) {
    if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return nullptr;
    // Read only: the stream never writes to the caller's bytes.
    return decodeBmp(::fmemopen(const_cast<uint8_t*>(data), size, "rb"), keepWidth, keepHeight);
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
