#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/display.h"
#include "platform/display_backend.h"
#include "platform/messages.h"
#include "platform/surfaces.h"
#include "resources/resources.h"
#include "tests/support/support.h"

using namespace platform;

namespace {

// The wallpaper's way in: a file opened for reading, its descriptor decoded.
Bitmap* loadBitmapFile(const std::string& path, int keepWidth = kMaxWallpaperSide,
                       int keepHeight = kMaxWallpaperSide) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    Bitmap* bitmap = loadBitmapFd(fd, keepWidth, keepHeight);
    ::close(fd);
    return bitmap;
}

// A surface with its own bitmap, both freed at the end of the test.
struct Canvas {
    Surface* surface = nullptr;
    Bitmap* bitmap = nullptr;
    Canvas(bool dib, int width, int height)
        : surface(createMemorySurface()),
          bitmap(dib ? createDibSection(width, height) : createCompatibleBitmap(width, height)) {
        selectBitmap(surface, bitmap);
    }
    explicit Canvas(Bitmap* loaded) : surface(createMemorySurface()), bitmap(loaded) {
        selectBitmap(surface, bitmap);
    }
    ~Canvas() {
        deleteSurface(surface);
        deleteBitmap(bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

// Distinct, never black, never the sentinel.
uint32_t patternAt(int x, int y) {
    return 0x400000 * (1 + (x + y) % 3) | static_cast<uint32_t>(x + 1) << 8 |
           static_cast<uint32_t>(y + 1);
}

void paintPattern(Surface* surface, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fillRect(surface, x, y, 1, 1, patternAt(x, y));
}

constexpr uint32_t kSentinel = 0x00FF00;

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit file of the given size, written by SDL, holding patternAt.
std::string saveRgbBmp(const std::string& dir, int width, int height) {
    SDL_Surface* picture =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_BGR24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = static_cast<uint8_t*>(picture->pixels) + y * picture->pitch + x * 3;
            const uint32_t rgb = patternAt(x, y);
            p[0] = rgb & 0xFF; // SDL's BGR24 keeps red in the first byte
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = rgb >> 16;
        }
    std::string path = dir + "/rgb" + std::to_string(width) + "x" + std::to_string(height) + ".bmp";
    EXPECT_EQ(SDL_SaveBMP(picture, path.c_str()), 0) << SDL_GetError();
    SDL_FreeSurface(picture);
    return path;
}

void expectPattern(Surface* surface, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(readPixel(surface, x, y), patternAt(x, y)) << x << "," << y;
}

// Watches what a load asks for: stb_image's allocations through malloc (wrapped for this test
// program), SDL's reader's through SDL's own hooks.
size_t largestSdlRequest = 0;
SDL_malloc_func realMalloc;
SDL_calloc_func realCalloc;
SDL_realloc_func realRealloc;
SDL_free_func realFree;

void* watchMalloc(size_t size) {
    largestSdlRequest = std::max(largestSdlRequest, size);
    return realMalloc(size);
}
void* watchCalloc(size_t count, size_t size) {
    largestSdlRequest = std::max(largestSdlRequest, count * size);
    return realCalloc(count, size);
}
void* watchRealloc(void* memory, size_t size) {
    largestSdlRequest = std::max(largestSdlRequest, size);
    return realRealloc(memory, size);
}

std::atomic<bool> watchingMalloc{false};
std::atomic<size_t> largestMallocRequest{0};

} // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_realloc(void* memory, size_t size);
extern "C" void* __wrap_malloc(size_t size) {
    if (watchingMalloc.load())
        largestMallocRequest.store(std::max(largestMallocRequest.load(), size));
    return __real_malloc(size);
}
extern "C" void* __wrap_realloc(void* memory, size_t size) {
    if (watchingMalloc.load())
        largestMallocRequest.store(std::max(largestMallocRequest.load(), size));
    return __real_realloc(memory, size);
}

namespace {

size_t largestRequestWhileLoading(const std::vector<uint8_t>& file) {
    SDL_GetOriginalMemoryFunctions(&realMalloc, &realCalloc, &realRealloc, &realFree);
    largestSdlRequest = 0;
    largestMallocRequest.store(0);
    SDL_SetMemoryFunctions(watchMalloc, watchCalloc, watchRealloc, realFree);
    watchingMalloc.store(true);
    Bitmap* bitmap = loadBitmapFromMemory(file.data(), file.size());
    watchingMalloc.store(false);
    SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, realFree);
    deleteBitmap(bitmap);
    return std::max(largestSdlRequest, largestMallocRequest.load());
}

} // namespace

