/*
 * These tests cover loadArtwork, buildSurfaces and releaseSurfaces on the drawing fixture's
 * headless window. Loading puts each picture into its AppState surface in a fixed order. A
 * wallpaper that fails shows one error box and loading goes on, while a hidden resource ends
 * loading at that picture with a different box. Building makes the back buffer and mirror backdrop
 * and paints the first frame. Releasing clears only the drawing surfaces and can be repeated.
 * Error boxes are counted from the text written to stderr.
 */
#include "panel/artwork_internal.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "tests/panel/drawing_fixture.h"

namespace {

using drawingtest::errorBoxes;
using SurfaceField = platform::Surface* AppState::Surfaces::*;

struct ArtworkSize {
    const char* name;
    SurfaceField surface;
    int width, height;
};

// In load order; the sizes tell the pictures apart, so a surface given the wrong id shows.
constexpr ArtworkSize kArtworkSizes[] = {
    {"panel 188", &AppState::Surfaces::panelArtSurface, 800, 480},
    {"key row glow 191", &AppState::Surfaces::keyRowGlowSurface, 64, 12},
    {"preset glow 190", &AppState::Surfaces::presetGlowSurface, 64, 12},
    {"side glow 192", &AppState::Surfaces::sideGlowSurface, 64, 12},
    {"top glow 194", &AppState::Surfaces::topGlowSurface, 64, 12},
    {"usb icon 212", &AppState::Surfaces::usbIconSurface, 72, 28},
    {"aux icon 211", &AppState::Surfaces::auxIconSurface, 52, 29},
    {"timer icon 210", &AppState::Surfaces::timerIconSurface, 73, 42},
    {"photo 213", &AppState::Surfaces::photoSurface, 800, 480},
    {"variant icon 214", &AppState::Surfaces::variantIconSurface, 46, 10},
};

// The bitmap currently selected into the surface; bitmapRecord of it gives the picture's size, and
// a width of 0 means no picture.
platform::Bitmap* picture(platform::Surface* surface) {
    return platform::selectedBitmap(surface);
}

class ArtworkTest : public drawingtest::DrawingTest {};

TEST_F(ArtworkTest, LoadsEveryPictureIntoItsSurface) {
    putDefaultWallpaper();
    int result = 0;
    // Error boxes are written to stderr, so empty captured output means that no box was shown.
    testing::internal::CaptureStderr();
    result = loadArtwork(window);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 1);
    // The wallpaper is read from the card folder, not from the built-in resources, and must come
    // out 800 wide.
    EXPECT_EQ(testsupport::bitmapRecord(picture(appState.surfaces.wallpaperSurface)).width, 800);
    for (const ArtworkSize& art : kArtworkSizes) {
        SCOPED_TRACE(art.name);
        platform::Surface* surface = appState.surfaces.*art.surface;
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(testsupport::bitmapRecord(picture(surface)).width, art.width);
        EXPECT_EQ(testsupport::bitmapRecord(picture(surface)).height, art.height);
    }
}

class WallpaperFailureTest : public drawingtest::DrawingTest {
  protected:
    // Expects one "Error in Load Bitmap 1 !" box, a successful load overall, and a wallpaper
    // surface that still exists and reads black at the screen centre (400, 240). The variant icon,
    // last in load order, must still load, and building the surfaces must succeed.
    void expectOneBoxAndLoadingGoesOn() {
        int result = 0;
        EXPECT_EQ(errorBoxes("Error in Load Bitmap 1 !", [&] { result = loadArtwork(window); }), 1);
        EXPECT_EQ(result, 1);
        ASSERT_NE(appState.surfaces.wallpaperSurface, nullptr);
        EXPECT_EQ(platform::readPixel(appState.surfaces.wallpaperSurface, 400, 240), 0u);
        EXPECT_NE(appState.surfaces.variantIconSurface, nullptr);
        EXPECT_EQ(buildSurfaces(window), 1);
    }
};

TEST_F(WallpaperFailureTest, NoFileOnTheCard) {
    // Nothing is written to the card, so no wallpaper file is found.
    expectOneBoxAndLoadingGoesOn();
}

TEST_F(WallpaperFailureTest, UnreadableFile) {
    // Starts with the "BM" signature, but the data is far too short to hold a bitmap.
    const uint8_t notABitmap[] = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    putWallpaper(notABitmap, sizeof notABitmap);
    expectOneBoxAndLoadingGoesOn();
}

TEST_F(WallpaperFailureTest, PathThatLeavesNoCard) {
    platform::setStorageCardFolder("");
    expectOneBoxAndLoadingGoesOn();
}

