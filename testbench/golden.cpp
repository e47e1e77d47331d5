/*
 * Reads golden PNGs into colour pictures, compares mono or colour pictures within a box or a mask,
 * and draws diff pictures for the evidence folder. Both comparisons share compareCells, which
 * counts the cells compared and the cells that differ, tracks the box around the differences and
 * works out the allowed limit. The diff pictures mark each compared cell: for mono, grey where
 * both are set, red where only the golden is set and blue where only the actual is; for colour,
 * red where the pixels differ and a faded copy of the pixel where they agree. describeDiff turns a
 * result into the text used in failure messages.
 */
#include "testbench/golden.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace testbench {

namespace {

// Twice the panel each way is room enough; stops a hostile header from asking for gigabytes.
constexpr int kMaxScreenSide = 2048;
// 32 MiB; a larger file is refused before it is decoded.
constexpr size_t kMaxFileBytes = 32u << 20;

// Colours as 0xRRGGBB, the same form the decoded pixels take once their alpha is masked off.
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF, kGrey = 0x808080;

// A quarter of the colour, three quarters white: what agreed stays readable behind the marks.
uint32_t faded(uint32_t colour) {
    // Each channel c becomes (c + 765) / 4: 0 becomes 191 and 255 stays 255, so red 0xFF0000 fades
    // to 0xFFBFBF.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t channel = (colour >> shift) & 0xFF;
        out |= ((channel + 3 * 0xFF) / 4) << shift;
    }
    return out;
}

template <class Differs>
PictureDiff compareCells(int width, int height, const CompareArea& area, Differs differs) {
    PictureDiff diff;
    // left and top start past the picture's edge, so the first differing cell sets them.
    diff.left = width;
    diff.top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!area.compared(x, y)) continue;
            ++diff.compared;
            // differs receives the row-major index and the column; the column lets compareMono
            // count columns outside the mirrored range.
            if (!differs(static_cast<size_t>(y) * width + x, x)) continue;
            ++diff.differ;
            diff.left = std::min(diff.left, x);
            diff.right = std::max(diff.right, x);
            diff.top = std::min(diff.top, y);
            diff.bottom = std::max(diff.bottom, y);
        }
    // As a percent, the limit is compared × maxDiff / 100, rounded down: 30000 cells compared at 2
    // give 600. Otherwise maxDiff is the absolute count.
    diff.limit = area.percent ? diff.compared * area.maxDiff / 100 : area.maxDiff;
    return diff;
}

} // namespace

// A mask replaces the box: a cell is compared where its mask dot is non-zero, and cells beyond the
// mask's size are not compared. Without a mask, a width of 0 means the whole picture.
bool CompareArea::compared(int px, int py) const {
    if (!mask.dots.empty()) {
        return px < mask.width && py < mask.height &&
               mask.dots[static_cast<size_t>(py) * mask.width + px] != 0;
    }
    return width == 0 || (px >= x && px < x + width && py >= y && py < y + height);
}

bool decodeScreenPicture(const uint8_t* data, size_t size, ScreenPicture* picture,
                         std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // The 8-byte PNG signature is checked before libpng is given the data.
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        *error = "not a PNG picture";
        return false;
    }
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        *error = std::string("not a readable PNG: ") + image.message;
        return false;
    }
    // The header's size is checked before the pixel buffer is allocated, so an oversized header
    // never reaches allocation.
    if (image.width == 0 || image.height == 0 || image.width > kMaxScreenSide ||
        image.height > kMaxScreenSide) {
        png_image_free(&image);
        *error = "the PNG is larger than any panel";
        return false;
    }
    // B, G, R, A in memory is 0xAARRGGBB on a little-endian host, as the panel's pixels are.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        *error = std::string("not a readable PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // Alpha is dropped, so comparisons and diffs see only the colour.
    for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->pixels = std::move(pixels);
    return true;
}

bool readScreenPicture(const std::string& path, ScreenPicture* picture, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than the limit is read, so a file larger than the limit shows up as exactly
    // kMaxFileBytes + 1 bytes read.
    std::vector<uint8_t> bytes(kMaxFileBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes) {
        *error = path + " is too large for a picture of the panel";
        return false;
    }
    std::string reason;
    if (decodeScreenPicture(bytes.data(), bytes.size(), picture, &reason)) return true;
    *error = path + ": " + reason;
    return false;
}

PictureDiff compareMono(const MonoPicture& expected, const MonoPicture& actual,
                        const CompareArea& area, int firstColumn, int lastColumn) {
    size_t outside = 0;
    // The loop runs over actual's size and indexes expected with the same index, so callers must
    // have checked that both sizes are equal.
    PictureDiff diff = compareCells(actual.width, actual.height, area, [&](size_t i, int x) {
        const bool differs = (expected.dots[i] != 0) != (actual.dots[i] != 0);
        // Any set dot counts as on. A negative firstColumn turns off counting of out-of-range
        // columns.
        outside += differs && firstColumn >= 0 && (x < firstColumn || x > lastColumn);
        return differs;
    });
    diff.outsideColumns = outside;
    return diff;
}

PictureDiff compareScreen(const ScreenPicture& expected, const ScreenPicture& actual,
                          const CompareArea& area) {
    return compareCells(actual.width, actual.height, area,
                        [&](size_t i, int) { return expected.pixels[i] != actual.pixels[i]; });
}

ScreenPicture monoDiff(const MonoPicture& expected, const MonoPicture& actual,
                       const CompareArea& area) {
    ScreenPicture out{
        actual.width, actual.height,
        std::vector<uint32_t>(static_cast<size_t>(actual.width) * actual.height, kWhite)};
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            if (!area.compared(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * actual.width + x;
            const bool want = expected.dots[i] != 0, have = actual.dots[i] != 0;
            // Grey where both are set, red where only the golden is, blue where only the actual
            // is, and white where neither is or where a cell is not compared.
            out.pixels[i] = want && have ? kGrey : want ? kRed : have ? kBlue : kWhite;
        }
    return out;
}

ScreenPicture screenDiff(const ScreenPicture& expected, const ScreenPicture& actual,
                         const CompareArea& area) {
    ScreenPicture out{actual.width, actual.height,
                      std::vector<uint32_t>(actual.pixels.size(), kWhite)};
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            if (!area.compared(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * actual.width + x;
            out.pixels[i] = expected.pixels[i] != actual.pixels[i] ? kRed : faded(actual.pixels[i]);
        }
    return out;
}

ScreenPicture monoAsScreen(const MonoPicture& picture) {
    ScreenPicture out{picture.width, picture.height, {}};
    out.pixels.reserve(picture.dots.size());
    // A set dot becomes black 0 and a clear dot white, matching an LCD's dark ink.
    for (uint8_t dot : picture.dots) out.pixels.push_back(dot ? 0 : kWhite);
    return out;
}

// E.g. "5 dots differ (limit 10 of 30000) in the box 3,4 to 9,12". The box is added only when
// right is at least left.
std::string describeDiff(const PictureDiff& diff, const char* what) {
    std::string text = std::to_string(diff.differ) + " " + what + " differ (limit " +
                       std::to_string(diff.limit) + " of " + std::to_string(diff.compared) + ")";
    if (diff.right >= diff.left)
        text += " in the box " + std::to_string(diff.left) + "," + std::to_string(diff.top) +
                " to " + std::to_string(diff.right) + "," + std::to_string(diff.bottom);
    return text;
}

} // namespace testbench