TEST(Surfaces, NewSurfaceHoldsAnEmptyDefaultThatReadsBlack) {
    Surface* surface = createMemorySurface();
    Bitmap* empty = selectedBitmap(surface);
    BitmapRecord record;
    EXPECT_FALSE(getBitmapRecord(empty, &record));
    EXPECT_EQ(readPixel(surface, 0, 0), 0u);

    Canvas dst(false, 4, 4);
    fillRect(dst.surface, 0, 0, 4, 4, kSentinel);
    blit(dst.surface, 0, 0, 4, 4, surface, 0, 0);
    EXPECT_EQ(readPixel(dst.surface, 3, 3), 0u);

    Bitmap* bitmap = createCompatibleBitmap(2, 2);
    EXPECT_EQ(selectBitmap(surface, bitmap), empty);
    EXPECT_EQ(selectBitmap(surface, empty), bitmap);
    deleteBitmap(bitmap);
    deleteBitmap(empty); // a surface's own default goes only with the surface
    EXPECT_EQ(selectedBitmap(surface), empty);
    deleteSurface(surface);
}

TEST(Surfaces, BitmapIsHeldByOneSurfaceAndDeletingItLeavesTheDefault) {
    Canvas first(false, 3, 3);
    fillRect(first.surface, 0, 0, 3, 3, kSentinel);
    Surface* second = createMemorySurface();
    EXPECT_EQ(selectBitmap(second, first.bitmap), nullptr);
    Surface* third = createMemorySurface();
    EXPECT_EQ(selectBitmap(second, selectedBitmap(third)), nullptr);
    deleteSurface(third);
    EXPECT_EQ(readPixel(first.surface, 1, 1), kSentinel);

    Bitmap* extra = createDibSection(3, 3);
    Bitmap* empty = selectBitmap(second, extra);
    deleteBitmap(extra);
    EXPECT_EQ(selectedBitmap(second), empty);
    EXPECT_EQ(readPixel(second, 0, 0), 0u);
    blit(first.surface, 0, 0, 3, 3, second, 0, 0); // no picture: black, no crash
    EXPECT_EQ(readPixel(first.surface, 2, 2), 0u);
    deleteSurface(second);
}

TEST(Surfaces, MirrorSizedDibRecordAndZeroFill) {
    Bitmap* dib = createDibSection(800, 480);
    BitmapRecord record;
    ASSERT_TRUE(getBitmapRecord(dib, &record));
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.width, 800);
    EXPECT_EQ(record.height, 480);
    EXPECT_EQ(record.stride, 2400);
    EXPECT_EQ(record.planes, 1);
    EXPECT_EQ(record.bitsPerPixel, 24);
    ASSERT_NE(record.bits, nullptr);
    for (size_t i = 0; i < 2400u * 480u; ++i) ASSERT_EQ(record.bits[i], 0) << i;
    EXPECT_EQ(testsupport::bitmapRecord(dib).width, 800);
    EXPECT_EQ(testsupport::bitmapRecord(dib).height, 480);
    deleteBitmap(dib);

    Bitmap* compatible = createCompatibleBitmap(7, 3);
    ASSERT_TRUE(getBitmapRecord(compatible, &record));
    EXPECT_EQ(record.stride, 28);
    EXPECT_EQ(record.bitsPerPixel, 32);
    deleteBitmap(compatible);
    EXPECT_FALSE(getBitmapRecord(nullptr, &record));
}

TEST(Surfaces, SizesOutsideTheLimitAreRefused) {
    struct Case {
        int width, height;
        bool made;
    };
    const Case cases[] = {{0, 1, false},    {1, 0, false},   {-5, 5, false}, {8193, 1, false},
                          {1, 8193, false}, {8192, 1, true}, {1, 8192, true}};
    for (const Case& c : cases) {
        Bitmap* dib = createDibSection(c.width, c.height);
        Bitmap* compatible = createCompatibleBitmap(c.width, c.height);
        EXPECT_EQ(dib != nullptr, c.made) << c.width << "x" << c.height;
        EXPECT_EQ(compatible != nullptr, c.made) << c.width << "x" << c.height;
        deleteBitmap(dib);
        deleteBitmap(compatible);
    }
}

