#include "panel/screen.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "core/state.h"
#include "panel/clock_line.h"
#include "panel/glow_internal.h"
#include "panel/layout.h"
#include "panel/mirror.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/display_backend.h"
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

// Text-like rows of short lit runs, about one pixel in five, in the given bands of the panel
// image (all by default), told as changed there.
void textLikePanelImage(uint32_t seed, LcdImage::Bands bands = LcdImage::kAllBands) {
    std::mt19937 random(seed);
    std::bernoulli_distribution startRun(0.08), continueRun(0.6);
    bool lit = false;
    for (size_t i = 0; i < gDrawn.size(); ++i) {
        lit = lit ? continueRun(random) : startRun(random);
        if (bands >> (i / (kLcdWidth * LcdImage::kBandRows)) & 1) gDrawn[i] = lit ? 255 : 0;
    }
    appState.shared.panelImage.write([bands](LcdImage::Pixels& pixels) {
        pixels = gDrawn;
        return bands;
    });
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

    // The mirror rectangle of the view shows the panel image: lit pixels in the colour, the
    // view's picture elsewhere.
    void expectMirror(uint32_t lit, bool full) {
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                bool on;
                if (full) {
                    if (!inside(x, y, 93, 61, 614, 210)) continue;
                    on = lcdLit((x - 78) / 2, (y - 32) / 2) &&
                         (appState.view.settings.solidPixels ||
                          ((x - 78) % 2 == 0 && (y - 32) % 2 == 0));
                } else {
                    if (!inside(x, y, 470, 360, 320, 110)) continue;
                    on = lcdLit(x - 470, y - 347);
                }
                const uint32_t want = on ? lit : full ? art(x, y) : wallpaper(x, y);
                if (windowPixel(window, x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
            }
    }

    platform::LocalTime clockTime = {2026, 3, 6, 7, 9, 5, 0, 0};

    // The composition as plainly written: a back buffer and a window of its own, built with the
    // same platform calls the panel makes, every repaint copying the whole back buffer.
    struct PlainComposition {
        explicit PlainComposition(ScreenTest& test) : t(test) {
            bitmap = platform::createCompatibleBitmap(800, 480);
            surface = platform::createMemorySurface();
            platform::selectBitmap(surface, bitmap);
        }
        ~PlainComposition() {
            platform::deleteSurface(surface);
            platform::deleteBitmap(bitmap);
        }
        void mirror() {
            const bool full = appState.view.fullPanelView;
            const int32_t mode = appState.view.settings.colourMode;
            const MirrorColour c = kMirrorColours[full || mode < 0 || mode > 4 ? 0 : mode];
            const uint32_t lit = uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 800; ++x) {
                    bool on;
                    if (full) {
                        if (!inside(x, y, 93, 61, 614, 210)) continue;
                        on = lcdLit((x - 78) / 2, (y - 32) / 2) &&
                             (appState.view.settings.solidPixels ||
                              ((x - 78) % 2 == 0 && (y - 32) % 2 == 0));
                    } else {
                        if (!inside(x, y, 470, 360, 320, 110)) continue;
                        on = lcdLit(x - 470, y - 347);
                    }
                    platform::fillRect(surface, x, y, 1, 1,
                                       on     ? lit
                                       : full ? t.art(x, y)
                                              : t.wallpaper(x, y));
                }
        }
        void icons() {
            const AppState::Surfaces& s = appState.surfaces;
            const Settings& settings = appState.view.settings;
            platform::blit(surface, 176, 16, 52, 14, s.auxIconSurface, 0, 14 * settings.auxAutoOff);
            platform::blit(surface, 269, 16, 72, 14, s.usbIconSurface, 0, 14 * settings.usbNavi);
            platform::blit(surface, 780, 470, 15, 10, s.variantIconSurface,
                           15 * appState.shared.linkVariant, 0);
        }
        void copyToWindow() {
            platform::BitmapRecord record;
            platform::getBitmapRecord(bitmap, &record);
            window.resize(800 * 480);
            std::memcpy(window.data(), record.bits, window.size() * 4);
            for (uint32_t& px : window) px &= 0xFFFFFF;
        }
        void lamp(int sheetX) {
            const uint32_t id = appState.pen.pressedKey;
            if (id < 1 || id > 29) return;
            const GlowLamp& l = kGlowLamps[id];
            const AppState::Surfaces& s = appState.surfaces;
            platform::Surface* sheet = l.sheet == GlowSheet::preset   ? s.presetGlowSurface
                                       : l.sheet == GlowSheet::keyRow ? s.keyRowGlowSurface
                                       : l.sheet == GlowSheet::side   ? s.sideGlowSurface
                                                                      : s.topGlowSurface;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 32; ++x)
                    window[(l.y + y) * 800 + l.x + x] = platform::readPixel(sheet, sheetX + x, y);
        }
        void eraseLamp() { lamp(32); }
        void paint() {
            const AppState::Surfaces& s = appState.surfaces;
            const bool full = appState.view.fullPanelView;
            platform::blit(surface, 0, 0, 800, 480, full ? s.panelArtSurface : s.wallpaperSurface,
                           0, 0);
            if (full) icons();
            mirror();
            copyToWindow();
        }
        // Reads the clock state the panel's own repaint left: it read the time once.
        void repaint() {
            mirror();
            if (!appState.view.fullPanelView) return copyToWindow();
            icons();
            copyToWindow();
            lamp(0);
            ClockLineText line;
            std::memcpy(line.text, appState.clock.clockText, sizeof line.text);
            line.rgb = appState.clock.clockNow.minute != appState.clock.clockPreviousMinute
                           ? kClockWhite
                           : kClockGrey;
            drawClockLineText(surface, line);
        }

        ScreenTest& t;
        platform::Bitmap* bitmap;
        platform::Surface* surface;
        std::vector<uint32_t> window;
    };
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
// change of the link's state on the glass by itself. A lost link dims the whole mirror in either
// view and in the full panel view its line takes the whole clock line; nothing else changes, so
// every touch area looks as before. Back again, the mirror is live.
TEST_F(ScreenTest, LostLinkShowsAtAGlanceInBothViews) {
    for (int full : {1, 0}) {
        SCOPED_TRACE(full);
        appState.view.fullPanelView = full;
        textLikePanelImage(4);
        paintScreen(window);
        repaintMirror(window);
        repaintMirror(window);
        const std::vector<uint32_t> live = windowFrame(window);
        refreshLinkStateLine(window);
        EXPECT_EQ(windowFrame(window), live) << "a working link changes nothing";

        appState.shared.linkState.store(LinkState::lost);
        refreshLinkStateLine(window);
        const std::vector<uint32_t> lost = windowFrame(window);
        const ScreenRect& mirror = full ? kLargeMirrorRect : kSmallMirrorRect;
        const ScreenRect& clock = kClockRect;
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                const uint32_t was = live[y * 800 + x], now = lost[y * 800 + x];
                const bool inMirror = inside(x, y, mirror.x, mirror.y, mirror.w, mirror.h);
                if (full && inside(x, y, clock.x, clock.y, clock.w, clock.h)) continue;
                const uint32_t want = inMirror ? (was >> 1) & 0x7F7F7F : was;
                if (now != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": 0x" << std::hex << now
                                  << " instead of 0x" << want;
            }
        if (full) {
            EXPECT_EQ(std::string(appState.clock.clockText), "  MCU link lost  ");
            // The line as it looks drawn on black: nothing of the date is left beside it.
            PlainComposition alone(*this);
            platform::fillRect(alone.surface, 0, 0, 800, 480, 0x000000);
            drawClockLineText(alone.surface, appState.surfaces.composed.windowClock);
            alone.copyToWindow();
            for (int y = clock.y; y < clock.y + clock.h; ++y)
                for (int x = clock.x; x < clock.x + clock.w; ++x)
                    if (lost[y * 800 + x] != alone.window[y * 800 + x] && ++wrong <= 5)
                        ADD_FAILURE() << "clock line pixel " << x << ", " << y;
        }

        appState.shared.linkState.store(LinkState::connected);
        refreshLinkStateLine(window);
        const std::vector<uint32_t> back = windowFrame(window);
        for (int y = mirror.y; y < mirror.y + mirror.h; ++y)
            for (int x = mirror.x; x < mirror.x + mirror.w; ++x)
                if (back[y * 800 + x] != live[y * 800 + x] && ++wrong <= 5)
                    ADD_FAILURE() << "mirror pixel " << x << ", " << y << " not live again";
    }
}

