#include "panel/screen.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "core/state.h"
#include "panel/clock_line.h"
#include "panel/glow.h"
#include "panel/mirror.h"
#include "platform/clock.h"
#include "tests/panel/drawing_fixture.h"

namespace {

using drawingtest::windowFrame;
using drawingtest::windowPixel;

constexpr uint32_t kRed = 0xFF1400;

// The image the tests drew, kept beside the shared one so a lookup costs no snapshot.
LcdImage::Pixels gDrawn{};

bool lcdLit(int c, int r) {
    return c >= 0 && c < kLcdWidth && r >= 0 && r < kLcdHeight && gDrawn[r * kLcdWidth + c] != 0;
}

bool inside(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// Text-like rows of short lit runs, about one pixel in five.
void textLikePanelImage(uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution startRun(0.08), continueRun(0.6);
    bool lit = false;
    for (uint8_t& px : gDrawn) {
        lit = lit ? continueRun(random) : startRun(random);
        px = lit ? 255 : 0;
    }
    appState.shared.panelImage.write([](LcdImage::Pixels& pixels) { pixels = gDrawn; });
}

// A 24-bit Windows bitmap file of the given size, pixel (x, y) = colour(x, y).
std::vector<uint8_t> bitmapFile(int width, int height, uint32_t (*colour)(int x, int y)) {
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t size = 54 + stride * height;
    std::vector<uint8_t> file(size, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    file[26] = 1, file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, y);
            uint8_t* p = &file[54 + (height - 1 - y) * stride + 3 * x];
            p[0] = rgb & 255, p[1] = rgb >> 8 & 255, p[2] = rgb >> 16 & 255;
        }
    return file;
}

class ScreenTest : public drawingtest::DrawingTest {
  protected:
    void SetUp() override {
        DrawingTest::SetUp();
        platform::fixLocalTime(&clockTime);
        buildAll();
    }
    void TearDown() override {
        platform::fixLocalTime(nullptr);
        DrawingTest::TearDown();
    }

    uint32_t art(int x, int y) const {
        return platform::readPixel(appState.surfaces.panelArtSurface, x, y);
    }
    uint32_t wallpaper(int x, int y) const {
        return platform::readPixel(appState.surfaces.wallpaperSurface, x, y);
    }
    bool clockLineShown() const {
        for (int y = kClockRect.y; y < kClockRect.y + kClockRect.h; ++y)
            for (int x = kClockRect.x; x < kClockRect.x + kClockRect.w; ++x)
                if (windowPixel(window, x, y) != art(x, y)) return true;
        return false;
    }
    void expectFrame(const std::vector<uint32_t>& expected) {
        const std::vector<uint32_t> got = windowFrame(window);
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != expected[i] && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << i % 800 << ", " << i / 800 << ": 0x" << std::hex
                              << got[i] << " instead of 0x" << expected[i];
    }

