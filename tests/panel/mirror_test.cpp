#include "panel/mirror.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/state.h"
#include "tests/support/support.h"

namespace {

using Pixel = std::pair<int, int>; // x, y from the top of the picture

void fillRandom(std::vector<uint8_t>& bytes, std::mt19937& random) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(&bytes[i], &word, std::min<size_t>(4, bytes.size() - i));
    }
}

// Two DIB-like buffers (bottom row first, BGR, rows padded to 4 bytes) behind the two records.
struct MirrorBuffers {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> source, destination;

    MirrorBuffers(int w, int h, uint32_t seed) : width(w), height(h), stride((w * 3 + 3) & ~3) {
        std::mt19937 random(seed);
        source.resize(static_cast<size_t>(stride) * h);
        destination.resize(source.size());
        fillRandom(source, random);
        fillRandom(destination, random);
        attach();
    }
    void attach() {
        appState.surfaces.mirrorBackgroundInfo = {0, width, height, stride, 1, 24, source.data()};
        appState.surfaces.mirrorSurfaceInfo = {0, width, height, stride, 1, 24, destination.data()};
    }
    size_t at(int x, int y) const { return static_cast<size_t>(height - 1 - y) * stride + 3 * x; }
    MirrorColour colourAt(int x, int y) const {
        const uint8_t* p = &destination[at(x, y)];
        return {p[2], p[1], p[0]};
    }
    bool showsSource(int x, int y) const {
        return std::memcmp(&destination[at(x, y)], &source[at(x, y)], 3) == 0;
    }
};

bool lcdLit(const uint8_t* image, int c, int r) {
    return c >= 0 && c < kLcdWidth && r >= 0 && r < kLcdHeight && image[r * kLcdWidth + c] != 0;
}

void referencePixel(const MirrorBuffers& b, std::vector<uint8_t>& out, int x, int y, bool lit,
                    const MirrorColour& colour) {
    const size_t i = b.at(x, y);
    if (lit) {
        out[i] = colour.blue, out[i + 1] = colour.green, out[i + 2] = colour.red;
    } else {
        std::memcpy(&out[i], &b.source[i], 3);
    }
}

// The plain per-pixel walk that defines the output of both renderers.
std::vector<uint8_t> referenceLarge(const MirrorBuffers& b, const uint8_t* image, bool solid) {
    std::vector<uint8_t> out = b.destination;
    for (int y = 14; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const int c = x / 2, r = (y - 3) / 2;
            const bool lit = solid
                                 ? lcdLit(image, c, r)
                                 : x % 2 == 0 && (b.height - 1 - y) % 2 == 0 && lcdLit(image, c, r);
            referencePixel(b, out, x, y, lit, {255, 20, 0});
        }
    return out;
}

std::vector<uint8_t> referenceSmall(const MirrorBuffers& b, const uint8_t* image, int mode) {
    const MirrorColour colours[5] = {
        {255, 20, 0}, {0, 50, 255}, {80, 80, 80}, {80, 255, 100}, {80, 50, 255}};
    const MirrorColour colour = mode >= 1 && mode <= 4 ? colours[mode] : colours[0];
    std::vector<uint8_t> out = b.destination;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const int c = x, r = y + 13;
            const bool lit = r < b.height / 2 && x < b.width / 2 && lcdLit(image, c, r);
            referencePixel(b, out, x, y, lit, colour);
        }
    return out;
}

// Text-like: short runs of lit pixels with about the given share lit; any nonzero byte is lit.
void randomPanelImage(std::mt19937& random, double litShare) {
    std::bernoulli_distribution startRun(litShare / 3), continueRun(2.0 / 3);
    bool lit = false;
    appState.shared.panelImage.write([&](LcdImage::Pixels& pixels) {
        for (uint8_t& px : pixels) {
            lit = lit ? continueRun(random) : startRun(random);
            px = lit ? static_cast<uint8_t>(1 + random() % 255) : 0;
        }
    });
}

class MirrorTest : public testing::Test {
  protected:
    void SetUp() override { testsupport::freshState(); }
    void light(int c, int r) {
        appState.shared.panelImage.write(
            [&](LcdImage::Pixels& pixels) { pixels[r * kLcdWidth + c] = 255; });
    }
};

