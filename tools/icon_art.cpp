// The desktop icon: the panel in small, its glass with two lines lit and a row of keys, the middle
// one a red preset key. Laid out on a 64-unit grid so every size keeps the same shape.
#include <algorithm>
#include <cmath>

#include "tools/artwork.h"

namespace {

constexpr Rgb kBodyTop{74, 76, 82};
constexpr Rgb kBodyBottom{34, 35, 39};
constexpr Rgb kEdgeLight{120, 122, 128};
constexpr Rgb kEdgeDark{18, 18, 20};
constexpr Rgb kGlass{10, 7, 9};
constexpr Rgb kLit{236, 232, 212};
constexpr Rgb kKeyTop{92, 94, 100};
constexpr Rgb kKeyBottom{56, 58, 63};
constexpr Rgb kPreset{176, 24, 18};

struct Part {
    float x0, y0, x1, y1; // 64-unit grid, edges
    float corner;
};

constexpr Part kBody{2, 8, 62, 56, 7};
constexpr Part kGlassPart{7, 13, 57, 35, 2};
constexpr Part kLitLines[] = {{11, 17, 45, 25, 0.5f}, {11, 28, 33, 31, 0.5f}};
constexpr Part kKeys[] = {{7, 40, 22, 51, 2}, {24.5f, 40, 39.5f, 51, 2}, {42, 40, 57, 51, 2}};
constexpr int kPresetKey = 1;

Box boxOf(const Part& part, float scale) {
    return {int(std::lround(part.x0 * scale)), int(std::lround(part.y0 * scale)),
            int(std::lround(part.x1 * scale)) - 1, int(std::lround(part.y1 * scale)) - 1};
}

// A rounded face with a thin bevel lit from the top left, shaded top to bottom.
void drawFace(Canvas& canvas, const Part& part, float scale, Rgb top, Rgb bottom) {
    const Box box = boxOf(part, scale);
    const float corner = part.corner * scale, bevel = std::max(1.0f, scale);
    paintShape(canvas, box, [&](float x, float y, Rgb* out) {
        const float d = insideDistance(box, corner, x, y);
        if (d < 0) return false;
        *out = d < bevel ? (onLitEdge(box, x, y) ? kEdgeLight : kEdgeDark)
                         : mix(top, bottom, (y - box.y0) / float(box.y1 - box.y0 + 1));
        return true;
    });
}

void drawFlat(Canvas& canvas, const Part& part, float scale, Rgb colour) {
    const Box box = boxOf(part, scale);
    paintShape(canvas, box, [&](float x, float y, Rgb* out) {
        *out = colour;
        return insideDistance(box, part.corner * scale, x, y) >= 0;
    });
}

} // namespace

Icon drawAppIcon(int size) {
    const float scale = size / 64.0f;
    Icon icon{makeCanvas(size, size, {}), {}};
    drawFace(icon.canvas, kBody, scale, kBodyTop, kBodyBottom);
    drawFlat(icon.canvas, kGlassPart, scale, kGlass);
    for (const Part& line : kLitLines) drawFlat(icon.canvas, line, scale, kLit);
    for (const Part& key : kKeys) {
        const bool preset = &key == &kKeys[kPresetKey];
        drawFace(icon.canvas, key, scale, preset ? kPreset : kKeyTop,
                 preset ? mix(kPreset, kEdgeDark, 0.4f) : kKeyBottom);
    }

    // The body's coverage is the icon's alpha; its edge pixels were blended over black, so they
    // are brought back to full strength for a straight-alpha PNG.
    Canvas coverage = makeCanvas(size, size, {});
    drawFlat(coverage, kBody, scale, {255, 255, 255});
    icon.alpha.resize(coverage.pixels.size());
    for (size_t i = 0; i < coverage.pixels.size(); ++i) {
        const uint8_t alpha = coverage.pixels[i].r;
        icon.alpha[i] = alpha;
        if (alpha == 0 || alpha == 255) continue;
        Rgb& p = icon.canvas.pixels[i];
        auto unblend = [alpha](uint8_t c) { return uint8_t(std::min(255, c * 255 / alpha)); };
        p = {unblend(p.r), unblend(p.g), unblend(p.b)};
    }
    return icon;
}