    platform::LocalTime clockTime = {2026, 3, 6, 7, 9, 5, 0, 0};
};

struct FullViewCase {
    int32_t auxAutoOff, usbNavi;
    uint8_t linkVariant;
    int32_t solidPixels;
    uint32_t pressedKey;
};

// The window after a paint and one repaint of the full panel view: the panel, the icons rows
// that the settings choose, the mirror with each LCD pixel on its window pixels, the lamp.
TEST_F(ScreenTest, FullPanelViewPutsMirrorIconsAndLampWhereTheyBelong) {
    const FullViewCase cases[] = {{0, 0, 0, 1, 0}, {1, 1, 1, 0, 13}, {0, 1, 0, 0, 28}};
    uint32_t seed = 1;
    for (const FullViewCase& t : cases) {
        SCOPED_TRACE(testing::Message() << "aux " << t.auxAutoOff << " usb " << t.usbNavi
                                        << " variant " << int(t.linkVariant) << " solid "
                                        << t.solidPixels << " key " << t.pressedKey);
        textLikePanelImage(++seed);
        appState.view.fullPanelView = 1;
        appState.view.settings.auxAutoOff = t.auxAutoOff;
        appState.view.settings.usbNavi = t.usbNavi;
        appState.shared.linkVariant = t.linkVariant;
        appState.view.settings.solidPixels = t.solidPixels;
        appState.pen.pressedKey = t.pressedKey;
        paintScreen(window);
        repaintMirror(window);

        const AppState::Surfaces& s = appState.surfaces;
        std::vector<uint32_t> expected;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                uint32_t rgb = art(x, y);
                if (inside(x, y, 93, 61, 614, 210)) {
                    const int c = (x - 78) / 2, r = (y - 32) / 2;
                    const bool dot = (x - 78) % 2 == 0 && (y - 32) % 2 == 0;
                    if (lcdLit(c, r) && (t.solidPixels || dot)) rgb = kRed;
                } else if (inside(x, y, 176, 16, 52, 14)) {
                    rgb =
                        platform::readPixel(s.auxIconSurface, x - 176, y - 16 + 14 * t.auxAutoOff);
                } else if (inside(x, y, 269, 16, 72, 14)) {
                    rgb = platform::readPixel(s.usbIconSurface, x - 269, y - 16 + 14 * t.usbNavi);
                } else if (inside(x, y, 780, 470, 15, 10)) {
                    rgb = platform::readPixel(s.variantIconSurface, x - 780 + 15 * t.linkVariant,
                                              y - 470);
                }
                if (t.pressedKey == 13 && inside(x, y, 272, 355, 32, 12))
                    rgb = platform::readPixel(s.keyRowGlowSurface, x - 272, y - 355);
                if (t.pressedKey == 28 && inside(x, y, 706, 355, 32, 12))
                    rgb = platform::readPixel(s.topGlowSurface, x - 706, y - 355);
                expected.push_back(rgb);
            }
        expectFrame(expected);
    }
}

TEST_F(ScreenTest, WallpaperViewRepaintChangesOnlyTheSmallMirror) {
    appState.view.fullPanelView = 0;
    appState.view.settings.colourMode = 3;
    appState.pen.pressedKey = 13; // the wallpaper view shows no lamp
    paintScreen(window);
    const std::vector<uint32_t> before = windowFrame(window);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x)
            if (!inside(x, y, 470, 360, 320, 110)) {
                ASSERT_EQ(before[y * 800 + x], wallpaper(x, y)) << x << ", " << y;
            }

    textLikePanelImage(9);
    repaintMirror(window);
    std::vector<uint32_t> expected = before;
    for (int y = 360; y < 470; ++y)
        for (int x = 470; x < 790; ++x)
            expected[y * 800 + x] = lcdLit(x - 470, y - 347) ? 0x50FF64 : wallpaper(x, y);
    expectFrame(expected);
}

TEST_F(ScreenTest, ClockLineReachesTheScreenOneRepaintLater) {
    appState.view.fullPanelView = 1;
    paintScreen(window);
    repaintMirror(window);
    EXPECT_FALSE(clockLineShown()) << "drawn into the back buffer after the copy";
    repaintMirror(window);
    EXPECT_TRUE(clockLineShown());
    paintScreen(window);
    EXPECT_FALSE(clockLineShown()) << "a paint covers it";
    repaintMirror(window);
    EXPECT_FALSE(clockLineShown());
    repaintMirror(window);
    EXPECT_TRUE(clockLineShown());
}

// The link may be busy finding its device and send no repaints: the status timer's check puts a
// change of what the line says about the link on the glass by itself, and only that.
TEST_F(ScreenTest, LinkStateChangeReachesTheGlassWithoutARepaint) {
    appState.view.fullPanelView = 1;
    paintScreen(window);
    refreshLinkStateLine(window);
    EXPECT_FALSE(clockLineShown()) << "a working link changes nothing";
    appState.shared.linkState.store(LinkState::lost);
    refreshLinkStateLine(window);
    EXPECT_TRUE(clockLineShown());
    EXPECT_EQ(std::string(appState.clock.clockText), "  MCU link lost  ");
    paintScreen(window);
    refreshLinkStateLine(window);
    EXPECT_FALSE(clockLineShown()) << "drawn again only when the state changed";
    std::vector<uint32_t> expected = windowFrame(window);
    appState.view.fullPanelView = 0;
    appState.shared.linkState.store(LinkState::connected);
    refreshLinkStateLine(window);
    EXPECT_EQ(windowFrame(window), expected) << "the wallpaper view has no clock line";
}