// Frames that came while the panel was hidden are on the glass the moment it shows, before any
// repaint: the window's frame is kept current, and the paint that shows it renders the image.
TEST_F(ScreenTest, FramesThatCameWhileHiddenShowAtOnce) {
    appState.view.fullPanelView = 1;
    paintScreen(window);
    repaintMirror(window);
    platform::showWindow(window, false);
    textLikePanelImage(5);
    repaintMirror(window);
    platform::showWindow(window, true);
    expectMirror(kRed, true);
    textLikePanelImage(6); // no repaint for this one: the paint on show renders it
    paintScreen(window);
    expectMirror(kRed, true);
}

// Whatever the order of frames, settings, keys and paints, the glass holds what the plain
// composition puts there: each repaint copies the whole back buffer and draws the lamp, and the
// clock line reaches the glass one repaint after it is drawn.
TEST_F(ScreenTest, RepaintsMatchThePlainCompositionInAnyOrder) {
    std::mt19937 random(31);
    textLikePanelImage(1);
    PlainComposition plain(*this);
    paintScreen(window);
    plain.paint();
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        AppState::View& view = appState.view;
        switch (random() % 9) {
        case 0:
            textLikePanelImage(random(),
                               random() % 2 ? LcdImage::kAllBands : random() & LcdImage::kAllBands);
            break;
        case 1:
            view.settings.solidPixels = !view.settings.solidPixels;
            break;
        case 2:
            view.settings.colourMode = static_cast<int32_t>(random() % 7) - 1;
            break;
        case 3:
            view.settings.auxAutoOff = !view.settings.auxAutoOff;
            break;
        case 4:
            appState.shared.linkVariant = random() % 2;
            break;
        case 5:
            appState.pen.pressedKey = random() % 3 ? 0 : random() % 31;
            break;
        case 6:
            if (view.fullPanelView) {
                platform::Surface* screen = platform::getWindowSurface(window);
                plain.eraseLamp();
                eraseKeyGlow(screen);
                platform::releaseWindowSurface(window, screen);
            }
            break;
        case 7:
            if (random() % 4 == 0) view.fullPanelView = !view.fullPanelView;
            paintScreen(window);
            plain.paint();
            break;
        default:
            clockTime.minute = static_cast<uint16_t>(random() % 3);
            platform::fixLocalTime(&clockTime);
            break;
        }
        for (int repaints = random() % 3; repaints > 0; --repaints) {
            repaintMirror(window);
            plain.repaint();
        }
        expectFrame(plain.window);
        if (HasFailure()) return;
    }
}

