#include "platform/display.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display_backend.h"
#include "platform/files.h"
#include "platform/log.h"

namespace platform {

namespace {

void attachToCurrent(Window* window);
void detachFromCurrent(Window* window);

struct Displays {
    std::mutex mutex; // the registry and the loop hooks
    // Built-in backends are there from the first use, so no start-up wiring is needed for them;
    // the SDL display joins them when its module is loaded.
    std::vector<const DisplayBackend*> backends{headlessDisplayBackend()};
    // One set of loop hooks for each backend ever chosen, never freed: a queue may still hold it.
    std::list<std::pair<const DisplayBackend*, DisplayHooks>> hooks;
    std::atomic<const DisplayBackend*> current{nullptr};
    DisplayOptions options; // the current display's, for a fallback (display thread)
    // The options' observer, read by whichever thread injects or receives a touch.
    std::atomic<void (*)(Touch, int, int)> touchObserver{nullptr};
    std::atomic<decltype(DisplayOptions::frameObserved)> frameObserver{nullptr};
    // In front, for a display that does not tell which window has focus.
    std::atomic<Window*> foreground{nullptr};
};

Displays gDisplays;

// The SDL module, loaded by the first use; a failed load is tried again next time.
struct LoadedSdl {
    std::mutex mutex; // one load at a time
    std::atomic<const SdlModule*> module{nullptr};
};
LoadedSdl gLoadedSdl;

const DisplayHooks* hooksFor(const DisplayBackend* backend) {
    std::lock_guard lock(gDisplays.mutex);
    for (const auto& [known, hooks] : gDisplays.hooks)
        if (known == backend) return &hooks;
    gDisplays.hooks.emplace_back(
        backend, DisplayHooks{backend->wait, backend->wake, attachToCurrent, detachFromCurrent});
    return &gDisplays.hooks.back().second;
}

// Like SDL trying the next video driver: the panel runs on without a window rather than not at
// all. Returns the end of the line that tells the user.
std::string fallBackToHeadless() {
    DisplayOptions options = gDisplays.options;
    std::string error;
    if (!selectDisplay(headlessDisplayBackend()->name, options, &error)) return "; " + error;
    return "; running headless" + (options.fallbackNote.empty() ? "" : ", " + options.fallbackNote);
}

void attachToCurrent(Window* window) {
    const DisplayBackend* display = currentDisplay();
    if (!display || !display->attachWindow) return;
    int width = 0, height = 0;
    windowPixels(window, &width, &height);
    std::string reason;
    if (display->attachWindow(window, width, height, windowTitle(window), &reason)) {
        if (display->showWindow && isWindowShown(window)) display->showWindow(window, true);
        return;
    }
    std::string line = "cannot open the window (" + reason + ")";
    // Headless has nothing to fall back to: trying it again would only fail again.
    if (!displayIsHeadless()) line += fallBackToHeadless();
    logLine("%s", line.c_str());
}

void detachFromCurrent(Window* window) {
    Window* front = window;
    gDisplays.foreground.compare_exchange_strong(front, nullptr);
    const DisplayBackend* display = currentDisplay();
    if (display && display->detachWindow) display->detachWindow(window);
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
    std::lock_guard lock(gDisplays.mutex);
    for (const DisplayBackend*& known : gDisplays.backends) {
        if (std::string(known->name) == backend->name) {
            known = backend;
            return;
        }
    }
    gDisplays.backends.push_back(backend);
}

const SdlModule* sdlModule(std::string* error) {
    std::lock_guard lock(gLoadedSdl.mutex);
    if (const SdlModule* loaded = gLoadedSdl.module.load()) return loaded;
    std::string why;
    const SdlModule* loaded = frontpanel_sdl_module
                                  ? frontpanel_sdl_module()
                                  : static_cast<const SdlModule*>(loadProgramModule(
                                        "the display module", FRONTPANEL_SDL_MODULE,
                                        "frontpanel_sdl_module", kSdlModuleVersion, true, &why));
    if (loaded) registerDisplayBackend(loaded->backend);
    gLoadedSdl.module.store(loaded);
    if (error) *error = why;
    return loaded;
}

bool selectDisplay(const std::string& name, const DisplayOptions& options, std::string* error) {
    const DisplayBackend* chosen = nullptr;
    // The SDL display is known before its module is loaded.
    std::string known = gLoadedSdl.module.load() ? "" : kSdlDisplayName;
    {
        std::lock_guard lock(gDisplays.mutex);
        for (const DisplayBackend* backend : gDisplays.backends) {
            if (name == backend->name) chosen = backend;
            known += known.empty() ? "" : ", ";
            known += backend->name;
        }
    }
    // Only now, asked for it by name, does the SDL display come in.
    if (!chosen && name == kSdlDisplayName) {
        std::string why;
        if (!sdlModule(&why)) {
            if (error) *error = why;
            return false;
        }
        return selectDisplay(name, options, error);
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
    gDisplays.current.store(chosen);
    gDisplays.options = options;
    gDisplays.touchObserver.store(options.touchObserved);
    gDisplays.frameObserver.store(options.frameObserved);
    attachDisplay(hooksFor(chosen));
    return true;
}

const DisplayBackend* currentDisplay() {
    return gDisplays.current.load();
}

bool displayIsHeadless() {
    const DisplayBackend* display = currentDisplay();
    return display && display->name == std::string(headlessDisplayBackend()->name);
}

bool displayShowsWindows() {
    return !displayIsHeadless();
}

void shutdownDisplay() {
    const DisplayBackend* display = currentDisplay();
    if (!display) return;
    detachDisplay(hooksFor(display));
    gDisplays.current.store(nullptr);
    if (display->shutdown) display->shutdown();
}

std::vector<std::string> sdlVideoDrivers() {
    const SdlModule* module = sdlModule(nullptr);
    return module ? module->videoDrivers() : std::vector<std::string>{};
}

bool decodeBmpWithDisplayLibrary(std::FILE* stream, int keepWidth, int keepHeight,
                                 std::vector<uint8_t>* xrgb, int* width, int* height) {
    const SdlModule* module = sdlModule(nullptr);
    return module && module->decodeBmp(stream, keepWidth, keepHeight, xrgb, width, height);
}

bool showStartupMessageBox(const std::string& text, const std::string& caption) {
    const SdlModule* module = sdlModule(nullptr);
    return module && module->startupMessageBox(text, caption);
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
    if (auto observer = gDisplays.touchObserver.load()) observer(touch, x, y);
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

void presentWindow(Window* window, const PixelRect* areas, size_t areaCount) {
    const DisplayBackend* display = currentDisplay();
    auto observer = gDisplays.frameObserver.load();
    if (!display || !(display->present || observer) || !isWindowAttached(window)) return;
    std::shared_ptr<Framebuffer> frame = windowFramebuffer(window);
    if (!frame) return;
    if (observer)
        observer(window, frame->pixels(), frame->width(), frame->height(), areas, areaCount);
    if (display->present)
        display->present(window, frame->pixels(), frame->width(), frame->height(),
                         frame->width() * 4, areas, areaCount);
}

void showWindow(Window* window, bool show) {
    // Showing a shown window changes nothing: no paint, nothing on the glass.
    if (show && isWindowShown(window)) return;
    const DisplayBackend* display = currentDisplay();
    const bool toDisplay = isWindowAttached(window) && display && display->showWindow;
    // Coming up, the display shows the frame before anyone can see the window as shown, so a
    // screenshot taken the moment it counts as shown already holds the picture.
    if (toDisplay && show) display->showWindow(window, true);
    if (!setWindowShown(window, show)) return;
    if (show) return;
    Window* front = window;
    gDisplays.foreground.compare_exchange_strong(front, nullptr);
    if (toDisplay) display->showWindow(window, false);
}

Window* foregroundWindow() {
    const DisplayBackend* display = currentDisplay();
    Window* focused =
        display && display->focusedWindow ? display->focusedWindow() : gDisplays.foreground.load();
    if (isWindowShown(focused)) return focused;
    if (!display || !display->isForeignActive) return nullptr;
    for (const auto& [window, nativeId] : foreignWindows()) {
        if (display->isForeignActive(nativeId)) return window;
    }
    return nullptr;
}

bool setForegroundWindow(Window* window) {
    const bool shown = isWindowShown(window);
    if (shown) gDisplays.foreground.store(window);
    // A hidden window stays hidden here; a desktop's backend that keeps it minimised may bring
    // it back the way the user's restore does.
    const DisplayBackend* display = currentDisplay();
    if (isWindowAttached(window) && display && display->raiseWindow) display->raiseWindow(window);
    return shown;
}

Window* findWindow(const std::string& className, const std::string& title) {
    if (Window* own = findOwnWindow(className, title)) return own;
    // Other applications' windows are known by title alone; a class name asks for ours only.
    const DisplayBackend* display = currentDisplay();
    if (!className.empty() || title.empty() || !display || !display->findForeignWindow) {
        return nullptr;
    }
    uint64_t nativeId = display->findForeignWindow(title);
    return nativeId == 0 ? nullptr : foreignWindow(nativeId, title);
}

} // namespace platform
