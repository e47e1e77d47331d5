/*
 * Checks the LCD mirror renderers against a plain per-pixel reference. Panel images, random or
 * with single pixels lit, are written to appState.shared.panelImage and taken with
 * takeMirrorImage. Then renderLargeMirror or renderSmallMirror fills a MirrorArea, and its bytes
 * are compared with Rect::reference. Runs cover both widths that appState.mirror.vectorBytes
 * selects. The last test also checks that takeMirrorImage reports the changed bands, and that
 * redrawing only the rows mirrorRowsShowing gives for those bands reproduces the whole result.
 */
#include "panel/mirror.h"

#include <algorithm>
#include <array>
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

// The last copy is cut to the bytes left, so a size that is not a multiple of four still stays in
// bounds.
void fillRandom(std::vector<uint8_t>& bytes, std::mt19937& random) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(&bytes[i], &word, std::min<size_t>(4, bytes.size() - i));
    }
}

// An LCD column or row outside the image reads as unlit, so the reference needs no clipping of its
// own.
bool lcdLit(const uint8_t* image, int c, int r) {
    return c >= 0 && c < kLcdWidth && r >= 0 && r < kLcdHeight && image[r * kLcdWidth + c] != 0;
}

// A rectangle [x0, x1) x [y0, y1) of a width x height mirror surface, in 32-bit pixels, top row
// first, over random background and destination bytes.
struct Rect {
    int width, height, x0, y0, x1, y1;
    std::vector<uint8_t> background, out;

    Rect(int w, int h, int left, int top, int right, int bottom, std::mt19937& random)
        : width(w), height(h), x0(left), y0(top), x1(right), y1(bottom) {
        // Both buffers hold only the rectangle, not the whole surface. A 40 x 40 rectangle takes
        // 6400 bytes each.
        background.resize(static_cast<size_t>(x1 - x0) * (y1 - y0) * 4);
        out.resize(background.size());
        fillRandom(background, random);
        fillRandom(out, random);
    }
    MirrorArea area() {
        const int step = (x1 - x0) * 4;
        // The row step equals the rectangle's own row bytes, while the width and height place the
        // rectangle inside the full surface.
        return {background.data(), step, out.data(), step, x0, y0, x1, y1, width, height};
    }
    // For example, with x0 10, y0 20 and x1 30, pixel (12, 21) sits at (1 * 20 + 2) * 4 = 88.
    size_t at(int x, int y) const { return (static_cast<size_t>(y - y0) * (x1 - x0) + x - x0) * 4; }
    // The plain per-pixel walk that defines both renderers: lit pixels take the colour and a zero
    // fourth byte, the others the background; the large mirror leaves rows 0 to 13 alone.
    std::vector<uint8_t> reference(const uint8_t* image, bool large, bool solid, int mode) const {
        // The large mirror always uses colour 0, and small modes outside 0 to 4, such as -1, 5 and
        // 7, fall back to it too.
        const MirrorColour colour = kMirrorColours[large || mode < 0 || mode > 4 ? 0 : mode];
        const uint8_t litBytes[4] = {colour.blue, colour.green, colour.red, 0};
        std::vector<uint8_t> expected = out;
        for (int y = large ? std::max(y0, 14) : y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // In the large mirror each LCD pixel covers 2 x 2 surface pixels shifted down 3
                // rows: LCD (2, 7) fills x 4 and 5 at y 17 and 18. The dotted style keeps only
                // even x on rows an even distance from the bottom, such as (4, 17), since 479 - 17
                // is 462. The small mirror maps 1:1 from LCD row 13 up, in the top-left quarter
                // only.
                const bool lit =
                    large ? lcdLit(image, x / 2, (y - 3) / 2) &&
                                (solid || (x % 2 == 0 && (height - 1 - y) % 2 == 0))
                          : y + 13 < height / 2 && x < width / 2 && lcdLit(image, x, y + 13);
                std::memcpy(&expected[at(x, y)], lit ? litBytes : &background[at(x, y)], 4);
            }
        return expected;
    }
};

// Text-like: short runs of lit pixels with about the given share lit; any nonzero byte is lit.
void randomPanelImage(std::mt19937& random, double litShare) {
    // Lit runs start with a chance of a third of the share and continue with a chance of two
    // thirds. A share of 0 lights nothing.
    std::bernoulli_distribution startRun(litShare / 3), continueRun(2.0 / 3);
    bool lit = false;
    appState.shared.panelImage.write([&](LcdImage::Pixels& pixels) {
        for (uint8_t& px : pixels) {
            lit = lit ? continueRun(random) : startRun(random);
            // Lit bytes take any value from 1 to 255, so the renderers must treat every nonzero
            // byte as lit.
            px = lit ? static_cast<uint8_t>(1 + random() % 255) : 0;
        }
    });
}