TEST(Surfaces, PixelLayoutOfBothKinds) {
    // Odd width: DIB rows are padded to 16 bytes, bottom row first, blue-green-red.
    Canvas dib(true, 5, 3);
    BitmapRecord record;
    ASSERT_TRUE(getBitmapRecord(dib.bitmap, &record));
    EXPECT_EQ(record.stride, 16);
    fillRect(dib.surface, 2, 0, 1, 1, 0x112233);
    const uint8_t* p = record.bits + (3 - 1 - 0) * 16 + 3 * 2;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    uint8_t* bottomLeft = record.bits;
    bottomLeft[0] = 0xAA;
    bottomLeft[1] = 0xBB;
    bottomLeft[2] = 0xCC;
    EXPECT_EQ(readPixel(dib.surface, 0, 2), 0xCCBBAAu);
    fillRect(dib.surface, 0, 0, 5, 3, 0xFFFFFF);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(record.bits[row * 16 + 15], 0) << "padding";

    // Compatible: top row first, XRGB.
    Canvas xrgb(false, 3, 2);
    ASSERT_TRUE(getBitmapRecord(xrgb.bitmap, &record));
    fillRect(xrgb.surface, 1, 1, 1, 1, 0x445566);
    const uint8_t* q = record.bits + 1 * record.stride + 4 * 1;
    EXPECT_EQ(q[0], 0x66);
    EXPECT_EQ(q[1], 0x55);
    EXPECT_EQ(q[2], 0x44);
}

TEST(Surfaces, BlitConvertsBetweenKindsAndClips) {
    struct Case {
        const char* what;
        int dx, dy, w, h, sx, sy;
    };
    const Case cases[] = {
        {"whole source", 0, 0, 5, 4, 0, 0},
        {"inner block", 1, 1, 3, 2, 1, 1},
        {"past the destination's right and bottom", 4, 3, 5, 4, 0, 0},
        {"negative destination origin", -2, -1, 5, 4, 0, 0},
        {"past the source's right and bottom", 0, 0, 6, 5, 2, 1},
        {"negative source origin", 1, 1, 4, 3, -2, -1},
        {"source entirely outside", 0, 0, 7, 6, -10, -10},
        {"zero width", 0, 0, 0, 4, 0, 0},
        {"negative height", 0, 0, 5, -3, 0, 0},
        {"huge size", 3, 2, INT_MAX, INT_MAX, 0, 0},
        {"origin at INT_MAX", INT_MAX, 0, 5, 4, 0, 0},
        {"origin at INT_MIN with a huge size", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0},
        {"source origin at the int limits", 0, 0, 5, 4, INT_MAX, INT_MIN},
        {"huge negative source, small destination", 2, 2, 3, 3, INT_MIN, INT_MIN},
    };
    constexpr int kSrcW = 5, kSrcH = 4, kDstW = 7, kDstH = 6;
    for (bool srcDib : {false, true})
        for (bool dstDib : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (srcDib ? " from 24" : " from 32") +
                             (dstDib ? " to 24" : " to 32"));
                Canvas src(srcDib, kSrcW, kSrcH);
                Canvas dst(dstDib, kDstW, kDstH);
                paintPattern(src.surface, kSrcW, kSrcH);
                fillRect(dst.surface, 0, 0, kDstW, kDstH, kSentinel);
                blit(dst.surface, c.dx, c.dy, c.w, c.h, src.surface, c.sx, c.sy);
                for (int y = 0; y < kDstH; ++y)
                    for (int x = 0; x < kDstW; ++x) {
                        const int64_t ox = int64_t{x} - c.dx, oy = int64_t{y} - c.dy;
                        const int64_t fx = ox + c.sx, fy = oy + c.sy;
                        uint32_t want = kSentinel;
                        if (ox >= 0 && oy >= 0 && ox < c.w && oy < c.h)
                            want = fx >= 0 && fy >= 0 && fx < kSrcW && fy < kSrcH
                                       ? patternAt(static_cast<int>(fx), static_cast<int>(fy))
                                       : 0;
                        ASSERT_EQ(readPixel(dst.surface, x, y), want) << x << "," << y;
                    }
            }
}

TEST(Surfaces, ConversionsKeepEveryPixelOfLongRows) {
    // Row copies work in groups of pixels; odd widths and offsets reach every tail.
    for (bool srcDib : {false, true})
        for (bool dstDib : {false, true})
            for (int width : {1, 3, 4, 9, 37}) {
                SCOPED_TRACE(std::to_string(width) + (srcDib ? " from 24" : " from 32") +
                             (dstDib ? " to 24" : " to 32"));
                Canvas src(srcDib, width + 1, 2);
                Canvas dst(dstDib, width + 2, 2);
                paintPattern(src.surface, width + 1, 2);
                fillRect(dst.surface, 0, 0, width + 2, 2, kSentinel);
                blit(dst.surface, 1, 0, width, 2, src.surface, 1, 0);
                for (int y = 0; y < 2; ++y) {
                    EXPECT_EQ(readPixel(dst.surface, 0, y), kSentinel);
                    EXPECT_EQ(readPixel(dst.surface, width + 1, y), kSentinel);
                    for (int x = 1; x <= width; ++x)
                        ASSERT_EQ(readPixel(dst.surface, x, y), patternAt(x, y)) << x << "," << y;
                }
            }
}

