#include "panel/mirror.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/state.h"

// The output is that of the plain per-pixel walk (lit: the colour, else the background pixel at
// the same place). To cost little more than copying the frame, the background is copied in one
// block and then only the groups of eight LCD pixels that hold a lit one are blended in.
namespace {

constexpr int kGroupPixels = 8;
constexpr int kGroupsPerRow = (kLcdWidth + kGroupPixels - 1) / kGroupPixels;

// The renderers' own copy of the panel image, so a render never sees a frame half expanded.
// Padded: a row is read sixteen bytes at a time, past its end on the last row.
uint8_t gPanelImage[kLcdWidth * kLcdHeight + 2 * kGroupPixels];

enum class Layout { small, largeSolid, largeDots };

// Destination bytes under one group: eight pixels, or sixteen in the large mirror.
constexpr size_t groupBytes(Layout layout) {
    return layout == Layout::small ? 24 : 48;
}

using GroupMask = std::array<uint8_t, 48>;
using GroupMasks = std::array<GroupMask, 256>;

// For each lit mask of a group, the destination bytes that take the lit colour.
constexpr GroupMasks makeGroupMasks(Layout layout) {
    GroupMasks masks{};
    const int pixelBytes = layout == Layout::small ? 3 : 6;
    const int litBytes = layout == Layout::largeSolid ? 6 : 3;
    for (int lit = 0; lit < 256; ++lit)
        for (int i = 0; i < kGroupPixels; ++i)
            if (lit >> i & 1)
                for (int b = 0; b < litBytes; ++b) masks[lit][pixelBytes * i + b] = 0xFF;
    return masks;
}
constexpr GroupMasks kSmallMasks = makeGroupMasks(Layout::small);
constexpr GroupMasks kSolidMasks = makeGroupMasks(Layout::largeSolid);
constexpr GroupMasks kDotMasks = makeGroupMasks(Layout::largeDots);

typedef int8_t Lanes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));

// One LCD row: the lit mask of each group (bit i = pixel i lit) and a bit for each group with a
// lit pixel.
struct LitRow {
    uint64_t groups;
    uint8_t lit[kGroupsPerRow + 1];
};

// Among the first `columns` pixels of an LCD row. Sixteen pixels at a time: every lit byte keeps
// its bit's weight, and the weights of eight bytes add up to their lit mask.
void listLitRow(const uint8_t* lcdRow, int columns, LitRow& row) {
    const int groups = (columns + kGroupPixels - 1) / kGroupPixels;
    const Lanes16 weights = {1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128};
    constexpr uint64_t kSumBytes = 0x0101010101010101ULL;
    uint64_t any = 0;
    for (int g = 0; g < groups; g += 2) {
        Lanes16 pixels;
        std::memcpy(&pixels, lcdRow + g * kGroupPixels, sizeof pixels);
        const Lanes16 bits = (pixels != 0) & weights;
        uint64_t halves[2];
        std::memcpy(halves, &bits, sizeof halves);
        const uint8_t first = static_cast<uint8_t>((halves[0] * kSumBytes) >> 56);
        const uint8_t second = static_cast<uint8_t>((halves[1] * kSumBytes) >> 56);
        row.lit[g] = first;
        row.lit[g + 1] = second;
        any |= (uint64_t{first != 0} | uint64_t{second != 0} << 1) << g;
    }
    const int lastPixels = columns - (groups - 1) * kGroupPixels;
    if (groups > 0 && lastPixels < kGroupPixels) {
        row.lit[groups - 1] &= static_cast<uint8_t>((1u << lastPixels) - 1);
        if (!row.lit[groups - 1]) any &= ~(uint64_t{1} << (groups - 1));
    }
    row.groups = any & ((uint64_t{1} << groups) - 1);
}

// Reads the background from the source row, not from the copy just written: a load that
// overlaps pending stores would wait for them.
template <typename Vector>
void blendChunk(uint8_t* out, const uint8_t* in, const uint8_t* mask, const uint8_t* colour) {
    Vector m, background, lit;
    std::memcpy(&m, mask, sizeof m);
    std::memcpy(&background, in, sizeof background);
    std::memcpy(&lit, colour, sizeof lit);
    const Vector blended = (background & ~m) | (lit & m);
    std::memcpy(out, &blended, sizeof blended);
}

