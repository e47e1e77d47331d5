#include "panel/mirror.h"

#include <algorithm>
#include <cstring>

#include "app/state.h"
#include "link/frames.h"

namespace {

// The renderers' own copy of the panel image, so a render never sees a frame half expanded.
uint8_t gPanelImage[kLcdWidth * kLcdHeight];

// A row of lit pixels to copy from: the widest run is a whole LCD row drawn twice as wide.
constexpr int kPatternPixels = 2 * kLcdWidth;
using LitPattern = uint8_t[kPatternPixels * 3];

bool surfacesPass(const platform::BitmapRecord& src, const platform::BitmapRecord& dst) {
    return src.bitsPerPixel == dst.bitsPerPixel && src.width == dst.width &&
           src.height == dst.height && dst.bitsPerPixel == 24 && src.bits && dst.bits;
}

void fillPattern(LitPattern& pattern, const MirrorColour& colour) {
    for (int i = 0; i < kPatternPixels; ++i) {
        pattern[3 * i] = colour.blue;
        pattern[3 * i + 1] = colour.green;
        pattern[3 * i + 2] = colour.red;
    }
}

// Calls litRun(first, end) for each run of lit bytes among row[0, count); dark stretches of a
// text-like image are skipped eight bytes at a time.
template <typename LitRun>
void forEachLitRun(const uint8_t* row, int count, LitRun litRun) {
    int c = 0;
    while (c < count) {
        for (uint64_t word; c + 8 <= count; c += 8) {
            std::memcpy(&word, row + c, sizeof word);
            if (word) break;
        }
        while (c < count && row[c] == 0) ++c;
        if (c == count) return;
        const int first = c;
        while (c < count && row[c] != 0) ++c;
        litRun(first, c);
    }
}

struct MirrorRows {
    const uint8_t* src;
    uint8_t* dst;
    size_t stride;
    int width, height;

    // Row y counted from the top of the picture; memory holds the bottom row first.
    size_t offset(int y) const { return static_cast<size_t>(height - 1 - y) * stride; }
};

MirrorRows mirrorRows() {
    const platform::BitmapRecord& dst = appState.surfaces.mirrorSurfaceInfo;
    return {appState.surfaces.mirrorBackgroundInfo.bits, dst.bits, static_cast<size_t>(dst.stride),
            dst.width, dst.height};
}

} // namespace

int renderLargeMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return 0;
    snapshotPanelImage(gPanelImage);
    const MirrorRows rows = mirrorRows();
    const bool solid = appState.view.solidPixels != 0;
    LitPattern pattern;
    fillPattern(pattern, kMirrorColours[0]);
    const size_t rowBytes = static_cast<size_t>(rows.width) * 3;
    const int columns = std::min(kLcdWidth, (rows.width + 1) / 2); // those with x = 2c inside

    for (int y = kLargeMirrorFirstRow; y < rows.height; ++y) {
        const size_t at = rows.offset(y);
        uint8_t* out = rows.dst + at;
        std::memcpy(out, rows.src + at, rowBytes);
        const int r = (y - 3) / 2;
        const bool evenFromBottom = (rows.height - 1 - y) % 2 == 0;
        if (r >= kLcdHeight || (!solid && !evenFromBottom)) continue;
        forEachLitRun(gPanelImage + r * kLcdWidth, columns, [&](int first, int end) {
            if (solid) {
                const int x0 = 2 * first, x1 = std::min(2 * end, rows.width);
                std::memcpy(out + 3 * x0, pattern, 3 * static_cast<size_t>(x1 - x0));
            } else {
                for (int c = first; c < end; ++c) std::memcpy(out + 6 * c, pattern, 3);
            }
        });
    }
    return 1;
}

int renderSmallMirror() {
    assertUiThread();
    if (!surfacesPass(appState.surfaces.mirrorBackgroundInfo, appState.surfaces.mirrorSurfaceInfo))
        return 0;
    snapshotPanelImage(gPanelImage);
    const MirrorRows rows = mirrorRows();
    const int32_t mode = appState.view.colourMode;
    LitPattern pattern;
    fillPattern(pattern, kMirrorColours[mode >= 0 && mode < 5 ? mode : 0]);
    const size_t rowBytes = static_cast<size_t>(rows.width) * 3;
    const int columns = std::min(kLcdWidth, rows.width / 2);
    const int litRows = std::min(kLcdHeight, rows.height / 2);

    for (int y = 0; y < rows.height; ++y) {
        const size_t at = rows.offset(y);
        uint8_t* out = rows.dst + at;
        std::memcpy(out, rows.src + at, rowBytes);
        const int r = y + kSmallMirrorRowOffset;
        if (r >= litRows) continue;
        forEachLitRun(gPanelImage + r * kLcdWidth, columns, [&](int first, int end) {
            std::memcpy(out + 3 * first, pattern, 3 * static_cast<size_t>(end - first));
        });
    }
    return 1;
}
