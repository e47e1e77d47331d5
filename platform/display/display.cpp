#include "platform/display.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/display_internal.h"
#include "platform/log.h"
#include "platform/messages_internal.h"

namespace platform {

namespace {

std::mutex gRegistryMutex;
std::atomic<const DisplayBackend*> gCurrent{nullptr};
DisplayOptions gOptions; // the current display's, for a fallback (display thread)
// The options' observer, read by whichever thread injects or receives a touch.
std::atomic<void (*)(Touch, int, int)> gTouchObserver{nullptr};

// Built-in backends are there from the first use, so no start-up wiring is needed for them.
std::vector<const DisplayBackend*>& backendsLocked() {
    static std::vector<const DisplayBackend*> backends{headlessDisplayBackend(),
                                                       sdlDisplayBackend()};
    return backends;
}

// Like SDL trying the next video driver: the panel runs on without a window rather than not at
// all. Returns the end of the line that tells the user.
std::string fallBackToHeadless() {
    DisplayOptions options = gOptions;
    std::string error;
    if (!selectDisplay(headlessDisplayBackend()->name, options, &error)) return "; " + error;
    return "; running headless" + (options.fallbackNote.empty() ? "" : ", " + options.fallbackNote);
}

void postInput(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (Window* window = inputWindow()) postMessage(window, msg, wParam, lParam);
}

void postPen(uint32_t msg, int x, int y) {
    // Window pixels fit in 16 bits; anything else would wrap onto another point.
    if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return;
    postInput(msg, 0, packPoint(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
}

} // namespace

void registerDisplayBackend(const DisplayBackend* backend) {
    if (!backend || !backend->name) return;
    std::lock_guard lock(gRegistryMutex);
    for (const DisplayBackend*& known : backendsLocked()) {
        if (std::string(known->name) == backend->name) {
            known = backend;
            return;
        }
    }
    backendsLocked().push_back(backend);
}

bool selectDisplay(const std::string& name, const DisplayOptions& options, std::string* error) {
    const DisplayBackend* chosen = nullptr;
    std::string known;
    {
        std::lock_guard lock(gRegistryMutex);
        for (const DisplayBackend* backend : backendsLocked()) {
            if (name == backend->name) chosen = backend;
            known += known.empty() ? "" : ", ";
            known += backend->name;
        }
    }
    if (!chosen) {
        if (error) *error = "unknown display \"" + name + "\" (known: " + known + ")";
        return false;
    }
    shutdownDisplay();
    std::string reason;
    if (chosen->init && !chosen->init(options, &reason)) {
        if (error) *error = reason.empty() ? "display \"" + name + "\" did not start" : reason;
        return false;
    }
    gCurrent.store(chosen);
    gOptions = options;
    gTouchObserver.store(options.touchObserved);
    installWaitHook(chosen->waitHook);
    attachWindows(chosen);
    return true;
}

const DisplayBackend* currentDisplay() {
    return gCurrent.load();
}

bool displayShowsWindows() {
    const DisplayBackend* display = currentDisplay();
    return !display || display->name != std::string(headlessDisplayBackend()->name);
}

void attachToDisplay(Window* window, int width, int height, const std::string& title) {
    const DisplayBackend* display = currentDisplay();
    std::string reason;
    if (!display || !display->attachWindow ||
        display->attachWindow(window, width, height, title, &reason))
        return;
    std::string line = "cannot open the window (" + reason + ")";
    // Headless has nothing to fall back to: trying it again would only fail again.
    if (display->name != std::string(headlessDisplayBackend()->name)) line += fallBackToHeadless();
    logLine("%s", line.c_str());
}

void shutdownDisplay() {
    const DisplayBackend* display = gCurrent.load();
    if (!display) return;
    detachWindows(display);
    forgetWaitHook(display->waitHook);
    gCurrent.store(nullptr);
    if (display->shutdown) display->shutdown();
}

void showMessageBox(Window* owner, const std::string& text, const std::string& caption) {
    const DisplayBackend* display = currentDisplay();
    if (display && display->messageBox) {
        display->messageBox(owner, text, caption);
    } else {
        headlessDisplayBackend()->messageBox(owner, text, caption);
    }
}

void observeTouch(Touch touch, int x, int y) {
    if (auto observer = gTouchObserver.load()) observer(touch, x, y);
}

void penDown(int x, int y) {
    postPen(msgPenDown, x, y);
    observeTouch(Touch::down, x, y);
}

void penUp(int x, int y) {
    postPen(msgPenUp, x, y);
    observeTouch(Touch::up, x, y);
}

void tapAt(int x, int y, uint32_t holdMs) {
    penDown(x, y);
    sleepMs(holdMs);
    penUp(x, y);
}

void keyHit(uint32_t key, intptr_t modifiers) {
    postInput(msgKey, key, modifiers);
}

} // namespace platform
