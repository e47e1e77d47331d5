// Golden pictures of the panel and the LCD: reading them, comparing a region or a mask's dots
// with a limit on how many may differ, and the diff picture of what was compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testbench/mono_image.h"

namespace testbench {

// Colour pictures as the panel shows them: XRGB, rows top first.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Any PNG (grey, palette, RGB, with or without alpha, which is dropped).
bool decodeScreenPicture(const uint8_t* data, size_t size, ScreenPicture* picture,
                         std::string* error);
bool readScreenPicture(const std::string& path, ScreenPicture* picture, std::string* error);

// What a check compares: a box (width 0: the whole picture) or the lit dots of a mask as large as
// the picture, and how many may differ: a count, or a percentage of the compared dots.
struct CompareArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    MonoPicture mask; // empty: no mask
    uint32_t maxDiff = 0;
    bool percent = false;
    bool compared(int px, int py) const;
};

// What a check found: the differing dots and the box around them.
struct PictureDiff {
    size_t differ = 0;
    size_t compared = 0;
    size_t limit = 0;
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive; right < left: none differ
    size_t outsideColumns = 0; // those in columns [0, columnsFrom) or beyond columnsTo
    bool within() const { return differ <= limit; }
};

// Pictures of one size only. `unmirrored` counts the differing dots of columns outside
// [firstColumn, lastColumn] (the LCD's edges that the panel never shows); pass -1 to skip.
PictureDiff compareMono(const MonoPicture& expected, const MonoPicture& actual,
                        const CompareArea& area, int firstColumn = -1, int lastColumn = -1);
PictureDiff compareScreen(const ScreenPicture& expected, const ScreenPicture& actual,
                          const CompareArea& area);

// The diff, marking only the compared area (white elsewhere). LCD: red where only the golden
// is lit, blue where only the LCD is, grey where both are. Panel: red where pixels differ, the
// actual picture faded where they agree.
ScreenPicture monoDiff(const MonoPicture& expected, const MonoPicture& actual,
                       const CompareArea& area);
ScreenPicture screenDiff(const ScreenPicture& expected, const ScreenPicture& actual,
                         const CompareArea& area);
// An LCD picture in colour, lit dots black, for diffs and pages.
ScreenPicture monoAsScreen(const MonoPicture& picture);

// "1234 dots differ (limit 10) in the box 4,5 to 200,40" for a failure message.
std::string describeDiff(const PictureDiff& diff, const char* what);

} // namespace testbench
