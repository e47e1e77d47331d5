#include "panel/mirror.h"

#include <algorithm>
#include <cstring>

#include "core/bits.h"
#include "core/state.h"

// The output is that of the plain per-pixel walk (lit: the colour, else the background pixel at
// the same place), made in one pass at about the cost of writing the bytes: each row of eight
// LCD dots packs into a byte that picks the destination bytes to light from a table, and every
// destination byte is out = bg ^ ((bg ^ colour) & mask), sixteen at a time.
namespace {

constexpr int kGroupDots = 8;
constexpr int kGroupsPerRow = (kLcdWidth + kGroupDots - 1) / kGroupDots;
constexpr int kMaxPixelBytes = 4;
// A large mirror row shows LCD columns 0 to 339 on destination pixels 0 to 679, and LCD row r on
// rows 2r + 3 and 2r + 4; a small mirror shows LCD row r on row r - kSmallMirrorRowOffset.
constexpr int kLargeLitPixels = 2 * kLcdWidth;
constexpr int kLargeRowOffset = 3;

// Padded: a row is packed eight bytes at a time, past its end on the last row.
uint8_t gImage[kLcdWidth * kLcdHeight + kGroupDots];

enum class Layout { small, solid, dots };

constexpr int groupPixels(Layout layout) {
    return layout == Layout::small ? kGroupDots : 2 * kGroupDots;
}

// For each packed byte of eight dots, the destination bytes that take the lit colour.
template <Layout L, int Bpp>
struct MaskTable {
    static constexpr int kBytes = groupPixels(L) * Bpp;
    uint8_t masks[256][kBytes];
};

template <Layout L, int Bpp>
constexpr MaskTable<L, Bpp> makeMasks() {
    MaskTable<L, Bpp> table{};
    const int step = L == Layout::small ? 1 : 2;
    const int litPixels = L == Layout::solid ? 2 : 1;
    for (int lit = 0; lit < 256; ++lit)
        for (int dot = 0; dot < kGroupDots; ++dot)
            if (lit >> dot & 1)
                for (int b = 0; b < litPixels * Bpp; ++b)
                    table.masks[lit][dot * step * Bpp + b] = 0xFF;
    return table;
}

template <Layout L, int Bpp>
constexpr MaskTable<L, Bpp> kMasks = makeMasks<L, Bpp>();

// Bit i of byte g: LCD dot 8g + i of the row is lit. Dots from `dots` on count as unlit.
void packRow(const uint8_t* row, int dots, uint8_t* packed) {
    for (int g = 0; g < kGroupsPerRow; ++g) {
        uint64_t v;
        std::memcpy(&v, row + g * kGroupDots, sizeof v);
        const int left = std::clamp(dots - g * kGroupDots, 0, kGroupDots);
        packed[g] = nonzeroByteBits(v) & static_cast<uint8_t>((1u << left) - 1);
    }
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void blendRow(uint8_t* out, const uint8_t* bg, const uint8_t* mask,
                                            const uint8_t* colour, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes16 b, m, c;
        std::memcpy(&b, bg + i, 16);
        std::memcpy(&m, mask + i, 16);
        std::memcpy(&c, colour + i, 16);
        const Bytes16 r = b ^ ((b ^ c) & m);
        std::memcpy(out + i, &r, 16);
    }
    for (; i < n; ++i) out[i] = bg[i] ^ ((bg[i] ^ colour[i]) & mask[i]);
}

constexpr int kMaxGroupBytes = 2 * kGroupDots * kMaxPixelBytes;

// The lit colour repeated over one group of pixels.
struct ColourRow {
    uint8_t bytes[kMaxGroupBytes];
    ColourRow(const MirrorColour& colour, int bpp) {
        std::memset(bytes, 0, sizeof bytes);
        for (int i = 0; i + bpp <= kMaxGroupBytes; i += bpp) {
            bytes[i] = colour.blue;
            bytes[i + 1] = colour.green;
            bytes[i + 2] = colour.red;
        }
    }
};

// One destination row: pixels [x0, litEnd) blended under the packed dots, each whole group of
// pixels straight from its mask in the table, the rest copied from the background.
template <Layout L, int Bpp>
void drawRow(const MirrorArea& a, int y, const uint8_t* packed, bool anyLit, int litEnd,
             const ColourRow& colour) {
    constexpr int per = groupPixels(L);
    const uint8_t* bg = a.background + (y - a.y0) * a.backgroundStep;
    uint8_t* out = a.out + (y - a.y0) * a.outStep;
    const int blendEnd = anyLit ? std::clamp(litEnd, a.x0, a.x1) : a.x0;
    // Pixels [x, end) of one group.
    auto blendPart = [&](int x, int end) {
        const int g = x / per;
        const size_t at = static_cast<size_t>(x - a.x0) * Bpp;
        blendRow(out + at, bg + at, kMasks<L, Bpp>.masks[packed[g]] + (x - g * per) * Bpp,
                 colour.bytes, static_cast<size_t>(end - x) * Bpp);
    };
    const int firstWhole = (a.x0 + per - 1) / per, endWhole = blendEnd / per;
    if (firstWhole >= endWhole) {
        for (int x = a.x0; x < blendEnd; x = std::min((x / per + 1) * per, blendEnd))
            blendPart(x, std::min((x / per + 1) * per, blendEnd));
    } else {
        if (a.x0 < firstWhole * per) blendPart(a.x0, firstWhole * per);
        for (int g = firstWhole; g < endWhole; ++g) {
            const size_t at = static_cast<size_t>(g * per - a.x0) * Bpp;
            blendRow(out + at, bg + at, kMasks<L, Bpp>.masks[packed[g]], colour.bytes,
                     MaskTable<L, Bpp>::kBytes);
        }
        if (endWhole * per < blendEnd) blendPart(endWhole * per, blendEnd);
    }
    const size_t done = static_cast<size_t>(blendEnd - a.x0) * Bpp;
    std::memcpy(out + done, bg + done, static_cast<size_t>(a.x1 - blendEnd) * Bpp);
}

template <int Bpp>
void renderLarge(const MirrorArea& a, bool solid) {
    const ColourRow colour(kMirrorColours[0], Bpp);
    uint8_t packed[kGroupsPerRow];
    int packedRow = -1;
    bool anyLit = false;
    for (int y = a.y0; y < a.y1; ++y) {
        const int r = (y - kLargeRowOffset) / 2;
        const bool dotRow = (a.height - 1 - y) % 2 == 0;
        const bool litRow = r < kLcdHeight && (solid || dotRow);
        if (litRow && r != packedRow) {
            packRow(gImage + r * kLcdWidth, kLcdWidth, packed);
            anyLit = std::any_of(packed, packed + kGroupsPerRow, [](uint8_t b) { return b; });
            packedRow = r;
        }
        if (solid)
            drawRow<Layout::solid, Bpp>(a, y, packed, litRow && anyLit, kLargeLitPixels, colour);
        else
            drawRow<Layout::dots, Bpp>(a, y, packed, litRow && anyLit, kLargeLitPixels, colour);
    }
}

template <int Bpp>
void renderSmall(const MirrorArea& a, int32_t colourMode) {
    const ColourRow colour(kMirrorColours[colourMode >= 0 && colourMode < 5 ? colourMode : 0], Bpp);
    const int dots = std::min(kLcdWidth, a.width / 2);
    const int rows = std::min(kLcdHeight, a.height / 2);
    uint8_t packed[kGroupsPerRow];
    for (int y = a.y0; y < a.y1; ++y) {
        const int r = y + kSmallMirrorRowOffset;
        bool anyLit = false;
        if (r < rows) {
            packRow(gImage + r * kLcdWidth, dots, packed);
            anyLit = std::any_of(packed, packed + kGroupsPerRow, [](uint8_t b) { return b; });
        }
        drawRow<Layout::small, Bpp>(a, y, packed, anyLit, dots, colour);
    }
}

bool surfacesPass(const platform::BitmapRecord& src, const platform::BitmapRecord& dst) {
    return src.bitsPerPixel == dst.bitsPerPixel && src.width == dst.width &&
           src.height == dst.height && dst.bitsPerPixel == 24 && src.bits && dst.bits;
}

// Rows [y0, height) of the whole 24-bit pair, which keeps its bottom row first.
MirrorArea wholeSurfaces(int y0) {
    const platform::BitmapRecord& src = appState.surfaces.mirrorBackgroundInfo;
    const platform::BitmapRecord& dst = appState.surfaces.mirrorSurfaceInfo;
    const ptrdiff_t stride = dst.stride;
    const ptrdiff_t first = (dst.height - 1 - y0) * stride;
    return {src.bits + first, -stride,    dst.bits + first, -stride,   3, 0, y0,
            dst.width,        dst.height, dst.width,        dst.height};
}

} // namespace

void renderLargeMirrorArea(const MirrorArea& area, bool solid) {
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    if (area.bytesPerPixel == 4)
        renderLarge<4>(area, solid);
    else
        renderLarge<3>(area, solid);
}

void renderSmallMirrorArea(const MirrorArea& area, int32_t colourMode) {
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    if (area.bytesPerPixel == 4)
        renderSmall<4>(area, colourMode);
    else
        renderSmall<3>(area, colourMode);
}

uint64_t takeMirrorImage() {
    return appState.shared.panelImage.snapshot(gImage);
}

uint64_t takeMirrorImage(uint64_t since, LcdImage::Bands* changed) {
    return appState.shared.panelImage.snapshot(gImage, since, changed);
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

bool renderLargeMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return false;
    takeMirrorImage();
    if (appState.surfaces.mirrorSurfaceInfo.height > kLargeMirrorFirstRow)
        renderLargeMirrorArea(wholeSurfaces(kLargeMirrorFirstRow),
                              appState.view.settings.solidPixels);
    return true;
}

bool renderSmallMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return false;
    takeMirrorImage();
    renderSmallMirrorArea(wholeSurfaces(0), appState.view.settings.colourMode);
    return true;
}