TEST_F(MirrorTest, RenderersMatchThePlainWalk) {
    std::mt19937 random(20240607);
    const std::pair<int, int> sizes[] = {{800, 480}, {800, 480}, {801, 243}, {679, 241},
                                         {13, 15},   {7, 9},     {2, 14}};
    const double shares[] = {0.0, 0.2, 0.5, 1.0};
    int round = 0;
    for (auto [w, h] : sizes)
        for (double share : shares) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << ", lit share " << share);
            randomPanelImage(random, share);
            for (int solid = 0; solid < 2; ++solid) {
                MirrorBuffers b(w, h, ++round);
                appState.view.settings.solidPixels = solid ? 1 + round % 3 : 0;
                appState.view.settings.colourMode = round % 6;
                const std::vector<uint8_t> expected =
                    referenceLarge(b, appState.shared.panelImage.snapshot().data(), solid);
                EXPECT_TRUE(renderLargeMirror());
                EXPECT_TRUE(b.destination == expected) << "large, solid " << solid;
            }
            for (int mode : {-1, 0, 1, 2, 3, 4, 5, 7}) {
                MirrorBuffers b(w, h, ++round);
                appState.view.settings.colourMode = mode;
                const std::vector<uint8_t> expected =
                    referenceSmall(b, appState.shared.panelImage.snapshot().data(), mode);
                EXPECT_TRUE(renderSmallMirror());
                EXPECT_TRUE(b.destination == expected) << "small, colour mode " << mode;
            }
        }
}

// One lit LCD pixel: exactly the listed destination pixels take the colour, every other visited
// pixel shows the source.
struct SinglePixelCase {
    const char* name;
    bool large;
    int solidPixels, colourMode;
    int c, r;
    std::vector<Pixel> lit;
    MirrorColour colour;
};

TEST_F(MirrorTest, OneLitLcdPixelLandsWhereItShould) {
    const MirrorColour red = {255, 20, 0};
    const SinglePixelCase cases[] = {
        {"large solid", true, 1, 0, 2, 7, {{4, 17}, {5, 17}, {4, 18}, {5, 18}}, red},
        {"large dots", true, 0, 0, 2, 7, {{4, 17}}, red},
        {"large ignores colourMode", true, 1, 3, 2, 7, {{4, 17}, {5, 17}, {4, 18}, {5, 18}}, red},
        {"large last column",
         true,
         1,
         0,
         339,
         119,
         {{678, 241}, {679, 241}, {678, 242}, {679, 242}},
         red},
        {"small colour 3", false, 0, 3, 3, 14, {{3, 1}}, {80, 255, 100}},
        {"small first shown row", false, 0, 0, 3, 13, {{3, 0}}, red},
        {"small row 12 hidden", false, 0, 0, 3, 12, {}, red},
        {"small colour 7", false, 0, 7, 0, 50, {{0, 37}}, red},
        {"small last column", false, 0, 4, 339, 119, {{339, 106}}, {80, 50, 255}},
    };
    for (const SinglePixelCase& t : cases) {
        SCOPED_TRACE(t.name);
        testsupport::freshState();
        light(t.c, t.r);
        appState.view.settings.solidPixels = t.solidPixels;
        appState.view.settings.colourMode = t.colourMode;
        MirrorBuffers b(800, 480, 7);
        const std::vector<uint8_t> before = b.destination;
        EXPECT_TRUE(t.large ? renderLargeMirror() : renderSmallMirror());
        const std::set<Pixel> lit(t.lit.begin(), t.lit.end());
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                const bool untouched = t.large && y < 14;
                bool ok;
                if (untouched) {
                    ok = std::memcmp(&b.destination[b.at(x, y)], &before[b.at(x, y)], 3) == 0;
                } else if (lit.count({x, y})) {
                    const MirrorColour got = b.colourAt(x, y);
                    ok = got.red == t.colour.red && got.green == t.colour.green &&
                         got.blue == t.colour.blue;
                } else {
                    ok = b.showsSource(x, y);
                }
                if (!ok && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y;
            }
    }
}

TEST_F(MirrorTest, SurfacesThatFailTheCheckAreLeftAlone) {
    platform::BitmapRecord& src = appState.surfaces.mirrorBackgroundInfo;
    platform::BitmapRecord& dst = appState.surfaces.mirrorSurfaceInfo;
    struct Broken {
        const char* name;
        void (*breakIt)(platform::BitmapRecord& src, platform::BitmapRecord& dst);
    };
    const Broken cases[] = {
        {"different heights", [](auto& src, auto&) { src.height = 479; }},
        {"different widths", [](auto&, auto& dst) { dst.width = 799; }},
        {"different depths", [](auto& src, auto&) { src.bitsPerPixel = 32; }},
        {"16 bits both", [](auto& src, auto& dst) { src.bitsPerPixel = dst.bitsPerPixel = 16; }},
        {"no source pixels", [](auto& src, auto&) { src.bits = nullptr; }},
        {"no destination pixels", [](auto&, auto& dst) { dst.bits = nullptr; }},
    };
    appState.shared.panelImage.write([](LcdImage::Pixels& pixels) { pixels.fill(255); });
    for (const Broken& t : cases) {
        SCOPED_TRACE(t.name);
        MirrorBuffers b(800, 480, 11);
        t.breakIt(src, dst);
        const std::vector<uint8_t> before = b.destination;
        EXPECT_FALSE(renderLargeMirror());
        EXPECT_FALSE(renderSmallMirror());
        EXPECT_TRUE(b.destination == before);
    }
}

