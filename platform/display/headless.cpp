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
    {
        std::lock_guard lock(gMutex);
        std::erase(gAttached, window);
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