// What reaches the display: each present's areas (none: the whole frame).
std::vector<std::vector<ScreenRect>> gPresents;

const platform::DisplayBackend kRecordingDisplay = [] {
    platform::DisplayBackend backend{};
    backend.name = "screen-recording";
    backend.present = [](platform::Window*, const uint32_t*, int, int, int,
                         const platform::PixelRect* areas,
                         size_t count) { gPresents.emplace_back(areas, areas + count); };
    return backend;
}();

// A repaint presents only what its inputs changed, and nothing when none did.
TEST_F(ScreenTest, RepaintPresentsOnlyWhatChanged) {
    platform::registerDisplayBackend(&kRecordingDisplay);
    std::string error;
    ASSERT_TRUE(platform::selectDisplay("screen-recording", {}, &error)) << error;
    appState.view.fullPanelView = 1;
    paintScreen(window);
    for (int i = 0; i < 3; ++i) repaintMirror(window); // the white line, then the grey one
    using Presents = std::vector<std::vector<ScreenRect>>;
    struct Step {
        const char* name;
        void (*change)();
        Presents presents;
    };
    const Step steps[] = {
        {"nothing", [] {}, {}},
        {"a frame", [] { textLikePanelImage(8); }, {{kLargeMirrorRect}}},
        {"a frame changing LCD rows 40 to 55 only",
         [] { textLikePanelImage(9, 0b1100000); },
         {{{kLargeMirrorRect.x, kLargeMirrorRect.y + 83 - kLargeMirrorSourceY, kLargeMirrorRect.w,
            32}}}},
        {"a lamp", [] { appState.pen.pressedKey = 13; }, {{lampRect(13)}}},
        {"the lamp held", [] {}, {}},
        {"another lamp", [] { appState.pen.pressedKey = 28; }, {{lampRect(13), lampRect(28)}}},
        {"the lamp let go", [] { appState.pen.pressedKey = 0; }, {{lampRect(28)}}},
        {"the style", [] { appState.view.settings.solidPixels = true; }, {{kLargeMirrorRect}}},
        {"the colour scheme, unused here", [] { appState.view.settings.colourMode = 2; }, {}},
        {"an icon",
         [] { appState.view.settings.usbNavi = true; },
         {{kAuxIconRect, kUsbIconRect, kVariantIconRect}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        gPresents.clear();
        repaintMirror(window);
        EXPECT_TRUE(gPresents == step.presents) << gPresents.size() << " presents";
    }
    clockTime.minute = 6; // the line drawn now reaches the glass with the next repaint
    platform::fixLocalTime(&clockTime);
    repaintMirror(window);
    gPresents.clear();
    repaintMirror(window);
    EXPECT_TRUE(gPresents == Presents{{kClockRect}});
    platform::shutdownDisplay();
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
        // The full panel view's repaint reads the clock for its line: not without surfaces.
        const platform::LocalTime later = {1999, 1, 5, 1, 13, 42, 0, 0};
        platform::fixLocalTime(&later);
        for (uint8_t view : {0, 1}) {
            appState.view.fullPanelView = view;
            paintScreen(window);
            repaintMirror(window);
        }
        platform::fixLocalTime(nullptr);
        EXPECT_NE(appState.clock.clockNow.year, 1999) << "the clock was not read";
        platform::Surface* screen = platform::getWindowSurface(window);
        drawKeyGlow(screen);
        EXPECT_EQ(appState.pen.pressedKey, 13u);
        eraseKeyGlow(screen);
        EXPECT_EQ(appState.pen.pressedKey, 0u) << "the key is still let go";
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
