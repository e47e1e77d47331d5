/*
 * Keeps what the screen last showed and turns it into PNG bytes or a file. Under one mutex a
 * record holds either the shown headless framebuffer, shared and read in place, or its own copy of
 * the last presented frame, never both: setting one drops the other. Where both guards are needed,
 * the framebuffer's read guard is always taken before the record's mutex, and the record is
 * checked again under both, since the window may have been hidden meanwhile. writeScreenshot takes
 * a copy through copyScreen and hands it to writePng, which encodes in memory before replacing the
 * file.
 */
#include "platform/screenshot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace platform {

namespace {

// What a screen shows: the shown headless window's own framebuffer, else a copy of the last frame.
struct Kept {
    // Guards every field below; where a framebuffer's read guard is also held, this one comes
    // second.
    std::mutex mutex;
    // Set only while its window is shown; the copy is then empty.
    std::shared_ptr<const Framebuffer> shown;
    std::vector<uint32_t> frame;
    int width = 0;
    int height = 0;
};
Kept gKept;

// Swapping with an empty vector frees the memory, which clear would keep. The caller holds the
// mutex.
void dropCopyLocked() {
    std::vector<uint32_t>().swap(gKept.frame);
    gKept.width = gKept.height = 0;
}

} // namespace

bool encodePng(const uint32_t* pixels, int width, int height, int stride,
               std::vector<uint8_t>* encoded, std::string* error) {
    if (!pixels || width <= 0 || height <= 0) {
        if (error) *error = "no picture to write";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // XRGB in memory on a little-endian host is B, G, R, X; the filler byte is dropped.
    image.format = PNG_FORMAT_BGR;
    // Three bytes per pixel with the filler dropped: an 800-pixel row packs into 2400 bytes, while
    // `stride` is in source bytes.
    std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src =
            reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * stride;
        uint8_t* dst = packed.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    // libpng's worst-case size for this image, trimmed to the real size once written.
    encoded->resize(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = encoded->size();
    if (!png_image_write_to_memory(&image, encoded->data(), &size, 0, packed.data(), width * 3,
                                   nullptr)) {
        if (error) *error = image.message;
        // Frees what libpng still holds after the failed write.
        png_image_free(&image);
        return false;
    }
    encoded->resize(size);
    return true;
}

bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, int stride,
              std::string* error) {
    // Encoded in memory and put in place by replaceFile: libpng's own file writer removes the
    // path it could not finish, whatever that path named before.
    std::vector<uint8_t> encoded;
    std::string reason;
    if (!encodePng(pixels, width, height, stride, &encoded, &reason)) {
        if (error) *error = "cannot write " + path + ": " + reason;
        return false;
    }
    if (!replaceFile(path, encoded.data(), encoded.size(), &reason)) {
        if (error) *error = reason;
        return false;
    }
    return true;
}

void keepPresentedFrame(const uint32_t* pixels, int width, int height, int stride,
                        const PixelRect* areas, size_t areaCount) {
    if (!pixels || width <= 0 || height <= 0) return;
    const PixelRect whole = {0, 0, width, height};
    std::lock_guard lock(gKept.mutex);
    gKept.shown.reset();
    // A new size or an empty copy takes the whole frame: copying only the areas would leave the
    // rest of the new buffer blank.
    if (width != gKept.width || height != gKept.height || gKept.frame.empty()) {
        gKept.frame.resize(static_cast<size_t>(width) * height);
        areas = nullptr;
    }
    if (!areas || areaCount == 0) {
        areas = &whole;
        areaCount = 1;
    }
    for (const PixelRect& area : std::span(areas, areaCount)) {
        // Areas are clipped to the frame: on an 800-wide frame, x = -10, w = 30 copies columns 0
        // to 19, and x = 790, w = 20 copies 790 to 799.
        const int x0 = std::clamp(area.x, 0, width), x1 = std::clamp(area.x + area.w, x0, width);
        const int y0 = std::clamp(area.y, 0, height), y1 = std::clamp(area.y + area.h, y0, height);
        for (int y = y0; y < y1; ++y)
            std::memcpy(&gKept.frame[static_cast<size_t>(y) * width + x0],
                        reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * stride +
                            static_cast<size_t>(x0) * 4,
                        static_cast<size_t>(x1 - x0) * 4);
    }
    gKept.width = width;
    gKept.height = height;
}

void keepShownFramebuffer(std::shared_ptr<const Framebuffer> frame) {
    if (!frame) return;
    std::lock_guard lock(gKept.mutex);
    gKept.shown = std::move(frame);
    dropCopyLocked();
}

void keepFramebufferCopy(const std::shared_ptr<const Framebuffer>& frame) {
    if (!frame) return;
    // Copied under the framebuffer's guard, so no repaint after this moment gets in.
    frame->read([&](const uint32_t* pixels) {
        std::lock_guard lock(gKept.mutex);
        // Skipped when a present, or another shown framebuffer, has taken its place since.
        if (gKept.shown != frame) return;
        gKept.frame.assign(pixels, pixels + static_cast<size_t>(frame->width()) * frame->height());
        gKept.width = frame->width();
        gKept.height = frame->height();
        gKept.shown.reset();
    });
}

bool copyScreen(std::vector<uint32_t>* pixels, int* width, int* height) {
    auto copyLocked = [&](const uint32_t* from, int w, int h) {
        pixels->assign(from, from + static_cast<size_t>(w) * h);
        *width = w;
        *height = h;
        return true;
    };
    // Only the pointer is taken under the mutex, which is released before read so the
    // framebuffer's guard comes first.
    std::shared_ptr<const Framebuffer> shown;
    {
        std::lock_guard lock(gKept.mutex);
        if (!gKept.shown) {
            if (gKept.frame.empty()) return false;
            return copyLocked(gKept.frame.data(), gKept.width, gKept.height);
        }
        shown = gKept.shown;
    }
    // The framebuffer's guard first, as every path takes them; it may have been hidden meanwhile.
    bool copied = false;
    shown->read([&](const uint32_t* from) {
        std::lock_guard lock(gKept.mutex);
        // Otherwise the window was hidden meanwhile, and the copy kept at that moment, if any, is
        // the picture.
        if (gKept.shown == shown)
            copied = copyLocked(from, shown->width(), shown->height());
        else if (!gKept.frame.empty())
            copied = copyLocked(gKept.frame.data(), gKept.width, gKept.height);
    });
    return copied;
}

bool writeScreenshot(const std::string& path, std::string* error) {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!copyScreen(&pixels, &width, &height)) {
        if (error) *error = "no screenshot " + path + ": the panel has not been drawn yet";
        return false;
    }
    // copyScreen's rows are packed, so the stride is width * 4 bytes.
    return writePng(path, pixels.data(), width, height, width * 4, error);
}

std::string timestampedScreenshotName() {
    LocalTime t = localTime();
    char name[64];
    std::snprintf(name, sizeof name, "frontpanel-%04u%02u%02u-%02u%02u%02u.png", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    return name;
}

void forgetPresentedFrameForTests() {
    std::lock_guard lock(gKept.mutex);
    gKept.shown.reset();
    dropCopyLocked();
}

} // namespace platform
