#include "panel/mirror.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/state.h"

// The output is that of the plain per-pixel walk (lit: the colour, else the background pixel at
// the same place), made in one pass at about the cost of copying the bytes: each vector of pixels
// takes its mask straight from the LCD dots it shows, each dot spread over the bytes of its
// pixels, and out = colour ^ ((colour ^ bg) & keep). The vectors are 32 bytes where the CPU has
// AVX2 (a plain copy of the bytes uses them there too), else 16.
namespace {

// A large mirror row shows LCD columns 0 to 339 on destination pixels 0 to 679, and LCD row r on
// rows 2r + 3 and 2r + 4; a small mirror shows LCD row r on row r - kSmallMirrorRowOffset.
constexpr int kLargeLitPixels = 2 * kLcdWidth;
constexpr int kLargeRowOffset = 3;
constexpr int kPixelBytes = 4;
// The masks below are built from dots loaded as integers, low address in the low byte.
static_assert(std::endian::native == std::endian::little);

enum class Layout { small, solid, dots };

constexpr int pixelsPerDot(Layout layout) {
    return layout == Layout::small ? 1 : 2;
}

template <int W>
struct Vec {
    typedef uint8_t Bytes __attribute__((vector_size(W)));
    typedef uint16_t Words __attribute__((vector_size(W)));
    typedef uint32_t Quads __attribute__((vector_size(W)));
    typedef uint64_t Octs __attribute__((vector_size(W)));
    static constexpr int kPixels = W / kPixelBytes;
};

using V16 = Vec<16>;
using V32 = Vec<32>;

// 0xFF in the bytes of the pixels that keep the background: a vector of pixels (on the large
// mirror from an even x) whose dots start at `dots`. Each dot is spread by self-interleaves of the
// low half, one instruction each on 16-byte vectors.
template <Layout L>
[[gnu::always_inline]] inline V16::Bytes keepMask16(const uint8_t* dots) {
    constexpr int kDots = V16::kPixels / pixelsPerDot(L);
    uint32_t shown = 0;
    std::memcpy(&shown, dots, kDots);
    auto v = (V16::Bytes)((V16::Bytes)V16::Quads{shown, 0, 0, 0} == 0);
    v = __builtin_shufflevector(v, v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    auto w = (V16::Words)v;
    v = (V16::Bytes)__builtin_shufflevector(w, w, 0, 8, 1, 9, 2, 10, 3, 11);
    if constexpr (L == Layout::small) return v;
    auto q = (V16::Quads)v;
    return (V16::Bytes)__builtin_shufflevector(q, q, 0, 4, 1, 5);
}

// The same on 32-byte vectors: the dots copied into both 16-byte halves, each half spreading its
// own.
// Written through a pointer, as a 32-byte vector is passed in memory where AVX is not enabled.
template <Layout L>
[[gnu::always_inline]] inline void keepMask32(const uint8_t* dots, V32::Bytes* keep) {
    constexpr int kDots = V32::kPixels / pixelsPerDot(L);
    uint64_t shown = 0;
    std::memcpy(&shown, dots, kDots);
    auto v = (V32::Bytes)((V32::Bytes)(V32::Octs{} + shown) == 0);
    if constexpr (L == Layout::small)
        *keep = __builtin_shufflevector(v, v, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 20,
                                        20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23);
    else
        *keep = __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 18,
                                        18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19);
}

// Pixels [x0, x1) of rows [y, y + Rows) of the area, which show the same dots: those from litEnd
// on are never lit. `dots` is the LCD row shown, or null when none of its dots is lit.
template <Layout L, int W, int Rows>
[[gnu::always_inline]] inline void drawRows(const MirrorArea& a, int y, const uint8_t* dots,
                                            int litEnd, uint32_t colour) {
    using V = Vec<W>;
    constexpr int per = pixelsPerDot(L);
    uint8_t* out[Rows];
    const uint8_t* bg[Rows];
    for (int k = 0; k < Rows; ++k) {
        out[k] = a.out + (y + k - a.y0) * a.outStep;
        bg[k] = a.background + (y + k - a.y0) * a.backgroundStep;
    }
    // Copies, as the stores below could alias the area for all the compiler knows.
    const int x0 = a.x0, x1 = a.x1;
    auto byteOf = [x0](int x) { return static_cast<size_t>(x - x0) * kPixelBytes; };
    // An unlit row is the background alone, and has no dots to point into.
    if (!dots) {
        for (int k = 0; k < Rows; ++k) std::memcpy(out[k], bg[k], byteOf(x1));
        return;
    }
    const int end = std::clamp(litEnd, x0, x1);
    auto onePixel = [&](int x) {
        const bool lit = dots[x / per] && (L != Layout::dots || x % 2 == 0);
        for (int k = 0; k < Rows; ++k)
            std::memcpy(out[k] + byteOf(x),
                        lit ? reinterpret_cast<const uint8_t*>(&colour) : bg[k] + byteOf(x),
                        kPixelBytes);
    };
    const auto colours = (typename V::Bytes)(typename V::Quads{} + colour);
    int x = x0;
    for (; x < end && x % per; ++x) onePixel(x);
    const uint8_t* shown = dots + x / per;
    for (size_t at = byteOf(x); x + V::kPixels <= end;
         x += V::kPixels, shown += V::kPixels / per, at += W) {
        typename V::Bytes keep;
        if constexpr (W == 16)
            keep = keepMask16<L>(shown);
        else
            keepMask32<L>(shown, &keep);
        // Dot style lights even pixels only; the vector starts at one.
        if constexpr (L == Layout::dots)
            keep |= (typename V::Bytes)(typename V::Octs{} + 0xFFFFFFFF00000000ull);
        for (int k = 0; k < Rows; ++k) {
            typename V::Bytes b;
            std::memcpy(&b, bg[k] + at, W);
            const typename V::Bytes r = colours ^ ((colours ^ b) & keep);
            std::memcpy(out[k] + at, &r, W);
        }
    }
    for (; x < end; ++x) onePixel(x);
    for (int k = 0; k < Rows; ++k)
        std::memcpy(out[k] + byteOf(end), bg[k] + byteOf(end), byteOf(x1) - byteOf(end));
}

// The LCD row, or null when none of its dots is lit: such a row is a plain copy.
template <int W>
[[gnu::always_inline]] inline const uint8_t* litRow(const uint8_t* image, int r) {
    const uint8_t* row = image + r * kLcdWidth;
    typename Vec<W>::Octs any = {};
    int i = 0;
    for (; i + W <= kLcdWidth; i += W) {
        typename Vec<W>::Octs v;
        std::memcpy(&v, row + i, W);
        any |= v;
    }
    static_assert(kLcdWidth % 4 == 0);
    uint64_t rest = 0;
    for (; i < kLcdWidth; i += 4) {
        uint32_t four;
        std::memcpy(&four, row + i, sizeof four);
        rest |= four;
    }
    for (int k = 0; k < W / 8; ++k) rest |= any[k];
    return rest ? row : nullptr;
}

template <int W>
[[gnu::always_inline]] inline void renderLargeRows(const MirrorArea& a, bool solid,
                                                   uint32_t colour) {
    for (int y = std::max(a.y0, kLargeMirrorFirstRow); y < a.y1;) {
        const int r = (y - kLargeRowOffset) / 2;
        const uint8_t* dots = r < kLcdHeight ? litRow<W>(appState.mirror.image, r) : nullptr;
        // Both rows of the LCD row at once where the area has both: they share their masks.
        const bool pair = (y - kLargeRowOffset) % 2 == 0 && y + 1 < a.y1;
        if (solid && pair) {
            drawRows<Layout::solid, W, 2>(a, y, dots, kLargeLitPixels, colour);
        } else if (solid) {
            drawRows<Layout::solid, W, 1>(a, y, dots, kLargeLitPixels, colour);
        } else {
            const bool dotRow = (a.height - 1 - y) % 2 == 0; // counted from the bottom row
            drawRows<Layout::dots, W, 1>(a, y, dotRow ? dots : nullptr, kLargeLitPixels, colour);
        }
        y += solid && pair ? 2 : 1;
    }
}

template <int W>
[[gnu::always_inline]] inline void renderSmallRows(const MirrorArea& a, uint32_t colour) {
    const int litEnd = std::min(kLcdWidth, a.width / 2);
    const int rows = std::min(kLcdHeight, a.height / 2);
    for (int y = a.y0; y < a.y1; ++y) {
        const int r = y + kSmallMirrorRowOffset;
        drawRows<Layout::small, W, 1>(
            a, y, r < rows ? litRow<W>(appState.mirror.image, r) : nullptr, litEnd, colour);
    }
}

void renderLarge16(const MirrorArea& a, bool solid, uint32_t colour) {
    renderLargeRows<16>(a, solid, colour);
}

void renderSmall16(const MirrorArea& a, uint32_t colour) {
    renderSmallRows<16>(a, colour);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void renderLarge32(const MirrorArea& a, bool solid, uint32_t colour) {
    renderLargeRows<32>(a, solid, colour);
}

[[gnu::target("avx2")]] void renderSmall32(const MirrorArea& a, uint32_t colour) {
    renderSmallRows<32>(a, colour);
}

// Where the CPU has AVX2, unless a test asks for the 16-byte path.
bool wideVectors() {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2 && appState.mirror.vectorBytes != 16;
}
#endif

// The four bytes of a lit pixel: blue, green, red, 0.
uint32_t litPixel(const MirrorColour& colour) {
    const uint8_t bytes[kPixelBytes] = {colour.blue, colour.green, colour.red, 0};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
}

} // namespace

void renderLargeMirror(const MirrorArea& area, bool solid) {
    assertUiThread();
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    const uint32_t colour = litPixel(kMirrorColours[0]);
#if defined(__x86_64__)
    if (wideVectors()) return renderLarge32(area, solid, colour);
#endif
    renderLarge16(area, solid, colour);
}

void renderSmallMirror(const MirrorArea& area, int32_t colourMode) {
    assertUiThread();
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    const uint32_t colour =
        litPixel(kMirrorColours[colourMode >= 0 && colourMode < 5 ? colourMode : 0]);
#if defined(__x86_64__)
    if (wideVectors()) return renderSmall32(area, colour);
#endif
    renderSmall16(area, colour);
}

uint64_t takeMirrorImage() {
    return appState.shared.panelImage.snapshot(appState.mirror.image);
}

uint64_t takeMirrorImage(uint64_t since, LcdImage::Bands* changed) {
    return appState.shared.panelImage.snapshot(appState.mirror.image, since, changed);
}

MirrorArea mirrorRowsShowing(const MirrorArea& area, bool large, int first, int end) {
    const int from = large ? 2 * first + kLargeRowOffset : first - kSmallMirrorRowOffset;
    const int to = large ? 2 * end + kLargeRowOffset : end - kSmallMirrorRowOffset;
    MirrorArea rows = area;
    rows.y0 = std::clamp(from, area.y0, area.y1);
    rows.y1 = std::clamp(to, rows.y0, area.y1);
    rows.background += (rows.y0 - area.y0) * area.backgroundStep;
    rows.out += (rows.y0 - area.y0) * area.outStep;
    return rows;
}