TEST(Surfaces, NullSurfacesAndSurfacesWithoutPictureAreSafe) {
    Canvas canvas(false, 4, 4);
    fillRect(canvas.surface, 0, 0, 4, 4, kSentinel);
    blit(nullptr, 0, 0, 4, 4, canvas.surface, 0, 0);
    blit(canvas.surface, 0, 0, 4, 4, nullptr, 0, 0);
    EXPECT_EQ(readPixel(canvas.surface, 2, 2), kSentinel);
    Surface* empty = createMemorySurface();
    blit(empty, 0, 0, 4, 4, canvas.surface, 0, 0);
    fillRect(empty, 0, 0, 4, 4, 0xFFFFFF);
    fillRect(nullptr, 0, 0, 4, 4, 0xFFFFFF);
    EXPECT_EQ(readPixel(nullptr, 0, 0), 0u);
    EXPECT_EQ(readPixel(canvas.surface, -1, 0), 0u);
    EXPECT_EQ(readPixel(canvas.surface, 4, 0), 0u);
    deleteSurface(empty);
    deleteSurface(nullptr);
    deleteBitmap(nullptr);
}

TEST(Surfaces, OverlappingBlitWithinOneSurfaceCopiesTheOriginal) {
    for (bool dib : {false, true}) {
        SCOPED_TRACE(dib ? "24-bit" : "32-bit");
        Canvas canvas(dib, 6, 5);
        paintPattern(canvas.surface, 6, 5);
        blit(canvas.surface, 1, 1, 5, 4, canvas.surface, 0, 0);
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 6; ++x)
                ASSERT_EQ(readPixel(canvas.surface, x, y), patternAt(x - 1, y - 1))
                    << x << "," << y;
        blit(canvas.surface, 0, 0, 5, 4, canvas.surface, 1, 1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(readPixel(canvas.surface, x, y), patternAt(x, y)) << x << "," << y;
    }
}

TEST(Surfaces, ResourceBitmapsLoadTopRowFirstAndCanBeHidden) {
    EXPECT_EQ(findResourceBitmap(-1), nullptr);
    const int id = 188;
    hideResourceForTests(id, true);
    EXPECT_EQ(findResourceBitmap(id), nullptr);
    hideResourceForTests(id, false);
    const ResourceBitmap* resource = findResourceBitmap(id);
    if (!resource) GTEST_SKIP() << "no artwork built into this program";
    EXPECT_EQ(loadEmbeddedBitmap(resource->width, resource->height, nullptr), nullptr);
    EXPECT_EQ(loadEmbeddedBitmap(0, resource->height, resource->pixels), nullptr);
    Canvas art(loadEmbeddedBitmap(resource->width, resource->height, resource->pixels));
    ASSERT_NE(art.bitmap, nullptr);
    ASSERT_EQ(testsupport::bitmapRecord(art.bitmap).width, resource->width);
    ASSERT_EQ(testsupport::bitmapRecord(art.bitmap).height, resource->height);
    const int points[][2] = {{0, 0},
                             {resource->width - 1, 0},
                             {0, resource->height - 1},
                             {resource->width / 2, resource->height / 3}};
    for (const auto& pt : points) {
        const uint8_t* p = resource->pixels + (pt[1] * resource->width + pt[0]) * 3;
        EXPECT_EQ(readPixel(art.surface, pt[0], pt[1]),
                  static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16));
    }
}

