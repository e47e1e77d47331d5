// Golden pictures and masks for expect-screen and expect-lcd come from whoever writes the
// scripts. The input is a golden and a mask: two bytes give the golden's length, the rest is the
// mask. Both are read, compared and diffed as a run would, against the golden turned around.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testbench/golden.h"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void checkDiff(const testbench::PictureDiff& diff, int width, int height) {
    check(diff.differ <= diff.compared);
    check(diff.compared <= static_cast<size_t>(width) * height);
    if (diff.differ == 0) return;
    check(diff.left >= 0 && diff.left <= diff.right && diff.right < width);
    check(diff.top >= 0 && diff.top <= diff.bottom && diff.bottom < height);
    check(!testbench::describeDiff(diff, "dots").empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t goldenSize = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const uint8_t* golden = data + 2;
    const uint8_t* maskData = golden + goldenSize;
    const size_t maskSize = size - 2 - goldenSize;
    std::string error;
    testbench::CompareArea area;
    area.maxDiff = goldenSize % 7;
    area.percent = goldenSize % 2;
    testbench::MonoPicture mask;
    if (maskSize > 0 && testbench::decodeMonoPicture(maskData, maskSize, &mask, &error))
        area.mask = mask;
    else
        area.width = area.height = static_cast<int>(maskSize % 5); // a small region, or none
    testbench::ScreenPicture screen;
    if (testbench::decodeScreenPicture(golden, goldenSize, &screen, &error)) {
        check(screen.pixels.size() == static_cast<size_t>(screen.width) * screen.height);
        testbench::ScreenPicture actual = screen;
        for (uint32_t& pixel : actual.pixels) pixel ^= 0x010101;
        checkDiff(testbench::compareScreen(screen, actual, area), screen.width, screen.height);
        check(testbench::screenDiff(screen, actual, area).pixels.size() == screen.pixels.size());
    }
    testbench::MonoPicture lcd;
    if (testbench::decodeMonoPicture(golden, goldenSize, &lcd, &error)) {
        testbench::MonoPicture actual = lcd;
        for (uint8_t& dot : actual.dots) dot = !dot;
        checkDiff(testbench::compareMono(lcd, actual, area, 2, 312), lcd.width, lcd.height);
        check(testbench::monoDiff(lcd, actual, area).pixels.size() == lcd.dots.size());
    }
    return 0;
}
