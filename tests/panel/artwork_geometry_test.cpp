// The built-in artwork read back as the program sees it: picture, touch regions and lamps agree.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "panel/artwork.h"
#include "panel/glow.h"
#include "panel/layout.h"
#include "panel/touch_map.h"
#include "platform/surfaces.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace {

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Looks up a built-in bitmap by id; a missing id records a non-fatal failure and yields one shared
// value-initialised bitmap, so the remaining checks still run.
const ResourceBitmap& art(int id) {
    const ResourceBitmap* bitmap = findResourceBitmap(id);
    if (!bitmap) ADD_FAILURE() << "no bitmap " << id;
    static const ResourceBitmap none{};
    return bitmap ? *bitmap : none;
}

// Pixels are three bytes each in rows with no padding, stored blue, green, red, so the bytes are
// read back in reverse; for a width of 800, pixel (2, 1) starts at byte (800 + 2) * 3 = 2406, and
// its red value is byte 2408.
Rgb at(const ResourceBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.pixels + (size_t(y) * size_t(bitmap.width) + size_t(x)) * 3;
    return {p[2], p[1], p[0]};
}

// Print ink: light in every channel, unlike the grey key faces, the red bar and the glass.
bool isInk(Rgb c) {
    // The test is on the weakest channel, so (200, 160, 150) counts as ink, while pure red (255,
    // 0, 0) and mid grey (128, 128, 128) do not.
    return std::min({c.r, c.g, c.b}) >= 150;
}

// Both bounds are inclusive, so x1 and y1 are the last pixels that belong to the key.
bool inRegion(const TouchRegion& key, int x, int y) {
    return x >= key.x0 && x <= key.x1 && y >= key.y0 && y <= key.y1;
}

// The last pixel row of the key's lamp; indicator 0 means the key has no lamp, and -1 lets every
// row of such a key hold print.
int lampBottom(const TouchRegion& key) {
    return key.indicator ? kGlowLamps[key.indicator].y + kLampHeight - 1 : -1;
}

} // namespace

TEST(ArtworkGeometry, EveryBitmapHasItsSize) {
    const struct {
        int id, width, height;
    } sizes[] = {{kArtPanel, 800, 480},    {kArtPresetGlow, 64, 12}, {kArtKeyRowGlow, 64, 12},
                 {kArtSideGlow, 64, 12},   {kArtTopGlow, 64, 12},    {kArtTimerIcon, 73, 42},
                 {kArtAuxIcon, 52, 29},    {kArtUsbIcon, 72, 28},    {kArtPhoto, 800, 480},
                 {kArtVariantIcon, 46, 10}};
    for (const auto& size : sizes) {
        const ResourceBitmap& bitmap = art(size.id);
        EXPECT_EQ(bitmap.width, size.width) << size.id;
        EXPECT_EQ(bitmap.height, size.height) << size.id;
    }
    // Called directly rather than through art(), so an absent id is the expected answer here and
    // records no failure.
    EXPECT_EQ(findResourceBitmap(189), nullptr);
}

// Putting a lamp out copies the unlit half of its sheet: it must be exactly the face under it.
TEST(ArtworkGeometry, UnlitLampsEqualTheFaceAtEveryLamp) {
    const ResourceBitmap& face = art(kArtPanel);
    // Starts at 1 because entry 0 stands for "no lamp", as lampBottom treats it.
    for (int id = 1; id < int(std::size(kGlowLamps)); ++id) {
        const GlowLamp& lamp = kGlowLamps[id];
        const ResourceBitmap& sheet = art(int(lamp.sheet));
        int differing = 0;
        // Each sheet holds the lit lamp in its left kLampWidth columns and the unlit lamp in the
        // next kLampWidth columns, so the unlit pixel for x is read at kLampWidth + x.
        for (int y = 0; y < kLampHeight; ++y)
            for (int x = 0; x < kLampWidth; ++x)
                differing += !(at(sheet, kLampWidth + x, y) == at(face, lamp.x + x, lamp.y + y));
        EXPECT_EQ(differing, 0) << "lamp " << id;
        // Lit: a bright oval that fades into the unlit look at its edge.
        const Rgb centre = at(sheet, kLampWidth / 2, kLampHeight / 2);
        const Rgb unlit = at(sheet, kLampWidth + kLampWidth / 2, kLampHeight / 2);
        // The lit centre must be brighter by more than 240 across the three channels: an unlit
        // centre of 60 + 60 + 60 = 180 needs a lit sum of at least 421.
        EXPECT_GT(centre.r + centre.g + centre.b, unlit.r + unlit.g + unlit.b + 240)
            << "lamp " << id;
        // The lit corner equals the unlit corner, so the glow has faded out by its edge.
        EXPECT_EQ(at(sheet, 0, 0), at(sheet, kLampWidth, 0)) << "lamp " << id;
    }
}

