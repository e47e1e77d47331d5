// PNG pictures of what the display last showed: the backends keep a copy of every presented frame,
// or, where the window's framebuffer is all there is of the screen, that framebuffer under its
// guard, so a screenshot from any thread never sees half a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// 32-bit XRGB rows, top row first, as PNG bytes (for a page that carries its pictures inline).
bool encodePng(const uint32_t* pixels, int width, int height, int stride,
               std::vector<uint8_t>* encoded, std::string* error);
// The same written to a file. False with a one-line reason when the file cannot be written.
bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, int stride,
              std::string* error);

// The display backends call this from present: the given areas of a frame the size of the kept
// one, else the whole frame.
void keepPresentedFrame(const uint32_t* pixels, int width, int height, int stride,
                        const PixelRect* areas = nullptr, size_t areaCount = 0);
// The headless display: the shown window's framebuffer is what the screen shows; once hidden, a
// copy of it as it was stays the picture. The copy is taken only while it is the one shown.
void keepShownFramebuffer(std::shared_ptr<const Framebuffer> frame);
void keepFramebufferCopy(const std::shared_ptr<const Framebuffer>& frame);
// The last presented frame, XRGB rows top first; false when nothing has been shown yet.
bool copyScreen(std::vector<uint32_t>* pixels, int* width, int* height);
// Writes the last presented frame; fails when nothing has been shown yet.
bool writeScreenshot(const std::string& path, std::string* error);
// "frontpanel-YYYYmmdd-HHMMSS.png" for the local time now.
std::string timestampedScreenshotName();
void forgetPresentedFrameForTests();

} // namespace platform