// solid affects only the large mirror and mode only the small one.
void render(const MirrorArea& area, bool large, bool solid, int mode) {
    if (large)
        renderLargeMirror(area, solid);
    else
        renderSmallMirror(area, mode);
}

// Both vector widths the renderers have: the CPU's widest, and 16 bytes.
constexpr int kVectorBytes[] = {0, 16};

class MirrorTest : public testing::Test {
  protected:
    void SetUp() override { testsupport::freshState(); }
    // Lights one LCD pixel, at column c and row r.
    void light(int c, int r) {
        appState.shared.panelImage.write(
            [&](LcdImage::Pixels& pixels) { pixels[r * kLcdWidth + c] = 255; });
    }
};

// Whole surfaces of odd sizes and random rectangles of them, every style and colour mode.
TEST_F(MirrorTest, RenderersMatchThePlainWalk) {
    std::mt19937 random(20240607);
    const std::pair<int, int> sizes[] = {{800, 480}, {801, 243}, {679, 241},
                                         {13, 15},   {7, 9},     {2, 14}};
    const double shares[] = {0.0, 0.2, 0.5, 1.0};
    for (int vectorBytes : kVectorBytes)
        for (auto [w, h] : sizes)
            for (double share : shares) {
                SCOPED_TRACE(testing::Message() << w << " x " << h << ", lit share " << share
                                                << ", vector bytes " << vectorBytes);
                appState.mirror.vectorBytes = vectorBytes;
                randomPanelImage(random, share);
                takeMirrorImage();
                const LcdImage::Pixels image = appState.shared.panelImage.snapshot();
                for (bool whole : {true, false}) {
                    const int x0 = whole ? 0 : static_cast<int>(random() % w);
                    const int y0 = whole ? 0 : static_cast<int>(random() % h);
                    // x1 is drawn from x0 + 1 up to w, and y1 likewise, so the random rectangles
                    // are never empty.
                    const int x1 = whole ? w : x0 + 1 + static_cast<int>(random() % (w - x0));
                    const int y1 = whole ? h : y0 + 1 + static_cast<int>(random() % (h - y0));
                    SCOPED_TRACE(testing::Message()
                                 << "[" << x0 << ", " << x1 << ") x [" << y0 << ", " << y1 << ")");
                    for (int style = 0; style < 2; ++style) {
                        Rect r(w, h, x0, y0, x1, y1, random);
                        // style 0 gives dots and 1 gives solid, through the conversion to bool.
                        renderLargeMirror(r.area(), style);
                        EXPECT_TRUE(r.out == r.reference(image.data(), true, style, 0))
                            << "large, solid " << style;
                    }
                    // The modes include -1, 5 and 7, which must fall back to colour 0.
                    for (int mode : {-1, 0, 1, 2, 3, 4, 5, 7}) {
                        Rect r(w, h, x0, y0, x1, y1, random);
                        renderSmallMirror(r.area(), mode);
                        EXPECT_TRUE(r.out == r.reference(image.data(), false, false, mode))
                            << "small, colour mode " << mode;
                    }
                }
            }
}

// One lit LCD pixel on the whole 800 x 480 surface: exactly the listed pixels take the colour,
// with a zero fourth byte, and every other pixel drawn shows the background.
struct SinglePixelCase {
    const char* name;
    bool large;
    bool solid;
    int colourMode;
    int c, r;
    std::vector<Pixel> lit;
    MirrorColour colour;
};

