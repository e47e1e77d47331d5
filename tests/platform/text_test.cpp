/*
 * Tests drawTextCentred on memory surfaces that start filled with one sentinel colour, so any
 * pixel that differs was painted by the text. Screen owns a surface with a bitmap selected into
 * it, either a compatible bitmap or a DIB section. changedOutside counts strays beyond a
 * rectangle, changedColumns finds the leftmost and rightmost painted columns, and boxWidth turns
 * those columns into the width of the drawn box on a fresh screen. The tests cover centring and
 * background, both bitmap kinds, clipping, the width hint, font fallback, bad bytes and calls that
 * must draw nothing.
 */
#include <climits>
#include <gtest/gtest.h>
#include <string>

#include "platform/surfaces.h"

using namespace platform;

namespace {

// Every Screen is filled with this colour first; a pixel the text happens to paint in exactly this
// colour would count as untouched.
constexpr uint32_t kSentinel = 0x00FF00;
constexpr int kWidth = 800;
constexpr int kHeight = 480;
// The clock line's rectangle is 558-240 = 318 pixels wide and 477-447 = 30 high, near the bottom
// of the 800x480 surface.
constexpr int kLeft = 240, kTop = 447, kRight = 558, kBottom = 477;
// 21 characters with two blanks at each end; the blanks let the tests check that the box is filled
// with background.
const std::string kLine = "  Mar.7 Sat am 9:05  ";

struct Screen {
    // Members initialise in declaration order, so the surface exists before the constructor makes
    // the bitmap.
    Surface* surface = createMemorySurface();
    Bitmap* bitmap;
    explicit Screen(bool dib = false)
        : bitmap(dib ? createDibSection(kWidth, kHeight)
                     : createCompatibleBitmap(kWidth, kHeight)) {
        // The bitmap must be selected before the fill, or the fill has no pixels to land in.
        selectBitmap(surface, bitmap);
        fillRect(surface, 0, 0, kWidth, kHeight, kSentinel);
    }
    ~Screen() {
        deleteSurface(surface);
        deleteBitmap(bitmap);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
};

TextStyle clockStyle(uint32_t background = 0x000000) {
    TextStyle style;
    style.height = 26;
    style.width = 10;
    style.weight = 200;
    style.textRgb = 0xFFFFFF;
    style.backgroundRgb = background;
    return style;
}

// Right and bottom are exclusive, so the clock rectangle covers columns 240..557 and rows
// 447..476.
bool insideRect(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x < right && y >= top && y < bottom;
}

// Scans the whole surface, so for an inverted or off-surface rectangle every painted pixel counts
// as outside.
int changedOutside(Surface* surface, int left, int top, int right, int bottom) {
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (!insideRect(x, y, left, top, right, bottom) &&
                readPixel(surface, x, y) != kSentinel)
                ++changed;
    return changed;
}

// Columns of the first and last pixel the text changed, or {-1, -1}.
std::pair<int, int> changedColumns(Surface* surface) {
    int first = -1, last = -1;
    // Columns are the outer loop, so the first hit is the leftmost painted column; break moves on
    // once a column is known to be painted.
    for (int x = 0; x < kWidth; ++x)
        for (int y = 0; y < kHeight; ++y)
            if (readPixel(surface, x, y) != kSentinel) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Draws into rows 100..199 across the full 800 columns so wide text is not clipped; painted
// columns 300..480 give 181, and nothing painted gives 0.
int boxWidth(const std::string& text, const TextStyle& style) {
    Screen screen;
    drawTextCentred(screen.surface, 0, 100, kWidth, 200, text, style);
    auto [first, last] = changedColumns(screen.surface);
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

TEST(Text, ClockLineIsCentredAtTheTopOnItsBackgroundAndStaysInside) {
    constexpr uint32_t kNavy = 0x000080;
    Screen screen;
    drawTextCentred(screen.surface, kLeft, kTop, kRight, kBottom, kLine, clockStyle(kNavy));
    EXPECT_EQ(changedOutside(screen.surface, kLeft, kTop, kRight, kBottom), 0);

    auto [first, last] = changedColumns(screen.surface);
    ASSERT_GE(first, kLeft);
    const int leftMargin = first - kLeft;
    // kRight - 1 is the last column inside; with first 300 and last 497 both margins are 60.
    const int rightMargin = kRight - 1 - last;
    EXPECT_LE(std::abs(leftMargin - rightMargin), 1) << first << ".." << last;
    EXPECT_GT(leftMargin, 0) << "the line is narrower than its rectangle";

    int background = 0, bright = 0;
    // The box is one cell high: 26 rows from the top of the rectangle.
    for (int y = kTop; y < kBottom; ++y)
        for (int x = first; x <= last; ++x) {
            // Rows 473..476 lie below the one-cell box and must keep the sentinel.
            if (y >= kTop + 26) {
                ASSERT_EQ(readPixel(screen.surface, x, y), kSentinel) << x << "," << y;
                continue;
            }
            const uint32_t rgb = readPixel(screen.surface, x, y);
            background += rgb == kNavy;
            // Pixels whose red byte is 0xC0 or more count as near the white text colour.
            bright += (rgb & 0xFF0000) >= 0xC00000;
            // Every pixel of the box between its first and last column must be repainted, as
            // background or text.
            ASSERT_NE(rgb, kSentinel)
                << "a cell of the box kept the old picture at " << x << "," << y;
        }
    EXPECT_GT(background, 0);
    EXPECT_GT(bright, 50);
    // The leading blanks are pure background, from the top row of the rectangle.
    EXPECT_EQ(readPixel(screen.surface, first, kTop), kNavy);
    // Two columns in and 12 rows down is still inside the first leading blank.
    EXPECT_EQ(readPixel(screen.surface, first + 2, kTop + 12), kNavy);
}

TEST(Text, SameLookOnBothBitmapKinds) {
    Screen compatible(false);
    Screen dib(true);
    drawTextCentred(compatible.surface, kLeft, kTop, kRight, kBottom, kLine, clockStyle());
    drawTextCentred(dib.surface, kLeft, kTop, kRight, kBottom, kLine, clockStyle());
    // Includes a two-pixel border around the rectangle, so a spill on either bitmap kind also
    // shows.
    for (int y = kTop - 2; y < kBottom + 2; ++y)
        for (int x = kLeft - 2; x < kRight + 2; ++x)
            ASSERT_EQ(readPixel(dib.surface, x, y), readPixel(compatible.surface, x, y))
                << x << "," << y;
}

TEST(Text, ClippedToRectanglesSmallerThanTheTextOrPartlyOffTheSurface) {
    struct Case {
        const char* what;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {"narrow and short", 100, 100, 140, 110},
        {"one pixel", 300, 300, 301, 301},
        {"off the top left", -30, -10, 20, 12},
        {"off the bottom right", 780, 470, 900, 520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen;
        // Twelve W's make the text wider than every rectangle in the cases.
        drawTextCentred(screen.surface, c.left, c.top, c.right, c.bottom, "WWWWWWWWWWWWgjpqy",
                        clockStyle());
        EXPECT_EQ(changedOutside(screen.surface, c.left, c.top, c.right, c.bottom), 0);
        // The text is wider than every rectangle, so its box covers the visible part whole.
        for (int y = std::max(c.top, 0); y < std::min(c.bottom, kHeight); ++y)
            for (int x = std::max(c.left, 0); x < std::min(c.right, kWidth); ++x)
                ASSERT_NE(readPixel(screen.surface, x, y), kSentinel) << x << "," << y;
    }
}

TEST(Text, WidthHintNarrowsTheLine) {
    TextStyle natural = clockStyle();
    natural.width = 0;
    TextStyle narrow = clockStyle();
    narrow.width = 5;
    const int clockWidth = boxWidth(kLine, clockStyle());
    // 21 characters at an average of 10 pixels; blanks are narrower than the average.
    EXPECT_GT(clockWidth, 140);
    EXPECT_LT(clockWidth, 230);
    // Halving the width hint must bring the box under 70%: with clockWidth 200 the narrow box must
    // be under 140.
    EXPECT_LT(boxWidth(kLine, narrow), clockWidth * 7 / 10);
    // Width 0 leaves the font its own width, which must land within a fifth of the hinted one, 200
    // +- 40.
    EXPECT_NEAR(boxWidth(kLine, natural), clockWidth, clockWidth / 5);
}

TEST(Text, UnknownFamilyFallsBackAndBadBytesDoNotEndTheLine) {
    TextStyle unknown = clockStyle();
    unknown.family = "No Such Family At All";
    EXPECT_GT(boxWidth("Mar.7", unknown), 20);
    // The literal is split because B is a hex digit and would otherwise continue the \xff escape.
    EXPECT_GT(boxWidth("A\xff"
                       "B",
                       clockStyle()),
              boxWidth("AB", clockStyle()));
    // A lead byte cut off at the end of the text still draws something.
    EXPECT_GT(boxWidth("A\xc3", clockStyle()), boxWidth("A", clockStyle()));
}

TEST(Text, NothingToDrawLeavesTheSurfaceAlone) {
    struct Case {
        const char* what;
        int left, top, right, bottom;
        std::string text;
        int height;
    };
    const Case cases[] = {
        {"empty text", kLeft, kTop, kRight, kBottom, "", 26},
        {"empty rectangle", kLeft, kTop, kLeft, kBottom, kLine, 26},
        {"inverted rectangle", kRight, kBottom, kLeft, kTop, kLine, 26},
        {"rectangle off the surface", 900, 0, 1000, 30, kLine, 26},
        {"zero height", kLeft, kTop, kRight, kBottom, kLine, 0},
        {"absurd height", kLeft, kTop, kRight, kBottom, kLine, INT_MAX},
        {"extreme rectangle", INT_MIN, INT_MIN, INT_MIN + 5, INT_MIN + 5, kLine, 26},
    };
    for (const Case& c : cases) {
        Screen screen;
        TextStyle style = clockStyle();
        style.height = c.height;
        drawTextCentred(screen.surface, c.left, c.top, c.right, c.bottom, c.text, style);
        // first is -1 only when no pixel anywhere changed.
        EXPECT_EQ(changedColumns(screen.surface).first, -1) << c.what;
    }
    // A null surface must just return; the test passes as long as the call does.
    drawTextCentred(nullptr, kLeft, kTop, kRight, kBottom, kLine, clockStyle());
}