TEST_F(ScreenTest, HiddenPanelRendersNoRepaint) {
    appState.view.fullPanelView = 1;
    paintScreen(window);
    const std::vector<uint32_t> before = windowFrame(window);
    platform::showWindow(window, false);
    textLikePanelImage(5);
    repaintMirror(window);
    EXPECT_EQ(windowFrame(window), before);
    platform::showWindow(window, true);
    repaintMirror(window);
    EXPECT_NE(windowFrame(window), before);
}

class SurfaceLifetimeTest : public drawingtest::DrawingTest {
  protected:
    // Fills the window with one colour, runs every drawing path and checks that none drew.
    void expectNoDrawing() {
        int width = 0, height = 0;
        uint32_t* pixels = platform::windowPixels(window, &width, &height);
        std::fill(pixels, pixels + width * height, 0x00123456);
        const std::vector<uint32_t> before = windowFrame(window);
        textLikePanelImage(3);
        appState.pen.pressedKey = 13;
        for (uint8_t view : {0, 1}) {
            appState.view.fullPanelView = view;
            paintScreen(window);
            repaintMirror(window);
        }
        EXPECT_FALSE(renderLargeMirror());
        EXPECT_FALSE(renderSmallMirror());
        platform::Surface* screen = platform::getWindowSurface(window);
        drawKeyGlow(screen);
        EXPECT_EQ(appState.pen.pressedKey, 13u);
        eraseKeyGlow(screen);
        EXPECT_EQ(appState.pen.pressedKey, 0u) << "the key is still let go";
        const platform::LocalTime later = {1999, 1, 5, 1, 13, 42, 0, 0};
        platform::fixLocalTime(&later);
        drawClockLine(screen);
        platform::fixLocalTime(nullptr);
        EXPECT_NE(appState.clock.clockNow.year, 1999) << "the clock was not read";
        platform::releaseWindowSurface(window, screen);
        EXPECT_TRUE(windowFrame(window) == before);
    }
};

TEST_F(SurfaceLifetimeTest, NothingIsDrawnBeforeTheSurfacesAreBuilt) {
    putDefaultWallpaper();
    loadArtwork(window);
    expectNoDrawing();
}

// The exit corner releases the surfaces while the window lives on; a repaint the link sends
// before the loop ends must not draw through them.
TEST_F(SurfaceLifetimeTest, NothingIsDrawnAfterTheSurfacesAreReleased) {
    buildAll();
    appState.view.fullPanelView = 1;
    paintScreen(window);
    repaintMirror(window);
    releaseSurfaces();
    expectNoDrawing();
}

// Any size the reader accepts is drawn from the top left and clipped; the rest reads black.
TEST_F(SurfaceLifetimeTest, SmallWallpaperIsDrawnFromTheCorner) {
    const std::vector<uint8_t> file =
        bitmapFile(10, 10, [](int x, int y) { return 0x102030u + x * 0x10 + y * 0x1000; });
    putWallpaper(file.data(), file.size());
    ASSERT_EQ(loadArtwork(window), 1);
    ASSERT_EQ(buildSurfaces(window), 1);
    appState.view.fullPanelView = 0;
    appState.shared.panelImage.write(
        [](LcdImage::Pixels& pixels) { pixels[50 * kLcdWidth + 20] = 255; });
    paintScreen(window);
    repaintMirror(window);
    std::vector<uint32_t> expected(800 * 480, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) expected[y * 800 + x] = 0x102030u + x * 0x10 + y * 0x1000;
    expected[(347 + 50) * 800 + 470 + 20] = 0xFF1400;
    EXPECT_TRUE(windowFrame(window) == expected);
}

} // namespace
