// The simulator's LCD text with the monospace face fontconfig resolves. ctest runs these once per
// common face, each with a fontconfig file that prefers it and FRONTPANEL_TEST_FONT naming the
// face's file, so a face that lays text out wrongly shows up by name.
#include "sim/lcd_font.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/fonts.h"
#include "sim/sim.h"

namespace {

using Image = std::vector<uint8_t>;

struct Span {
    int left = 0;
    int right = 0; // exclusive
};

// Runs of inked columns in rows [top, bottom), joined across gaps narrower than minGap: the words
// as a reader sees them.
std::vector<Span> inkRuns(const Image& pixels, int top, int bottom, int minGap) {
    std::vector<Span> runs;
    for (int x = 0; x < sim::kLcdWidth; x++) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; y++) ink = pixels[y * sim::kLcdWidth + x] != 0;
        if (!ink) continue;
        if (!runs.empty() && x - runs.back().right < minGap)
            runs.back().right = x + 1;
        else
            runs.push_back({x, x + 1});
    }
    return runs;
}

class LcdText : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* wanted = std::getenv("FRONTPANEL_TEST_FONT");
        std::string file;
        int index = 0;
        // Without a usable face the simulator leaves text out, and every width is 0.
        if (!platform::findFontFile("monospace", 700, &file, &index) ||
            sim::lcdTextWidth(13, "M") == 0)
            GTEST_SKIP() << "no monospace face installed";
        if (wanted && file.find(wanted) == std::string::npos)
            GTEST_SKIP() << wanted << " is not installed (tools/install-deps.sh); got " << file;
    }
};

TEST_F(LcdText, EveryCharacterTakesOneCellOfTheGlyphsOwnAdvance) {
    const std::string characters = "0123456789.:/%<>+- ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int size : {13, 16, 28, 36}) {
        const int cell = sim::lcdTextWidth(size, "M");
        EXPECT_GE(cell, size * 45 / 100) << size;
        EXPECT_LE(cell, size * 75 / 100) << size;
        for (char c : characters)
            EXPECT_EQ(sim::lcdTextWidth(size, std::string(1, c)), cell) << size << " '" << c << "'";
        EXPECT_EQ(sim::lcdTextWidth(size, characters), cell * int(characters.size())) << size;
    }
}

// The line drawn at once is the characters drawn one by one, a cell apart, and a reader finds
// its words where the cells put them.
TEST_F(LcdText, WordsSitInTheirCells) {
    struct Case {
        int size;
        int top;
        std::string text;
        std::vector<std::pair<int, int>> words; // first and last character
    };
    const Case cases[] = {
        {13, 15, "FM1 P1 ST VOL 12", {{0, 2}, {4, 5}, {7, 8}, {10, 12}, {14, 15}}},
        {36, 34, "96.30 MHz", {{0, 4}, {6, 8}}},
        {28, 70, "< ON >", {{0, 0}, {2, 3}, {5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        constexpr int x = 5;
        const int cell = sim::lcdTextWidth(c.size, "M");
        Image line(sim::kLcdWidth * sim::kLcdHeight), apart(line.size());
        EXPECT_EQ(sim::drawLcdText(line.data(), x, c.top, c.size, c.text),
                  cell * int(c.text.size()));
        for (size_t i = 0; i < c.text.size(); i++)
            sim::drawLcdText(apart.data(), x + int(i) * cell, c.top, c.size, c.text.substr(i, 1));
        EXPECT_EQ(line, apart);

        std::vector<Span> words = inkRuns(line, 0, sim::kLcdHeight, cell * 2 / 3);
        ASSERT_EQ(words.size(), c.words.size());
        for (size_t w = 0; w < words.size(); w++) {
            const int cellLeft = x + c.words[w].first * cell;
            const int cellRight = x + (c.words[w].second + 1) * cell;
            EXPECT_GE(words[w].left, cellLeft - 1) << "word " << w;
            EXPECT_LE(words[w].left, cellLeft + cell / 2) << "word " << w;
            EXPECT_LE(words[w].right, cellRight + 1) << "word " << w;
            EXPECT_GE(words[w].right, cellRight - cell / 2) << "word " << w;
        }
    }
}

} // namespace