TEST_F(MirrorTest, OneLitLcdPixelLandsWhereItShould) {
    const MirrorColour red = {255, 20, 0};
    // Each case writes its colour out, pinning kMirrorColours entries 0, 3 and 4. In "small row 12
    // hidden", LCD row 12 would map to y -1, and in "large last column", column 339 and row 119
    // land on x 678 to 679 and y 241 to 242.
    const SinglePixelCase cases[] = {
        {"large solid", true, true, 0, 2, 7, {{4, 17}, {5, 17}, {4, 18}, {5, 18}}, red},
        {"large dots", true, false, 0, 2, 7, {{4, 17}}, red},
        {"large last column",
         true,
         true,
         0,
         339,
         119,
         {{678, 241}, {679, 241}, {678, 242}, {679, 242}},
         red},
        {"small colour 3", false, false, 3, 3, 14, {{3, 1}}, {80, 255, 100}},
        {"small first shown row", false, false, 0, 3, 13, {{3, 0}}, red},
        {"small row 12 hidden", false, false, 0, 3, 12, {}, red},
        {"small colour 7", false, false, 7, 0, 50, {{0, 37}}, red},
        {"small last column", false, false, 4, 339, 119, {{339, 106}}, {80, 50, 255}},
    };
    std::mt19937 random(7);
    for (int vectorBytes : kVectorBytes)
        for (const SinglePixelCase& t : cases) {
            SCOPED_TRACE(testing::Message() << t.name << ", vector bytes " << vectorBytes);
            testsupport::freshState();
            appState.mirror.vectorBytes = vectorBytes;
            light(t.c, t.r);
            takeMirrorImage();
            // The large mirror draws from row 14, so the rectangle starts there.
            const int top = t.large ? 14 : 0;
            Rect rect(800, 480, 0, top, 800, 480, random);
            render(rect.area(), t.large, t.solid, t.colourMode);
            const std::set<Pixel> lit(t.lit.begin(), t.lit.end());
            const uint8_t litBytes[4] = {t.colour.blue, t.colour.green, t.colour.red, 0};
            int wrong = 0;
            for (int y = top; y < 480; ++y)
                for (int x = 0; x < 800; ++x) {
                    const uint8_t* want =
                        lit.count({x, y}) ? litBytes : &rect.background[rect.at(x, y)];
                    if (std::memcmp(&rect.out[rect.at(x, y)], want, 4) != 0 && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << ", " << y;
                }
        }
}

TEST_F(MirrorTest, EmptyRectanglesAreLeftAlone) {
    std::mt19937 random(11);
    // Every pixel is lit, so any write at all would change out.
    appState.shared.panelImage.write([](LcdImage::Pixels& pixels) { pixels.fill(255); });
    takeMirrorImage();
    for (auto [x0, x1, y0, y1] :
         {std::array{10, 10, 20, 40}, std::array{10, 30, 40, 40}, std::array{30, 10, 20, 40}}) {
        Rect r(800, 480, 0, 0, 40, 40, random);
        const std::vector<uint8_t> before = r.out;
        MirrorArea area = r.area();
        // Only the bounds change. The buffers keep their 40 x 40 size, and nothing may be written
        // to them.
        area.x0 = x0, area.x1 = x1, area.y0 = y0, area.y1 = y1;
        renderLargeMirror(area, true);
        renderSmallMirror(area, 0);
        EXPECT_TRUE(r.out == before) << x0 << ", " << x1 << ", " << y0 << ", " << y1;
    }
}

// The large mirror draws from row 14 on, whatever rectangle it is given, and leaves the rows
// above as the small mirror drew them.
TEST_F(MirrorTest, LargeMirrorKeepsTheSmallMirrorsTopRows) {
    std::mt19937 random(5);
    randomPanelImage(random, 0.5);
    takeMirrorImage();
    Rect r(800, 480, 0, 0, 800, 480, random);
    renderSmallMirror(r.area(), 0);
    const std::vector<uint8_t> small = r.out;
    // A new background makes the large mirror's rows differ from the small output, as the second
    // expectation requires.
    fillRandom(r.background, random);
    renderLargeMirror(r.area(), true);
    // The offset of (0, 14) equals the byte count of the first 14 rows.
    const size_t topRows = r.at(0, 14);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + topRows, small.begin()));
    EXPECT_FALSE(std::equal(r.out.begin() + topRows, r.out.end(), small.begin() + topRows));
}

// Straight into a 32-bit rectangle at any place, and again over only the rows of the LCD bands
// changed since: the bytes of the plain walk over the whole rectangle.
TEST_F(MirrorTest, ShownRectangleAndChangedRowsMatchThePlainWalk) {
    std::mt19937 random(77);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        // The vector width switches every two rounds, the large mirror runs on even rounds, and
        // the solid style on every fourth round.
        appState.mirror.vectorBytes = kVectorBytes[round / 2 % 2];
        const bool large = round % 2 == 0;
        const bool solid = round % 4 == 0;
        // The modes run from -1 to 5, so the fallback to colour 0 is covered.
        const int mode = static_cast<int>(random() % 7) - 1;
        const int x0 = static_cast<int>(random() % 700);
        const int x1 = x0 + 1 + static_cast<int>(random() % (800 - x0));
        // Large rectangles start at row 14 or below, where that renderer draws.
        const int y0 = (large ? 14 : 0) + static_cast<int>(random() % 300);
        const int y1 = y0 + 1 + static_cast<int>(random() % (480 - y0));
        Rect a(800, 480, x0, y0, x1, y1, random);
        randomPanelImage(random, round % 3 * 0.4);
        const MirrorArea whole = a.area();
        // The value returned here is passed back later to ask which bands changed since this take.
        const uint64_t drawn = takeMirrorImage();
        render(whole, large, solid, mode);
        ASSERT_TRUE(a.out ==
                    a.reference(appState.shared.panelImage.snapshot().data(), large, solid, mode));

        // A random set of bands changes. The write callback returns that set so the image can
        // record it.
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
                                         (b + 1) * LcdImage::kBandRows),
                       large, solid, mode);
        ASSERT_TRUE(a.out ==
                    a.reference(appState.shared.panelImage.snapshot().data(), large, solid, mode));
    }
}

} // namespace
