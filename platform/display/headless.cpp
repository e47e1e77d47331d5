// The off-screen display: windows live only as their framebuffers in the messages layer.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/display_internal.h"
#include "platform/screenshot.h"

namespace platform {

namespace {

std::mutex gMutex;
std::vector<Window*> gAttached; // in attach order

bool init(const DisplayOptions&, std::string*) {
    return true;
}

void shutdown() {
    std::lock_guard lock(gMutex);
    gAttached.clear();
}

bool attachWindow(Window* window, int, int, const std::string&, std::string*) {
    std::lock_guard lock(gMutex);
    gAttached.push_back(window);
    return true;
}

void detachWindow(Window* window) {
    std::lock_guard lock(gMutex);
    std::erase(gAttached, window);
}

// What a screenshot sees is what a screen would show: a hidden panel's repaints are kept only
// once it is shown again, which also spares the copies while it idles in the background.
void present(Window* window, const uint32_t* pixels, int width, int height, int stride,
             const PixelRect* areas, size_t areaCount) {
    if (isWindowShown(window)) keepPresentedFrame(pixels, width, height, stride, areas, areaCount);
}

void showWindow(Window* window, bool show) {
    int width = 0, height = 0;
    const uint32_t* pixels = show ? windowPixels(window, &width, &height) : nullptr;
    if (pixels) keepPresentedFrame(pixels, width, height, width * 4);
}

void messageBox(Window*, const std::string& text, const std::string& caption) {
    // One write, so lines from two threads never interleave.
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

constexpr DisplayBackend kHeadless = {
    .name = "headless",
    .init = init,
    .shutdown = shutdown,
    .attachWindow = attachWindow,
    .detachWindow = detachWindow,
    .showWindow = showWindow,
    .raiseWindow = nullptr,
    .focusedWindow = nullptr,
    .present = present,
    .waitHook = nullptr,
    .messageBox = messageBox,
    .findForeignWindow = nullptr,
    .isForeignActive = nullptr,
};

} // namespace

const DisplayBackend* headlessDisplayBackend() {
    return &kHeadless;
}

} // namespace platform