// A built-in picture is decoded on its first use, whichever reader that is, and its embedded
// pages are given back then: every way in sees the same pixels, before and after.
TEST(Surfaces, ResourcePicturesDecodeOnFirstUseAlikeThroughEveryReader) {
    const ResourceBitmap* resource = findResourceBitmap(kArtPhoto);
    if (!resource) GTEST_SKIP() << "no artwork built into this program";
    const int width = resource->width, height = resource->height;
    auto expected = [&](int x, int y) {
        const uint8_t* p = resource->pixels + (size_t(y) * width + x) * 3;
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
    };
    auto load = [&] { return loadEmbeddedBitmap(width, height, resource->pixels); };
    Canvas read(load()), blitted(load()), recorded(load()), drawnOn(load());
    ASSERT_NE(read.bitmap, nullptr);
    EXPECT_EQ(testsupport::bitmapRecord(blitted.bitmap).width, width);
    EXPECT_EQ(testsupport::bitmapRecord(blitted.bitmap).height, height);

    Canvas copy(false, width, height);
    blit(copy.surface, 0, 0, width, height, blitted.surface, 0, 0);
    BitmapRecord record{};
    ASSERT_TRUE(getBitmapRecord(recorded.bitmap, &record));
    ASSERT_EQ(record.bitsPerPixel, 32);
    fillRect(drawnOn.surface, 0, 0, 1, 1, 0x123456); // the rest of the picture is kept
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 5) {
            const uint32_t want = expected(x, y);
            uint32_t fromRecord = 0;
            std::memcpy(&fromRecord, record.bits + size_t(y) * record.stride + x * 4, 4);
            ASSERT_EQ(readPixel(read.surface, x, y), want) << x << "," << y;
            ASSERT_EQ(readPixel(copy.surface, x, y), want) << x << "," << y;
            ASSERT_EQ(fromRecord & 0xFFFFFF, want) << x << "," << y;
            if (x || y) {
                ASSERT_EQ(readPixel(drawnOn.surface, x, y), want) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(readPixel(drawnOn.surface, 0, 0), 0x123456u);
}

// A blit reads a built-in picture in place and gives its pages back as it goes: copies in
// parts, past its edges and again after the pages went back all see the picture's pixels, and
// what it gives back is only ever the picture's own pages.
TEST(Surfaces, ResourcePictureBlitsReadInPlaceAndAgainAfterItsPagesWentBack) {
    const ResourceBitmap* resource = findResourceBitmap(kArtPanel);
    if (!resource) GTEST_SKIP() << "no artwork built into this program";
    const int width = resource->width, height = resource->height;
    auto expected = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0u;
        const uint8_t* p = resource->pixels + (size_t(y) * width + x) * 3;
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
    };
    Canvas art(loadEmbeddedBitmap(width, height, resource->pixels));
    ASSERT_NE(art.bitmap, nullptr);
    struct Copy {
        int dx, dy, w, h, sx, sy;
    };
    // Whole, a band across the middle, a corner that runs off the picture, one from before its
    // top left, and the whole picture again.
    const Copy copies[] = {{0, 0, width, height, 0, 0},
                           {10, 5, width / 2, 70, 33, height / 3},
                           {0, 0, 90, 90, width - 40, height - 30},
                           {0, 0, 60, 60, -20, -10},
                           {0, 0, width, height, 0, 0}};
    for (const Copy& c : copies) {
        SCOPED_TRACE(std::to_string(c.sx) + "," + std::to_string(c.sy));
        for (bool dib : {false, true}) {
            Canvas to(dib, width, height);
            fillRect(to.surface, 0, 0, width, height, 0xABCDEF);
            blit(to.surface, c.dx, c.dy, c.w, c.h, art.surface, c.sx, c.sy);
            for (int y = 0; y < height; y += 3) {
                for (int x = 0; x < width; x += 7) {
                    const bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
                    const uint32_t want =
                        inside ? expected(x - c.dx + c.sx, y - c.dy + c.sy) : 0xABCDEFu;
                    ASSERT_EQ(readPixel(to.surface, x, y), want) << x << "," << y << " dib " << dib;
                }
            }
        }
    }
    // The copies left the picture as it was built: a read of any kind still has every pixel.
    for (int y = 0; y < height; y += 11)
        for (int x = 0; x < width; x += 13)
            ASSERT_EQ(readPixel(art.surface, x, y), expected(x, y)) << x << "," << y;
}