TEST_F(MirrorTest, LargeMirrorKeepsTheSmallMirrorsTopRows) {
    std::mt19937 random(5);
    randomPanelImage(random, 0.5);
    MirrorBuffers b(800, 480, 5);
    ASSERT_TRUE(renderSmallMirror());
    const std::vector<uint8_t> small = b.destination;
    fillRandom(b.source, random);
    appState.view.settings.solidPixels = 1;
    ASSERT_TRUE(renderLargeMirror());
    const size_t topRows = b.at(0, 13);
    EXPECT_TRUE(
        std::equal(b.destination.begin() + topRows, b.destination.end(), small.begin() + topRows));
    EXPECT_FALSE(std::equal(b.destination.begin(), b.destination.begin() + topRows, small.begin()));
}

// A rectangle of an 800 x 480 mirror in 32-bit pixels, top row first, as the screen renders it.
struct ShownArea {
    int x0, y0, x1, y1;
    std::vector<uint8_t> background, out;
    MirrorArea area() {
        const int step = (x1 - x0) * 4;
        return {background.data(), step, out.data(), step, 4, x0, y0, x1, y1, 800, 480};
    }
    // The plain walk: lit pixels take the colour and a zero fourth byte, the rest the background.
    std::vector<uint8_t> reference(const uint8_t* image, bool large, bool solid, int mode) const {
        const MirrorColour colour = kMirrorColours[large || mode < 0 || mode > 4 ? 0 : mode];
        std::vector<uint8_t> expected = background;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const bool lit = large ? y >= 14 && lcdLit(image, x / 2, (y - 3) / 2) &&
                                             (solid || (x % 2 == 0 && (479 - y) % 2 == 0))
                                       : lcdLit(image, x, y + 13);
                if (!lit) continue;
                uint8_t* p = &expected[((y - y0) * (x1 - x0) + (x - x0)) * 4];
                p[0] = colour.blue, p[1] = colour.green, p[2] = colour.red, p[3] = 0;
            }
        return expected;
    }
};

// Straight into a 32-bit rectangle at any place, and again over only the rows of the LCD bands
// changed since: the bytes of the plain walk over the whole rectangle.
TEST_F(MirrorTest, ShownRectangleAndChangedRowsMatchThePlainWalk) {
    std::mt19937 random(77);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const bool large = round % 2 == 0;
        const bool solid = round % 4 == 0;
        const int mode = static_cast<int>(random() % 7) - 1;
        ShownArea a;
        a.x0 = static_cast<int>(random() % 700);
        a.x1 = a.x0 + 1 + static_cast<int>(random() % (800 - a.x0));
        a.y0 = (large ? 14 : 0) + static_cast<int>(random() % 300);
        a.y1 = a.y0 + 1 + static_cast<int>(random() % (480 - a.y0));
        a.background.resize(static_cast<size_t>(a.x1 - a.x0) * (a.y1 - a.y0) * 4);
        a.out.resize(a.background.size());
        fillRandom(a.background, random);
        fillRandom(a.out, random);
        auto render = [&](const MirrorArea& area) {
            if (large)
                renderLargeMirrorArea(area, solid);
            else
                renderSmallMirrorArea(area, mode);
        };
        randomPanelImage(random, round % 3 * 0.4);
        const MirrorArea whole = a.area();
        const uint64_t drawn = takeMirrorImage();
        render(whole);
        ASSERT_TRUE(a.out ==
                    a.reference(appState.shared.panelImage.snapshot().data(), large, solid, mode));

        const LcdImage::Bands bands = random() & LcdImage::kAllBands;
        appState.shared.panelImage.write([&](LcdImage::Pixels& pixels) {
            for (int i = 0; i < LcdImage::kBytes; ++i)
                if (bands >> (i / kLcdWidth / LcdImage::kBandRows) & 1)
                    pixels[i] = random() % 3 ? 0 : 255;
            return bands;
        });
        LcdImage::Bands told = 0;
        takeMirrorImage(drawn, &told);
        EXPECT_EQ(told, bands);
        for (int b = 0; b < LcdImage::kBands; ++b)
            if (told >> b & 1)
                render(mirrorRowsShowing(whole, large, b * LcdImage::kBandRows,
                                         (b + 1) * LcdImage::kBandRows));
        ASSERT_TRUE(a.out ==
                    a.reference(appState.shared.panelImage.snapshot().data(), large, solid, mode));
    }
}

} // namespace
