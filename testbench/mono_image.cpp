/*
 * Reads and writes one-bit LCD pictures. decodeMonoPicture picks PNG or PBM from the first bytes
 * and fills a MonoPicture whose dots hold one byte per pixel, row after row, with 1 for a dark
 * dot. readMonoPicture first loads the whole file into memory, up to a size cap, and puts the path
 * in any error. encodeMonoPng turns dots back into a 1-bit grey PNG in memory, and writeMonoPng
 * hands those bytes to platform::replaceFile. Both decoders refuse a side above kMaxSide before
 * they allocate any dots.
 */
#include "testbench/mono_image.h"

#include <png.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/files.h"

namespace testbench {

namespace {

// Far above any LCD; stops a hostile header from asking for gigabytes.
constexpr int kMaxSide = 4096;
// Larger files are refused; readMonoPicture reads one byte past this so it can tell a file of
// exactly this size from a bigger one.
constexpr size_t kMaxFileBytes = 16u << 20;

bool sideOk(long width, long height) {
    // Each side must be from 1 to kMaxSide, so a picture has at most 4096 × 4096 = 16,777,216
    // dots.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// PBM header fields are decimal numbers separated by white space and # comments.
bool pbmNumber(const uint8_t* data, size_t size, size_t* at, long* out) {
    // Before each number, skips white space and any # comment that runs to the end of its line.
    while (*at < size) {
        if (data[*at] == '#') {
            while (*at < size && data[*at] != '\n') ++*at;
        } else if (std::isspace(data[*at])) {
            ++*at;
        } else {
            break;
        }
    }
    long value = 0;
    size_t start = *at;
    // At most six digits are taken, so the value stays below 1,000,000. A longer number yields a
    // side above kMaxSide, which sideOk then refuses.
    while (*at < size && std::isdigit(data[*at]) && *at - start < 6)
        value = value * 10 + (data[(*at)++] - '0');
    // A letter or the end of the data where a digit should be is a failure.
    if (*at == start) return false;
    *out = value;
    return true;
}

bool decodePbm(const uint8_t* data, size_t size, MonoPicture* picture, std::string* error) {
    // Callers come here only after checking that data[0] is 'P' and data[1] is '1' or '4'. P1 is
    // the plain text form and P4 the packed binary form.
    const bool plain = data[1] == '1';
    size_t at = 2;
    long width = 0, height = 0;
    if (!pbmNumber(data, size, &at, &width) || !pbmNumber(data, size, &at, &height) ||
        !sideOk(width, height)) {
        *error = "not a PBM picture of a sensible size";
        return false;
    }
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    // All dots start at 0, which is light, before the raster is read.
    picture->dots.assign(static_cast<size_t>(width) * height, 0);
    if (plain) {
        // In the plain form each dot is one '0' or '1' character, and white space and comments may
        // come between dots.
        for (uint8_t& dot : picture->dots) {
            while (at < size && (std::isspace(data[at]) || data[at] == '#')) {
                if (data[at] == '#')
                    while (at < size && data[at] != '\n') ++at;
                else
                    ++at;
            }
            if (at >= size || (data[at] != '0' && data[at] != '1')) {
                *error = "the PBM picture ends early";
                return false;
            }
            dot = data[at++] == '1';
        }
        return true;
    }
    // In the binary form the byte after the height is skipped without being checked.
    ++at; // the one white space character before the raster
    // Rows are padded to whole bytes. A width of 10 gives 2 bytes per row, and dot x=9 is bit 6
    // (shift 7 - 9 % 8) of the row's second byte.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // at > size covers a header that ends right after the height; otherwise the remaining bytes
    // must hold the whole raster.
    if (at > size || size - at < rowBytes * height) {
        *error = "the PBM picture ends early";
        return false;
    }
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            picture->dots[y * width + x] = (data[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    return true;
}

bool decodePng(const uint8_t* data, size_t size, MonoPicture* picture, std::string* error) {
    png_image image;
    // The struct is zeroed and its version set, as libpng's simplified read API expects before
    // begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        *error = std::string("not a readable PNG: ") + image.message;
        return false;
    }
    if (!sideOk(image.width, image.height)) {
        png_image_free(&image);
        *error = "the PNG is larger than any LCD";
        return false;
    }
    // Asking for 8-bit grey makes libpng convert any colour type or bit depth into one byte per
    // pixel.
    image.format = PNG_FORMAT_GRAY;
    // With the grey format and a stride of 0 passed below, the buffer is exactly width × height
    // bytes.
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        *error = std::string("not a readable PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->dots.resize(grey.size());
    // Grey values 0 to 127 become dark dots (1), and 128 to 255 become light dots (0).
    for (size_t i = 0; i < grey.size(); ++i) picture->dots[i] = grey[i] < 128;
    return true;
}

} // namespace

bool decodeMonoPicture(const uint8_t* data, size_t size, MonoPicture* picture, std::string* error) {
    // The 8-byte PNG signature is tested first; PBM is recognised by "P1" or "P4".
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) return decodePng(data, size, picture, error);
    if (size >= 2 && data[0] == 'P' && (data[1] == '1' || data[1] == '4'))
        return decodePbm(data, size, picture, error);
    *error = "neither a PNG nor a PBM picture";
    return false;
}

bool readMonoPicture(const std::string& path, MonoPicture* picture, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) {
        // Reads one byte beyond the cap, so a file larger than the cap shows a gcount above
        // kMaxFileBytes.
        bytes.resize(kMaxFileBytes + 1);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    // A short read sets failbit together with eofbit, which is the normal end of a small file.
    // Failure without eof covers a file that could not be opened or read.
    if (!in && !in.eof()) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        *error = path + " is too large for an LCD picture";
        return false;
    }
    std::string reason;
    if (!decodeMonoPicture(bytes.data(), bytes.size(), picture, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    return true;
}

bool encodeMonoPng(const MonoPicture& picture, std::vector<uint8_t>* encoded) {
    encoded->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back here on any later write error; the structs are then destroyed and false is
    // returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Output goes through this callback, which appends each chunk to encoded; no flush function is
    // given.
    png_set_write_fn(
        png, encoded,
        [](png_structp png, png_bytep data, png_size_t size) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One bit per dot, with each row padded to whole bytes.
    std::vector<uint8_t> row((picture.width + 7) / 8);
    for (int y = 0; y < picture.height; ++y) {
        // In 1-bit grey a set bit is white, so each row starts all white and each dark dot clears
        // its bit. A dark dot at x=3 turns byte 0 from 0xFF into 0xEF.
        std::fill(row.begin(), row.end(), 0xFF);
        for (int x = 0; x < picture.width; ++x)
            if (picture.dots[static_cast<size_t>(y) * picture.width + x])
                row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writeMonoPng(const std::string& path, const MonoPicture& picture, std::string* error) {
    // Encoded in memory, then put in place whole by the one writer of output files.
    std::vector<uint8_t> encoded;
    if (!encodeMonoPng(picture, &encoded)) {
        *error = "cannot write " + path + ": the picture could not be encoded";
        return false;
    }
    // Only a fully encoded picture reaches the file; on an encoding failure nothing is written.
    return platform::replaceFile(path, encoded.data(), encoded.size(), error);
}

} // namespace testbench