TEST(Surfaces, BmpFilesOfTwentyFourBitsLoadFromFileAndMemory) {
    const std::string dir = testsupport::makeTempDir("surfaces");
    for (auto [width, height] : {std::pair{10, 10}, std::pair{7, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string path = saveRgbBmp(dir, width, height);
        Canvas fromFile(loadBitmapFile(path));
        ASSERT_NE(fromFile.bitmap, nullptr);
        EXPECT_EQ(testsupport::bitmapRecord(fromFile.bitmap).width, width);
        EXPECT_EQ(testsupport::bitmapRecord(fromFile.bitmap).height, height);
        expectPattern(fromFile.surface, width, height);

        const std::vector<uint8_t> bytes = readAll(path);
        Canvas fromMemory(loadBitmapFromMemory(bytes.data(), bytes.size()));
        ASSERT_NE(fromMemory.bitmap, nullptr);
        expectPattern(fromMemory.surface, width, height);
    }
}

TEST(Surfaces, BmpFileWithPaletteLoads) {
    const std::string dir = testsupport::makeTempDir("surfaces");
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 7, 5, 8, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(picture, nullptr);
    const SDL_Color colours[3] = {
        {0x10, 0x20, 0x30, 255}, {0xF0, 0x80, 0x00, 255}, {0x00, 0x00, 0xFF, 255}};
    SDL_SetPaletteColors(picture->format->palette, colours, 0, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            static_cast<uint8_t*>(picture->pixels)[y * picture->pitch + x] = (x + 2 * y) % 3;
    const std::string path = dir + "/palette.bmp";
    ASSERT_EQ(SDL_SaveBMP(picture, path.c_str()), 0) << SDL_GetError();
    SDL_FreeSurface(picture);

    Canvas loaded(loadBitmapFile(path));
    ASSERT_NE(loaded.bitmap, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const SDL_Color& c = colours[(x + 2 * y) % 3];
            EXPECT_EQ(readPixel(loaded.surface, x, y),
                      static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b))
                << x << "," << y;
        }
}

TEST(Surfaces, SideLimitIsCheckedBeforeDecoding) {
    const std::string dir = testsupport::makeTempDir("surfaces");
    Canvas widest(loadBitmapFile(saveRgbBmp(dir, kMaxWallpaperSide, 1)));
    EXPECT_NE(widest.bitmap, nullptr);
    EXPECT_EQ(loadBitmapFile(saveRgbBmp(dir, kMaxWallpaperSide + 1, 1)), nullptr);
    EXPECT_EQ(loadBitmapFile(saveRgbBmp(dir, 1, kMaxWallpaperSide + 1)), nullptr);
}

TEST(Surfaces, DamagedOrHostileBmpIsRefused) {
    const std::string dir = testsupport::makeTempDir("surfaces");
    const std::vector<uint8_t> good = readAll(saveRgbBmp(dir, 10, 10));
    ASSERT_GT(good.size(), 100u);

    for (size_t cut :
         {size_t{1}, size_t{10}, size_t{20}, size_t{30}, size_t{60}, good.size() - 1}) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_EQ(loadBitmapFromMemory(truncated.data(), truncated.size()), nullptr) << cut;
        const std::string path = dir + "/cut" + std::to_string(cut) + ".bmp";
        writeAll(path, truncated);
        EXPECT_EQ(loadBitmapFile(path), nullptr) << cut;
    }

    struct Case {
        const char* what;
        int32_t width, height;
    };
    // Each would make SDL allocate for the claimed size before finding the data missing.
    const Case cases[] = {{"100000 x 100000", 100000, 100000},
                          {"width over the limit", 8193, 10},
                          {"zero width", 0, 10},
                          {"zero height", 10, 0},
                          {"negative width", -10, 10},
                          {"height INT_MIN", 10, INT_MIN},
                          {"top-down over the limit", 10, -8193}};
    for (const Case& c : cases) {
        std::vector<uint8_t> forged = good;
        std::memcpy(&forged[18], &c.width, 4);
        std::memcpy(&forged[22], &c.height, 4);
        EXPECT_EQ(loadBitmapFromMemory(forged.data(), forged.size()), nullptr) << c.what;
    }
    std::vector<uint8_t> huge = good;
    const int32_t side = 100000;
    std::memcpy(&huge[18], &side, 4);
    std::memcpy(&huge[22], &side, 4);
    EXPECT_GT(largestRequestWhileLoading(good), 0u) << "the watch sees a real load";
    EXPECT_LT(largestRequestWhileLoading(huge), 1u << 20);

    // An old-style 12-byte header keeps 16-bit sizes.
    std::vector<uint8_t> core(good.begin(), good.begin() + 26);
    core[14] = 12;
    core[18] = 0xFF;
    core[19] = 0xFF;
    EXPECT_EQ(loadBitmapFromMemory(core.data(), core.size()), nullptr);

    const uint8_t garbage[] = "not a bitmap at all, just some text";
    EXPECT_EQ(loadBitmapFromMemory(garbage, sizeof garbage), nullptr);
    EXPECT_EQ(loadBitmapFromMemory(nullptr, 0), nullptr);
    EXPECT_EQ(loadBitmapFile(dir + "/missing.bmp"), nullptr);
    EXPECT_EQ(loadBitmapFile(dir), nullptr);
}

namespace {

// A file header and a 40-byte info header claiming width x height at the given depth, then the
// palette and body given.
std::vector<uint8_t> forgedBmp(int32_t width, int32_t height, uint16_t bitsPerPixel,
                               uint32_t compression, size_t paletteEntries,
                               const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(54 + paletteEntries * 4, 0);
    const auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(10, static_cast<uint32_t>(bytes.size()));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = static_cast<uint8_t>(bitsPerPixel);
    put32(30, compression);
    put32(46, static_cast<uint32_t>(paletteEntries));
    bytes.insert(bytes.end(), body.begin(), body.end());
    put32(2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

} // namespace

// A few bytes may claim a picture of hundreds of megabytes once decoded: refused from the header.
TEST(Surfaces, TinyFilesClaimingHugePicturesAreRefusedBeforeDecoding) {
    // Run-length coded 8 bits with a full palette and nothing but the end-of-picture code.
    const std::vector<uint8_t> end = {0, 1};
    const std::vector<uint8_t> rle = forgedBmp(8192, 8192, 8, 1, 256, end);
    EXPECT_EQ(rle.size(), 1080u);
    const std::vector<uint8_t> deep = forgedBmp(8192, 8192, 32, 0, 0, {});
    EXPECT_EQ(deep.size(), 54u);
    for (const auto& file : {rle, deep}) {
        EXPECT_EQ(loadBitmapFromMemory(file.data(), file.size()), nullptr);
        EXPECT_LT(largestRequestWhileLoading(file), 1u << 20);
    }
    // Within the limit the same run-length picture decodes.
    const std::vector<uint8_t> small = forgedBmp(1024, 1024, 8, 1, 256, end);
    Canvas decoded(loadBitmapFromMemory(small.data(), small.size()));
    EXPECT_NE(decoded.bitmap, nullptr);
}

namespace {

// A file of the given form, its palette and pixels (padding too) drawn from the seed; bit fields
// go between a 40-byte header and the palette. A 12-byte header keeps 3-byte palette entries.
std::vector<uint8_t> randomBmp(uint32_t infoSize, int32_t width, int32_t height,
                               uint16_t bitsPerPixel, uint32_t compression, size_t paletteEntries,
                               const std::vector<uint32_t>& fields, uint32_t seed) {
    std::minstd_rand random(seed);
    std::vector<uint8_t> file(14 + infoSize, 0);
    const auto put = [&](size_t at, uint32_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) file[at + i] = uint8_t(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(14, infoSize, 4);
    const bool core = infoSize == 12;
    put(18, uint32_t(width), core ? 2 : 4);
    put(core ? 20 : 22, uint32_t(height), core ? 2 : 4);
    put(core ? 22 : 26, 1, 2);
    put(core ? 24 : 28, bitsPerPixel, 2);
    if (!core) put(30, compression, 4);
    for (uint32_t field : fields)
        for (int shift = 0; shift < 32; shift += 8) file.push_back(uint8_t(field >> shift));
    for (size_t i = 0; i < paletteEntries * (core ? 3 : 4); ++i) file.push_back(uint8_t(random()));
    const uint32_t pixelsAt = static_cast<uint32_t>(file.size());
    const size_t stride = (size_t(width) * bitsPerPixel + 31) / 32 * 4;
    for (size_t i = 0; i < stride * size_t(std::abs(height)); ++i)
        file.push_back(uint8_t(random()));
    put(2, static_cast<uint32_t>(file.size()), 4);
    put(10, pixelsAt, 4);
    return file;
}

} // namespace

// The surfaces' own reader gives every pixel as SDL's reader did, for each form it takes.
TEST(Surfaces, BmpFormsReadAsTheDisplayLibraryReadsThem) {
    struct Form {
        const char* what;
        uint32_t infoSize;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
        size_t palette;
        std::vector<uint32_t> fields;
    };
    const Form forms[] = {
        {"1 bit", 40, 13, 5, 1, 0, 2, {}},
        {"4 bits", 40, 7, 3, 4, 0, 16, {}},
        {"8 bits", 40, 9, 4, 8, 0, 256, {}},
        {"8 bits, 12-byte header", 12, 9, 4, 8, 0, 256, {}},
        {"8 bits, V5 header", 124, 9, 4, 8, 0, 256, {}},
        {"16 bits, 5-5-5", 40, 5, 3, 16, 0, 0, {}},
        {"16 bits, 5-6-5 fields", 40, 6, 3, 16, 3, 0, {0xF800, 0x07E0, 0x001F}},
        {"24 bits", 40, 7, 3, 24, 0, 0, {}},
        {"24 bits, top row first", 40, 7, -3, 24, 0, 0, {}},
        {"24 bits, V4 header", 108, 7, 3, 24, 0, 0, {}},
        {"24 bits, V5 header", 124, 7, 3, 24, 0, 0, {}},
        {"32 bits", 40, 5, 2, 32, 0, 0, {}},
        {"32 bits, V5 header", 124, 5, 2, 32, 0, 0, {}},
        {"32 bits, fields", 40, 5, 2, 32, 3, 0, {0xFF0000, 0x00FF00, 0x0000FF}},
    };
    uint32_t seed = 1;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        std::vector<uint8_t> file = randomBmp(form.infoSize, form.width, form.height, form.bits,
                                              form.compression, form.palette, form.fields, seed++);
        Canvas ours(loadBitmapFromMemory(file.data(), file.size()));
        ASSERT_NE(ours.bitmap, nullptr);
        std::vector<uint8_t> xrgb;
        int width = 0, height = 0;
        std::FILE* stream = ::fmemopen(file.data(), file.size(), "rb");
        ASSERT_TRUE(
            sdlDecodeBmp(stream, kMaxWallpaperSide, kMaxWallpaperSide, &xrgb, &width, &height))
            << SDL_GetError();
        std::fclose(stream);
        ASSERT_EQ(testsupport::bitmapRecord(ours.bitmap).width, width);
        ASSERT_EQ(testsupport::bitmapRecord(ours.bitmap).height, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t pixel = 0;
                std::memcpy(&pixel, &xrgb[(size_t(y) * width + x) * 4], 4);
                ASSERT_EQ(readPixel(ours.surface, x, y), pixel & 0xFFFFFF) << x << "," << y;
            }
    }
}

TEST(Surfaces, OnlyTheKeptCornerOfALargePictureIsHeld) {
    const std::string dir = testsupport::makeTempDir("surfaces");
    const std::string path = saveRgbBmp(dir, 1000, 600);
    Canvas corner(loadBitmapFile(path, 800, 480));
    ASSERT_NE(corner.bitmap, nullptr);
    EXPECT_EQ(testsupport::bitmapRecord(corner.bitmap).width, 800);
    EXPECT_EQ(testsupport::bitmapRecord(corner.bitmap).height, 480);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{799, 0}, std::pair{0, 479}, std::pair{799, 479}})
        EXPECT_EQ(readPixel(corner.surface, x, y), patternAt(x, y)) << x << "," << y;
    // A smaller picture keeps its own size.
    Canvas whole(loadBitmapFile(saveRgbBmp(dir, 7, 3), 800, 480));
    EXPECT_EQ(testsupport::bitmapRecord(whole.bitmap).width, 7);
    EXPECT_EQ(testsupport::bitmapRecord(whole.bitmap).height, 3);
}

namespace {

int presents = 0;
uint32_t presentedCorner = 0;

const DisplayBackend kRecordingDisplay = [] {
    DisplayBackend backend{};
    backend.name = "surfaces-recording";
    backend.init = [](const DisplayOptions&, std::string*) { return true; };
    backend.present = [](Window*, const uint32_t* pixels, int, int, int, const PixelRect*, size_t) {
        ++presents;
        presentedCorner = pixels[0];
    };
    return backend;
}();

} // namespace

TEST(Surfaces, WindowSurfaceDrawsIntoTheFramebufferAndReleasePresents) {
    testsupport::freshState();
    presents = 0;
    shutdownDisplay();
    registerDisplayBackend(&kRecordingDisplay);
    std::string error;
    ASSERT_TRUE(selectDisplay("surfaces-recording", DisplayOptions{}, &error)) << error;
    ASSERT_TRUE(registerWindowClass("Frame", defaultWindowProc));
    Window* window = createWindow("Frame", "Frame", WindowStyle::bordered, 0, 0, 16, 8);
    Window* popup = createWindow("Frame", "Hidden", WindowStyle::popup, 0, 0, 16, 8);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(getWindowSurface(popup), nullptr);
    EXPECT_EQ(getWindowSurface(nullptr), nullptr);

    Surface* surface = getWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    Canvas dib(true, 4, 4);
    fillRect(dib.surface, 0, 0, 4, 4, 0x123456);
    blit(surface, 14, 6, 4, 4, dib.surface, 0, 0); // clipped at the frame's corner
    fillRect(surface, 0, 0, 1, 1, 0xABCDEF);
    releaseWindowSurface(window, surface);
    EXPECT_EQ(presents, 1);
    EXPECT_EQ(presentedCorner, 0xABCDEFu);

    int width = 0, height = 0;
    const uint32_t* pixels = windowPixels(window, &width, &height);
    ASSERT_EQ(width, 16);
    EXPECT_EQ(pixels[7 * 16 + 15], 0x123456u);
    EXPECT_EQ(pixels[5 * 16 + 15], 0u);
    destroyWindow(popup);
    destroyWindow(window);
    shutdownDisplay();
    testsupport::freshState();
}
