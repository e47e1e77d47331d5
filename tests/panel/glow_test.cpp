/*
 * Checks where key lamps glow by drawing onto a fake setup. SetUp installs four 64 x 12 sprite
 * sheets, and every pixel of a sheet encodes its sheet tag, row and column. It also fills an 800 x
 * 480 target with a ground colour. Each test sets appState.pen.pressedKey, calls drawKeyGlow or
 * eraseKeyGlow, and then expectTarget compares every target pixel against one 32 x 12 block taken
 * from a chosen sheet half. Drawing keeps the pressed key, while erasing and unknown ids reset it
 * to 0.
 */
#include "panel/glow_internal.h"

#include <gtest/gtest.h>
#include <limits>

#include "core/state.h"
#include "tests/panel/drawing_fixture.h"

namespace {

using SurfaceField = platform::Surface* AppState::Surfaces::*;

// Names one glow surface field of AppState::Surfaces through a pointer to member, together with
// the tag its fake sheet carries.
struct Sheet {
    SurfaceField surface;
    uint32_t tag; // high byte of every pixel of the sheet
};

// The tags differ in the high byte, so a lamp copied from the wrong sheet fails the pixel
// comparison.
constexpr Sheet kSheets[] = {
    {&AppState::Surfaces::presetGlowSurface, 0x190000},
    {&AppState::Surfaces::keyRowGlowSurface, 0x910000},
    {&AppState::Surfaces::sideGlowSurface, 0x920000},
    {&AppState::Surfaces::topGlowSurface, 0x940000},
};

// Sheet pixel (x, y) reads tag | y << 8 | x, so the target tells which sheet and which half
// (x 0 to 31 lit, 32 to 63 unlit) landed where.
uint32_t sheetPixel(uint32_t tag, int x, int y) {
    // For example, tag 0x910000 at x 5, y 3 reads 0x910305. Any x up to 63 and y up to 11 stays in
    // the low two bytes and never touches the tag.
    return tag | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
}

constexpr uint32_t kTargetGround = 0x0A0B0C;

class GlowTest : public drawingtest::DrawingTest {
  protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // The sheets are assigned after buildSurfaces returns, so the pointers written below are
        // the ones left in the glow fields.
        ASSERT_EQ(buildSurfaces(window), 1);
        for (const Sheet& sheet : kSheets) {
            platform::Surface* surface = platform::createMemorySurface();
            // The width of 64 holds the two 32-pixel halves, and the 12 rows match the lamp height
            // that expectTarget checks.
            platform::selectBitmap(surface, platform::createCompatibleBitmap(64, 12));
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 64; ++x)
                    platform::fillRect(surface, x, y, 1, 1, sheetPixel(sheet.tag, x, y));
            appState.surfaces.*sheet.surface = surface;
        }
        target = platform::createMemorySurface();
        platform::selectBitmap(target, platform::createCompatibleBitmap(800, 480));
        platform::fillRect(target, 0, 0, 800, 480, kTargetGround);
    }
    void TearDown() override {
        // The target's bitmap is freed before the surface it is selected into.
        platform::deleteBitmap(platform::selectedBitmap(target));
        platform::deleteSurface(target);
        DrawingTest::TearDown();
    }

    // Every target pixel: the lamp block from the sheet's given half at (x, y), ground elsewhere.
    void expectTarget(int lampX, int lampY, uint32_t tag, int half) {
        // Every pixel is still compared, but only the first three mismatches are reported, so one
        // misplaced block does not flood the output.
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                const bool inLamp = x >= lampX && x < lampX + 32 && y >= lampY && y < lampY + 12;
                const uint32_t expected =
                    inLamp ? sheetPixel(tag, x - lampX + half, y - lampY) : kTargetGround;
                if (platform::readPixel(target, x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
            }
    }
    // A lamp corner at (-100, -100) keeps inLamp false everywhere, so every pixel must be ground.
    void expectNothingDrawn() { expectTarget(-100, -100, 0, 0); }

    platform::Surface* target = nullptr;
};

struct LampCase {
    uint32_t id;
    int x, y;
    uint32_t sheetTag;
};

TEST_F(GlowTest, LampsLightAndGoOutWhereTheKeysAre) {
    const LampCase cases[] = {
        {1, 36, 431, 0x940000},  {2, 135, 290, 0x190000},  {7, 629, 290, 0x190000},
        {9, 41, 355, 0x910000},  {13, 272, 355, 0x910000}, {16, 337, 355, 0x910000},
        {17, 745, 67, 0x920000}, {20, 20, 215, 0x920000},  {22, 20, 142, 0x920000},
        {23, 674, 1, 0x940000},  {25, 89, 1, 0x940000},    {28, 706, 355, 0x940000},
        {29, 392, 1, 0x940000},
    };
    for (const LampCase& t : cases) {
        SCOPED_TRACE(testing::Message() << "indicator " << t.id);
        // The target is refilled for each case, so a lamp left by an earlier case cannot pass as
        // this one.
        platform::fillRect(target, 0, 0, 800, 480, kTargetGround);
        appState.pen.pressedKey = t.id;
        drawKeyGlow(target);
        expectTarget(t.x, t.y, t.sheetTag, 0);
        EXPECT_EQ(appState.pen.pressedKey, t.id);
        drawKeyGlow(target); // a second call draws the same lamp again
        expectTarget(t.x, t.y, t.sheetTag, 0);
        EXPECT_EQ(appState.pen.pressedKey, t.id);

        // The target is refilled before erasing, so the unlit half can only have come from
        // eraseKeyGlow.
        platform::fillRect(target, 0, 0, 800, 480, kTargetGround);
        eraseKeyGlow(target);
        expectTarget(t.x, t.y, t.sheetTag, 32);
        EXPECT_EQ(appState.pen.pressedKey, 0u);
    }
}

TEST_F(GlowTest, NoLampOrUnknownIdDrawsNothingAndClears) {
    // Id 0 means no key, and 30 and the type's maximum lie beyond the largest id the lamp test
    // uses.
    for (IndicatorId id :
         {IndicatorId{0}, IndicatorId{30}, std::numeric_limits<IndicatorId>::max()}) {
        SCOPED_TRACE(testing::Message() << "id " << int(id));
        appState.pen.pressedKey = id;
        drawKeyGlow(target);
        EXPECT_EQ(appState.pen.pressedKey, 0u);
        appState.pen.pressedKey = id;
        eraseKeyGlow(target);
        EXPECT_EQ(appState.pen.pressedKey, 0u);
        // The target is checked after both calls, so neither drawKeyGlow nor eraseKeyGlow may have
        // touched it.
        expectNothingDrawn();
    }
}

} // namespace
