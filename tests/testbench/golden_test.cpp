/*
 * Checks the golden-picture comparison: how compareScreen counts differing pixels against a limit
 * within a region, a mask or the whole picture, how screenDiff paints the result, and how goldens
 * are read from PNG bytes or files. Pictures are built in memory with filled(), and the PNG cases
 * round-trip through a temporary folder.
 */
#include "testbench/golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/screenshot.h"
#include "tests/support/support.h"

using namespace testbench;

namespace {

// A width by height picture of one colour; the width is widened to size_t before the multiply.
ScreenPicture filled(int width, int height, uint32_t colour) {
    return {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, colour)};
}

// Counts, limits (a count or a share of the compared area) and the box, for a region, a mask
// and the whole picture.
TEST(Golden, CountsDifferencesAgainstTheLimitInTheComparedArea) {
    const ScreenPicture expected = filled(10, 10, 0x102030);
    ScreenPicture actual = expected;
    actual.pixels[2 * 10 + 3] = 0; // (3, 2)
    actual.pixels[7 * 10 + 8] = 0; // (8, 7)
    MonoPicture mask{10, 10, std::vector<uint8_t>(100, 0)};
    mask.dots[7 * 10 + 8] = 1;
    struct Case {
        CompareArea area;
        size_t differ, compared, limit;
        int left, top, right, bottom;
    };
    // Each row gives the area, then the differing count, the compared count, the limit and the
    // box. A zero-size area means the whole picture of 100 pixels. The region at x 5 covers rows 0
    // to 4, so (8, 7) falls outside and nothing differs. A share limit of 4 over 25 compared
    // pixels comes out as 1. The mask has only (8, 7) set, so one pixel is compared.
    const Case cases[] = {
        {{}, 2, 100, 0, 3, 2, 8, 7},
        {{0, 0, 0, 0, {}, 2, false}, 2, 100, 2, 3, 2, 8, 7},
        {{0, 0, 5, 5, {}, 0, false}, 1, 25, 0, 3, 2, 3, 2},
        {{0, 0, 5, 5, {}, 4, true}, 1, 25, 1, 3, 2, 3, 2},
        {{5, 0, 5, 5, {}, 0, false}, 0, 25, 0, 5, 5, -1, -1},
        {{0, 0, 0, 0, mask, 0, false}, 1, 1, 0, 8, 7, 8, 7},
    };
    for (const Case& c : cases) {
        const PictureDiff diff = compareScreen(expected, actual, c.area);
        EXPECT_EQ(diff.differ, c.differ);
        EXPECT_EQ(diff.compared, c.compared);
        EXPECT_EQ(diff.limit, c.limit);
        EXPECT_EQ(diff.within(), c.differ <= c.limit);
        // With nothing differing the box is left unchecked, so the -1 entries are never compared.
        if (c.differ == 0) continue;
        EXPECT_EQ(diff.left, c.left);
        EXPECT_EQ(diff.top, c.top);
        EXPECT_EQ(diff.right, c.right);
        EXPECT_EQ(diff.bottom, c.bottom);
    }
    EXPECT_EQ(describeDiff(compareScreen(expected, actual, {}), "pixels"),
              "2 pixels differ (limit 0 of 100) in the box 3,2 to 8,7");
}

// The diff marks differing pixels red, fades agreeing ones and leaves what was not compared
// white.
TEST(Golden, ScreenDiffMarksOnlyTheComparedArea) {
    const ScreenPicture expected = filled(4, 1, 0x000000);
    ScreenPicture actual = expected;
    actual.pixels[0] = actual.pixels[3] = 0x00FF00;
    // Only pixels 0 and 1 are compared. Pixel 0 differs and turns red, pixel 1 agrees and is
    // faded, and pixel 3 stays white although it differs.
    const ScreenPicture diff = screenDiff(expected, actual, {0, 0, 2, 1, {}, 0, false});
    EXPECT_EQ(diff.pixels, (std::vector<uint32_t>{0xFF0000, 0xBFBFBF, 0xFFFFFF, 0xFFFFFF}));
}

// Goldens come in every PNG form; what is no PNG, or larger than any panel, is refused.
TEST(Golden, ReadsPngGoldensOfAnyFormAndRefusesOthers) {
    const std::string folder = testsupport::makeTempDir("golden");
    ScreenPicture colour = filled(3, 2, 0x123456);
    colour.pixels[5] = 0xFEDCBA;
    std::string error;
    ASSERT_TRUE(platform::writePng(folder + "/c.png", colour.pixels.data(), 3, 2, 12, &error));
    ScreenPicture back;
    ASSERT_TRUE(readScreenPicture(folder + "/c.png", &back, &error)) << error;
    EXPECT_EQ(back.pixels, colour.pixels);
    ASSERT_TRUE(writeMonoPng(folder + "/m.png", MonoPicture{2, 1, {1, 0}}, &error));
    ASSERT_TRUE(readScreenPicture(folder + "/m.png", &back, &error)) << error;
    EXPECT_EQ(back.pixels, (std::vector<uint32_t>{0x000000, 0xFFFFFF})) << "1-bit grey";
    // Built with explicit lengths so the NUL bytes inside the literals stay part of the string.
    const std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x10\0\0\0\x10\0", 24) +
                             std::string("\x08\x02\0\0\0", 5);
    for (const std::string& bytes :
         {std::string("P1 1 1 1"), std::string("\x89PNG\r\n\x1a\n"), huge}) {
        EXPECT_FALSE(decodeScreenPicture(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), &back, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(readScreenPicture(folder + "/none.png", &back, &error));
    EXPECT_NE(error.find("none.png"), std::string::npos) << error;
}

} // namespace