// Lights the lit pixels of one destination row that already holds its background. A group that
// reaches past the row's end (narrow surfaces only) goes byte by byte.
template <Layout L>
void lightRow(uint8_t* out, const uint8_t* in, size_t rowBytes, const LitRow& row,
              const uint8_t* colour, const GroupMasks& masks) {
    constexpr size_t bytes = groupBytes(L);
    for (uint64_t left = row.groups; left; left &= left - 1) {
        const size_t at = static_cast<size_t>(std::countr_zero(left)) * bytes;
        const uint8_t* mask = masks[row.lit[at / bytes]].data();
        if (at + bytes > rowBytes) {
            for (size_t b = 0; at + b < rowBytes; ++b)
                if (mask[b]) out[at + b] = colour[b];
        } else if (L != Layout::largeDots && row.lit[at / bytes] == 0xFF) {
            std::memcpy(out + at, colour, bytes); // a fully lit group needs no background
        } else if constexpr (bytes == 48) {
            blendChunk<Bytes32>(out + at, in + at, mask, colour);
            blendChunk<Bytes16>(out + at + 32, in + at + 32, mask + 32, colour + 32);
        } else {
            blendChunk<Bytes16>(out + at, in + at, mask, colour);
            blendChunk<uint64_t>(out + at + 16, in + at + 16, mask + 16, colour + 16);
        }
    }
}

// Sixteen pixels of the lit colour, blue-green-red.
using ColourRun = std::array<uint8_t, 48>;

ColourRun colourRun(const MirrorColour& colour) {
    ColourRun run{};
    for (size_t i = 0; i < run.size(); i += 3) {
        run[i] = colour.blue;
        run[i + 1] = colour.green;
        run[i + 2] = colour.red;
    }
    return run;
}

bool surfacesPass(const platform::BitmapRecord& src, const platform::BitmapRecord& dst) {
    return src.bitsPerPixel == dst.bitsPerPixel && src.width == dst.width &&
           src.height == dst.height && dst.bitsPerPixel == 24 && src.bits && dst.bits;
}

struct MirrorRows {
    const uint8_t* src;
    uint8_t* dst;
    size_t stride;
    int width, height;

    // Row y counted from the top of the picture; memory holds the bottom row first.
    size_t offset(int y) const { return static_cast<size_t>(height - 1 - y) * stride; }
    size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
};

// Copies the background rows [first, end): one block when the rows lie back to back.
void copyBackgroundRows(const MirrorRows& rows, int first, int end) {
    if (first >= end) return;
    if (rows.stride == rows.rowBytes()) {
        const size_t at = rows.offset(end - 1);
        std::memcpy(rows.dst + at, rows.src + at, static_cast<size_t>(end - first) * rows.stride);
        return;
    }
    for (int y = first; y < end; ++y)
        std::memcpy(rows.dst + rows.offset(y), rows.src + rows.offset(y), rows.rowBytes());
}

MirrorRows mirrorRows() {
    const platform::BitmapRecord& dst = appState.surfaces.mirrorSurfaceInfo;
    return {appState.surfaces.mirrorBackgroundInfo.bits, dst.bits, static_cast<size_t>(dst.stride),
            dst.width, dst.height};
}

} // namespace

bool renderLargeMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return false;
    appState.shared.panelImage.snapshot(gPanelImage);
    const MirrorRows rows = mirrorRows();
    const bool solid = appState.view.settings.solidPixels;
    const ColourRun colour = colourRun(kMirrorColours[0]);
    const int columns = std::min(kLcdWidth, (rows.width + 1) / 2); // those with x = 2c inside
    copyBackgroundRows(rows, kLargeMirrorFirstRow, rows.height);
    const int litEnd = std::min(2 * kLcdHeight + 3, rows.height); // y = 2r + 3 up to r = 119
    LitRow lit;
    int listedRow = -1;

    for (int y = kLargeMirrorFirstRow; y < litEnd; ++y) {
        const int r = (y - 3) / 2;
        const bool evenFromBottom = (rows.height - 1 - y) % 2 == 0;
        if (!solid && !evenFromBottom) continue;
        if (r != listedRow) {
            listLitRow(gPanelImage + r * kLcdWidth, columns, lit);
            listedRow = r;
        }
        const size_t at = rows.offset(y);
        if (solid)
            lightRow<Layout::largeSolid>(rows.dst + at, rows.src + at, rows.rowBytes(), lit,
                                         colour.data(), kSolidMasks);
        else
            lightRow<Layout::largeDots>(rows.dst + at, rows.src + at, rows.rowBytes(), lit,
                                        colour.data(), kDotMasks);
    }
    return true;
}

bool renderSmallMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return false;
    appState.shared.panelImage.snapshot(gPanelImage);
    const MirrorRows rows = mirrorRows();
    const int32_t mode = appState.view.settings.colourMode;
    const ColourRun colour = colourRun(kMirrorColours[mode >= 0 && mode < 5 ? mode : 0]);
    const int columns = std::min(kLcdWidth, rows.width / 2);
    const int litRows = std::min(kLcdHeight, rows.height / 2);
    copyBackgroundRows(rows, 0, rows.height);
    LitRow lit;

    for (int y = 0; y < litRows - kSmallMirrorRowOffset; ++y) {
        const size_t at = rows.offset(y);
        listLitRow(gPanelImage + (y + kSmallMirrorRowOffset) * kLcdWidth, columns, lit);
        lightRow<Layout::small>(rows.dst + at, rows.src + at, rows.rowBytes(), lit, colour.data(),
                                kSmallMasks);
    }
    return true;
}