TEST(ArtworkGeometry, PrintLiesInsideItsKeyBelowItsLamp) {
    const ResourceBitmap& face = art(kArtPanel);
    // One counter for each entry of kTouchMap, at the same index.
    std::vector<int> inkPerRow(std::size(kTouchMap), 0);
    for (int y = 0; y < face.height; ++y)
        for (int x = 0; x < face.width; ++x) {
            if (!isInk(at(face, x, y))) continue;
            if (x >= int(kExitCornerMinX) && y <= int(kExitCornerMaxY)) continue; // 1.20 and cross
            bool owned = false;
            for (size_t row = 0; row < std::size(kTouchMap); ++row) {
                const TouchRegion& key = kTouchMap[row];
                // Keys with an empty label are skipped, and ink must lie strictly below the lamp's
                // last row; a pixel inside several overlapping keys is counted for each of them.
                if (!*key.label || !inRegion(key, x, y) || y <= lampBottom(key)) continue;
                owned = true;
                ++inkPerRow[row];
            }
            EXPECT_TRUE(owned) << "ink at " << x << ", " << y;
            // Stops at the first unowned pixel so that one misplaced print cannot flood the output
            // with failures.
            if (!owned) return;
        }
    for (size_t row = 0; row < std::size(kTouchMap); ++row) {
        if (!*kTouchMap[row].label) continue;
        // More than 20 ink pixels means each labelled key actually carries its print.
        EXPECT_GT(inkPerRow[row], 20) << kTouchMap[row].label;
    }
}

TEST(ArtworkGeometry, ExitCornerCarriesTheCrossAndTheVersionMark) {
    const ResourceBitmap& face = art(kArtPanel);
    int ink = 0;
    // The corner is every column from kExitCornerMinX to the right edge, over rows 0 through
    // kExitCornerMaxY inclusive: the same area the previous test skips.
    for (int y = 0; y <= int(kExitCornerMaxY); ++y)
        for (int x = int(kExitCornerMinX); x < face.width; ++x) ink += isInk(at(face, x, y));
    EXPECT_GT(ink, 60);
}

TEST(ArtworkGeometry, RunTimeDrawingAreasAreDark) {
    const ResourceBitmap& face = art(kArtPanel);
    for (int y = kLargeMirrorRect.y; y < kLargeMirrorRect.y + kLargeMirrorRect.h; ++y)
        for (int x = kLargeMirrorRect.x; x < kLargeMirrorRect.x + kLargeMirrorRect.w; ++x) {
            const Rgb c = at(face, x, y);
            // Near-black is enough for the mirror area, with every channel below 32; ASSERT stops
            // at the first bad pixel.
            ASSERT_LT(std::max({c.r, c.g, c.b}), 32) << x << ", " << y;
        }
    // The clock and variant-icon areas must be exactly black, with no tolerance.
    for (ScreenRect r : {kClockRect, kVariantIconRect})
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                ASSERT_EQ(at(face, x, y), (Rgb{0, 0, 0})) << x << ", " << y;
}

// The AUX loop and USB icons are pasted over the first two unlabelled keys, both where the
// first frame puts them and where every later paint does.
TEST(ArtworkGeometry, IconBackgroundsMatchTheKeysUnderThem) {
    const ResourceBitmap& face = art(kArtPanel);
    const struct {
        int icon, x, y, w;
    } placements[] = {{kArtAuxIcon, kAuxIconRect.x, kAuxIconRect.y, kAuxIconRect.w},
                      {kArtAuxIcon, kFirstFrameAuxX, kFirstFrameAuxY, kAuxIconRect.w},
                      {kArtUsbIcon, kUsbIconRect.x, kUsbIconRect.y, kUsbIconRect.w},
                      {kArtUsbIcon, kFirstFrameUsbX, kFirstFrameUsbY, kUsbIconRect.w}};
    // Either row band (bright or dim AUX, USB AUDIO or NAVI) may be pasted; the icon's left
    // column is bare background.
    for (const auto& p : placements)
        for (int row = 0; row < 2 * kIconRowHeight; ++row) {
            // The icon's column 0 gives the background for that row, and every panel pixel across
            // the icon's width on that row must equal it.
            const Rgb background = at(art(p.icon), 0, row);
            for (int x = 0; x < p.w; ++x)
                ASSERT_EQ(at(face, p.x + x, p.y + row % kIconRowHeight), background)
                    << "icon " << p.icon << " row " << row << " at x " << p.x + x;
        }
}

TEST(ArtworkGeometry, VariantIconUsesOnlySixteenColours) {
    // The sixteen allowed colours; palette[0], black, is the background and is not counted as ink.
    const Rgb palette[] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                           {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                           {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    const ResourceBitmap& icon = art(kArtVariantIcon);
    int ink[3] = {};
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const Rgb c = at(icon, x, y);
            ASSERT_NE(std::find(std::begin(palette), std::end(palette), c), std::end(palette))
                << x << ", " << y;
            // Only the first three cells are counted: x / kVariantCellWidth picks cell 0, 1 or 2,
            // and each non-black pixel adds one to that cell.
            if (x < 3 * kVariantCellWidth) ink[x / kVariantCellWidth] += !(c == palette[0]);
        }
    for (int cell : ink) EXPECT_GT(cell, 5); // V1, V2 and X each drawn in their own cell
}

TEST(ArtworkGeometry, DefaultWallpaperDecodesAsAFullScreenPicture) {
    size_t size = 0;
    // The wallpaper is stored as a whole image file, so it goes through the platform's image
    // loader, and the decoded picture is freed afterwards.
    const uint8_t* file = defaultWallpaperFile(&size);
    platform::Bitmap* picture = platform::loadBitmapFromMemory(file, size);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(testsupport::bitmapRecord(picture).width, kScreenWidth);
    EXPECT_EQ(testsupport::bitmapRecord(picture).height, kScreenHeight);
    platform::deleteBitmap(picture);
}