// A missing built-in picture shows a box worded differently from the wallpaper's, and loadArtwork
// returns 0.
TEST_F(ArtworkTest, HiddenResourceStopsLoadingWithOneBox) {
    putDefaultWallpaper();
    hideResourceForTests(kArtUsbIcon, true);
    // Starts at 1 so the assertion below proves that loadArtwork wrote 0.
    int result = 1;
    EXPECT_EQ(errorBoxes("Error in Load Bitmap !", [&] { result = loadArtwork(window); }), 1);
    // Unhidden straight after the call, so the hiding affects only that one load.
    hideResourceForTests(kArtUsbIcon, false);
    EXPECT_EQ(result, 0);

    bool reached = false;
    // Walks the table in load order: every picture before the USB icon is loaded at full size, the
    // USB surface exists but holds no picture, and every surface after it is still null.
    for (const ArtworkSize& art : kArtworkSizes) {
        SCOPED_TRACE(art.name);
        platform::Surface* surface = appState.surfaces.*art.surface;
        if (surface == appState.surfaces.usbIconSurface) {
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(testsupport::bitmapRecord(picture(surface)).width, 0) << "no picture";
            reached = true;
        } else if (reached) {
            EXPECT_EQ(surface, nullptr);
        } else {
            EXPECT_EQ(testsupport::bitmapRecord(picture(surface)).width, art.width);
        }
    }
    // Start-up goes on: the surfaces are built and the first frame is drawn.
    EXPECT_EQ(buildSurfaces(window), 1);
    // (270, 16) is where the first frame puts USB AUDIO; with no USB picture that spot stays
    // black.
    EXPECT_EQ(platform::readPixel(appState.surfaces.backBuffer, 270, 16), 0u);
}

TEST_F(ArtworkTest, BuildMakesTheBackBufferAndTheBackdropOfTheLargestMirror) {
    buildAll();
    const AppState::Surfaces& s = appState.surfaces;
    platform::BitmapRecord record;
    // The backdrop is a 614 x 210, 32-bit bitmap, and each bitmap must be the one selected into
    // its surface.
    ASSERT_TRUE(platform::getBitmapRecord(s.mirrorBackdropBitmap, &record));
    EXPECT_EQ(record.width, 614);
    EXPECT_EQ(record.height, 210);
    EXPECT_EQ(record.bitsPerPixel, 32);
    EXPECT_EQ(platform::selectedBitmap(s.backBuffer), s.backBufferBitmap);
    EXPECT_EQ(platform::selectedBitmap(s.mirrorBackdrop), s.mirrorBackdropBitmap);
}

// The first frame: the panel with the bright AUX icon at (174, 16) and USB AUDIO at (270, 16),
// settings being unloaded still; the window receives it whole.
TEST_F(ArtworkTest, FirstFrameShowsThePanelWithItsStartIcons) {
    buildAll();
    const AppState::Surfaces& s = appState.surfaces;
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x) {
            uint32_t expected = platform::readPixel(s.panelArtSurface, x, y);
            // The icons' top 14 rows (y 16 to 29) form the bright AUX band at x 174 to 225 and the
            // USB AUDIO band at x 270 to 341. The back buffer and the window must both match this
            // expected frame.
            if (x >= 174 && x < 174 + 52 && y >= 16 && y < 30)
                expected = platform::readPixel(s.auxIconSurface, x - 174, y - 16);
            if (x >= 270 && x < 270 + 72 && y >= 16 && y < 30)
                expected = platform::readPixel(s.usbIconSurface, x - 270, y - 16);
            const uint32_t got = platform::readPixel(s.backBuffer, x, y);
            // Only the first five mismatching pixels are reported; the rest are counted without a
            // message.
            if ((got != expected || drawingtest::windowPixel(window, x, y) != expected) &&
                ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    // The two rows of each icon differ, so a wrong row choice would show.
    bool auxRowsDiffer = false, usbRowsDiffer = false;
    // Compares each row of the top band with the row 14 below it.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 72; ++x) {
            auxRowsDiffer |= platform::readPixel(s.auxIconSurface, x, y) !=
                             platform::readPixel(s.auxIconSurface, x, y + 14);
            usbRowsDiffer |= platform::readPixel(s.usbIconSurface, x, y) !=
                             platform::readPixel(s.usbIconSurface, x, y + 14);
        }
    EXPECT_TRUE(auxRowsDiffer);
    EXPECT_TRUE(usbRowsDiffer);
}

TEST_F(ArtworkTest, ReleaseEmptiesTheDrawingSurfacesAndMayRunTwice) {
    releaseSurfaces(); // nothing built yet: every field is null and skipped
    buildAll();
    platform::Surface* panel = appState.surfaces.panelArtSurface;
    // Two releases in a row: the second finds null fields and changes nothing.
    releaseSurfaces();
    releaseSurfaces();
    const AppState::Surfaces& s = appState.surfaces;
    EXPECT_FALSE(drawingSurfacesReady());
    EXPECT_EQ(s.backBuffer, nullptr);
    EXPECT_EQ(s.backBufferBitmap, nullptr);
    EXPECT_EQ(s.backBufferOriginalBitmap, nullptr);
    EXPECT_EQ(s.mirrorBackdrop, nullptr);
    EXPECT_EQ(s.mirrorBackdropBitmap, nullptr);
    EXPECT_EQ(s.panelArtSurface, panel) << "the artwork lasts until the process ends";
}

} // namespace
