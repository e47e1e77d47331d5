// The off-screen display: windows live only as their framebuffers in the messages layer.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/display.h"
#include "platform/display_backend.h"
#include "platform/screenshot.h"

namespace platform {

namespace {

struct Headless {
    std::mutex mutex;
    std::vector<Window*> attached; // in attach order
};
Headless gHeadless;

bool init(const DisplayOptions&, std::string*) {
    return true;
}

void shutdown() {
    std::lock_guard lock(gHeadless.mutex);
    gHeadless.attached.clear();
}

bool attachWindow(Window* window, int, int, const std::string&, std::string*) {
    std::lock_guard lock(gHeadless.mutex);
    gHeadless.attached.push_back(window);
    return true;
}

void detachWindow(Window* window) {
    {
        std::lock_guard lock(gHeadless.mutex);
        std::erase(gHeadless.attached, window);
    }
    // A window still there is drawn on with no screen showing it (a destroyed one is not).
    keepFramebufferCopy(windowFramebuffer(window));
}

// The shown window's framebuffer is the screen, so a screenshot reads it under its guard; hidden,
// the frame it had stays the picture, and its repaints wait until it is shown again.
void showWindow(Window* window, bool show) {
    if (show)
        keepShownFramebuffer(windowFramebuffer(window));
    else
        keepFramebufferCopy(windowFramebuffer(window));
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
    .present = nullptr,
    .messageBox = messageBox,
    .findForeignWindow = nullptr,
    .isForeignActive = nullptr,
};

} // namespace

const DisplayBackend* headlessDisplayBackend() {
    return &kHeadless;
}

} // namespace platform
