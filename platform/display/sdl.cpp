// The SDL2 display: a window (or the whole screen) per bordered window, the panel letterboxed into
// it. Everything here runs on the display thread except wake, which any thread may call.
#include <SDL.h>
#include <SDL_syswm.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/display.h"
#include "platform/display_backend.h"
#include "platform/log.h"
#include "platform/screenshot.h"

namespace platform {

namespace {

struct Presence {
    Window* window = nullptr;
    SDL_Window* sdl = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    int scale = 1; // window pixels per panel pixel, out of full screen
    bool shown = false;
    bool drawn = false;
    bool stale = false;     // drawn while hidden: the texture is behind the framebuffer
    bool minimised = false; // hidden the desktop's way: a restore is the user asking for it
    bool software = false;  // SDL's software renderer: the window surface takes single rows
    int renderedW = 0;      // the output a whole render last covered; 0: none since shown
    int renderedH = 0;
    std::vector<SDL_Rect> shownAreas; // renderAreas' own, kept for its capacity
    SDL_Surface* frame = nullptr;     // the framebuffer as renderAreas copies from it
    bool textureBehind = false;       // frames went to the glass past the texture
};

// What woke the display thread's epoll set.
enum : uint32_t { kFromX, kFromWake, kFromLookups, kWaitSources };

struct Pen {
    bool down = false;
    Window* window = nullptr;
    bool byFinger = false;
    SDL_FingerID finger = 0;
    int x = 0;
    int y = 0;
};

struct KeyName {
    SDL_Keycode sdl;
    uint32_t key;
};

constexpr KeyName kKeys[] = {
    {SDLK_LEFT, keyLeft},   {SDLK_RIGHT, keyRight},   {SDLK_UP, keyUp},
    {SDLK_DOWN, keyDown},   {SDLK_F12, keyF12},       {SDLK_RETURN, keyReturn},
    {SDLK_SPACE, keySpace}, {SDLK_PAGEUP, keyPageUp}, {SDLK_PAGEDOWN, keyPageDown},
    {SDLK_END, keyEnd},     {SDLK_HOME, keyHome},
};

// The front end's code of a key, 0 for one it is not told of.
uint32_t keyCodeOf(SDL_Keycode code) {
    if (code >= SDLK_a && code <= SDLK_z) return 'A' + uint32_t(code - SDLK_a);
    if (code >= SDLK_0 && code <= SDLK_9) return '0' + uint32_t(code - SDLK_0);
    for (const KeyName& name : kKeys)
        if (name.sdl == code) return name.key;
    return 0;
}

// Everything the SDL display keeps, in one record.
struct SdlDisplay {
    DisplayOptions options;
    std::vector<Presence> presences;
    std::atomic<Window*> focus{nullptr};
    std::atomic<uint32_t> wakeType{0};
    std::atomic<pthread_t> displayThread{};
    // Under X the display thread sleeps in epoll on SDL's X connection and this eventfd, so a wake
    // from another thread is one write rather than an event sent through the X server and back.
    // Watched for its edges, its count is never read back. Opened once and never closed: a late
    // wake must not write to a number reused since.
    int wakeFd = -1;
    int waitSet = -1;                 // the epoll set; -1: none yet
    std::atomic<int> xConnection{-1}; // SDL's, known from the first window; -1: SDL's own waiting
    void* xDisplay = nullptr;         // SDL's Xlib display, of that connection
    bool lookups = false; // the foreign-window lookups' connection is in the set, from then on
    bool pumpDue = true;  // SDL was called since the last look at what X sent
    uint64_t pumpedAtMs = 0;
    uint64_t inputAtMs = 0; // when a wake-up last found X had spoken
    Pen pen;
    bool x11 = false;
    // A desktop: hidden windows are minimised, so the user can always bring the panel back.
    bool windowManager = false;
    // The display went away: nothing may call into SDL or Xlib again, whose connection is dead.
    std::atomic<bool> lost{false};
};

SdlDisplay gSdl;

Presence* presenceOf(Window* window) {
    if (gSdl.lost.load()) return nullptr;
    for (Presence& p : gSdl.presences)
        if (p.window == window) return &p;
    return nullptr;
}

Presence* presenceOfId(uint32_t windowId) {
    if (gSdl.lost.load()) return nullptr;
    for (Presence& p : gSdl.presences)
        if (SDL_GetWindowID(p.sdl) == windowId) return &p;
    return nullptr;
}

// Touches on KMSDRM carry no window: they belong to the shown panel.
Presence* shownPresence() {
    if (gSdl.lost.load()) return nullptr;
    for (Presence& p : gSdl.presences)
        if (p.shown) return &p;
    return nullptr;
}

uint64_t nativeWindow(const Presence& p) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(p.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

void render(Presence& p) {
    gSdl.pumpDue = true;
    if (!p.shown) return;
    int width = 0, height = 0;
    const uint32_t* pixels = p.textureBehind ? windowPixels(p.window, &width, &height) : nullptr;
    if (pixels && width == p.width && height == p.height)
        SDL_UpdateTexture(p.texture, nullptr, pixels, width * 4);
    p.textureBehind = false;
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(p.renderer, &outW, &outH);
    Letterbox box = letterbox(outW, outH, p.width, p.height, gSdl.options.integerScale);
    SDL_Rect dst{box.x, box.y, box.w, box.h};
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    if (p.drawn) SDL_RenderCopy(p.renderer, p.texture, nullptr, &dst);
    SDL_RenderPresent(p.renderer);
    p.renderedW = p.drawn ? outW : 0;
    p.renderedH = p.drawn ? outH : 0;
}

// Only the given areas of the frame onto the glass, over a whole render of the same output at one
// window pixel per panel pixel: false where that cannot be (a whole render follows). The software
// renderer draws into the window surface, whose rows go to the screen a rectangle at a time; the
// areas go there straight from the frame, and the texture catches up at the next whole render.
bool renderAreas(Presence& p, const uint32_t* pixels, int stride,
                 std::span<const PixelRect> areas) {
    int outW = 0, outH = 0;
    if (!p.software || SDL_GetRendererOutputSize(p.renderer, &outW, &outH) != 0 ||
        outW != p.renderedW || outH != p.renderedH)
        return false;
    const Letterbox box = letterbox(outW, outH, p.width, p.height, gSdl.options.integerScale);
    SDL_Surface* glass = SDL_GetWindowSurface(p.sdl);
    if (box.w != p.width || box.h != p.height || !glass || glass->w != outW || glass->h != outH)
        return false;
    if (!p.frame || p.frame->pixels != pixels || p.frame->pitch != stride) {
        SDL_FreeSurface(p.frame);
        p.frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), p.width,
                                                     p.height, 32, stride, SDL_PIXELFORMAT_RGB888);
        if (!p.frame) return false;
    }
    gSdl.pumpDue = true;
    std::vector<SDL_Rect>& shown = p.shownAreas;
    shown.clear();
    const SDL_Rect frame{0, 0, p.width, p.height};
    for (const PixelRect& area : areas) {
        SDL_Rect rect{area.x, area.y, area.w, area.h}, inside{};
        if (!SDL_IntersectRect(&rect, &frame, &inside)) continue;
        SDL_Rect onGlass{box.x + inside.x, box.y + inside.y, inside.w, inside.h};
        shown.push_back(onGlass);
        if (SDL_BlitSurface(p.frame, &inside, glass, &onGlass) != 0) return false;
    }
    p.textureBehind = true;
    return shown.empty() ||
           SDL_UpdateWindowSurfaceRects(p.sdl, shown.data(), int(shown.size())) == 0;
}

// Window coordinates (points) to panel pixels, through the same letterbox the picture uses.
bool toPanel(const Presence& p, double x, double y, int* px, int* py) {
    int winW = 0, winH = 0;
    SDL_GetWindowSize(p.sdl, &winW, &winH);
    Letterbox box = letterbox(winW, winH, p.width, p.height, gSdl.options.integerScale);
    return letterboxToPanel(box, p.width, p.height, x, y, px, py);
}

void pen(Presence& p, bool down, double x, double y, bool byFinger, SDL_FingerID finger) {
    int px = 0, py = 0;
    bool inside = toPanel(p, x, y, &px, &py);
    if (down) {
        // One pen at a time; a touch on the bars is no touch of the panel.
        if (gSdl.pen.down || !inside) return;
        gSdl.pen = Pen{true, p.window, byFinger, finger, px, py};
        postMessage(p.window, msgPenDown, 0, packPoint(uint16_t(px), uint16_t(py)));
        observeTouch(Touch::down, px, py);
        return;
    }
    if (!gSdl.pen.down || gSdl.pen.window != p.window || gSdl.pen.byFinger != byFinger ||
        (byFinger && gSdl.pen.finger != finger))
        return;
    // A pen lifted off the panel still ends the press, where it began, so the repeat stops.
    if (!inside) {
        px = gSdl.pen.x;
        py = gSdl.pen.y;
    }
    gSdl.pen.down = false;
    postMessage(p.window, msgPenUp, 0, packPoint(uint16_t(px), uint16_t(py)));
    observeTouch(Touch::up, px, py);
}

// The person pressed the key and looks for the file: its whole path, whatever --quiet says.
void screenshotKey() {
    std::string name = timestampedScreenshotName(), error;
    std::error_code ec;
    const std::string path = std::filesystem::absolute(name, ec).string();
    if (writeScreenshot(name, &error))
        logLine("screenshot written: %s", printable(ec ? name : path).c_str());
    else
        logLine("%s", printable(error).c_str());
}

// F11: full screen and back for a desktop user. Under X without a window manager nobody else
// makes a window full screen: it covers the screen by its own size and place (as at start).
void toggleFullscreen(Presence& p) {
    const uint32_t flags = SDL_GetWindowFlags(p.sdl);
    if (!(gSdl.x11 && !gSdl.windowManager)) {
        SDL_SetWindowFullscreen(p.sdl,
                                flags & SDL_WINDOW_FULLSCREEN ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    const bool covering = flags & SDL_WINDOW_BORDERLESS;
    SDL_DisplayMode screen;
    if (!covering && SDL_GetDesktopDisplayMode(0, &screen) != 0) return;
    SDL_SetWindowBordered(p.sdl, covering ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(p.sdl, covering ? p.width * p.scale : screen.w,
                      covering ? p.height * p.scale : screen.h);
    const int place = covering ? int(SDL_WINDOWPOS_CENTERED) : 0;
    SDL_SetWindowPosition(p.sdl, place, place);
}

void key(const SDL_KeyboardEvent& event) {
    SDL_Keycode code = event.keysym.sym;
    intptr_t modifiers = (event.keysym.mod & KMOD_CTRL) ? keyModControl : 0;
    if (code == SDLK_F11 && modifiers == 0) {
        Presence* p = presenceOfId(event.windowID);
        if (p && p->shown && !event.repeat) toggleFullscreen(*p);
        return;
    }
    const uint32_t keyCode = keyCodeOf(code);
    if (keyCode == 0) return;
    if (keyCode == keyF12 && modifiers == 0) {
        if (!event.repeat) screenshotKey();
        return;
    }
    if (gSdl.options.shortcut && gSdl.options.shortcut(keyCode, modifiers, event.repeat != 0))
        return;
    Presence* p = presenceOfId(event.windowID);
    if (!p) p = shownPresence();
    if (p) postMessage(p->window, msgKey, keyCode, modifiers);
}

void windowEvent(const SDL_WindowEvent& event) {
    Presence* p = presenceOfId(event.windowID);
    if (!p) return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        postMessage(p->window, msgClose);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        gSdl.focus.store(p->window);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        Window* expected = p->window;
        gSdl.focus.compare_exchange_strong(expected, nullptr);
        break;
    }
    case SDL_WINDOWEVENT_RESTORED:
        if (!p->shown && p->minimised &&
            !(gSdl.options.restoreRequested && gSdl.options.restoreRequested()))
            SDL_MinimizeWindow(p->sdl);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        render(*p);
        break;
    default:
        break;
    }
}

void handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        if (!gSdl.presences.empty()) postMessage(gSdl.presences.front().window, msgClose);
        break;
    case SDL_WINDOWEVENT:
        windowEvent(event.window);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Touches come as finger events; their mouse copies would count each tap twice.
        if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT)
            break;
        if (Presence* p = presenceOfId(event.button.windowID))
            pen(*p, event.type == SDL_MOUSEBUTTONDOWN, event.button.x, event.button.y, false, 0);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP: {
        Presence* p = event.tfinger.windowID ? presenceOfId(event.tfinger.windowID) : nullptr;
        if (!p) p = shownPresence();
        if (!p) break;
        int winW = 0, winH = 0;
        SDL_GetWindowSize(p->sdl, &winW, &winH);
        pen(*p, event.type == SDL_FINGERDOWN, event.tfinger.x * winW, event.tfinger.y * winH, true,
            event.tfinger.fingerId);
        break;
    }
    case SDL_KEYDOWN:
        key(event.key);
        break;
    case SDL_KEYUP:
        if (gSdl.options.keyReleased && keyCodeOf(event.key.keysym.sym) != 0)
            gSdl.options.keyReleased(keyCodeOf(event.key.keysym.sym));
        break;
    default:
        break;
    }
}

// SDL takes in what X sent only when it pumps, and a pump costs several reads that mostly find
// nothing, so a wake-up pumps only when X spoke: its connection is readable, or Xlib holds events
// (after SDL was called, one read takes in what its round trips read ahead). SDL also does delayed
// work when it pumps: for a while after X spoke (it holds a focus change back 200 ms) every wake-up
// pumps, and otherwise one now and then keeps its screen saver heartbeat (every 30 s) going. What
// SDL has queued is taken without a pump.
constexpr uint64_t kAfterInputMs = 1000;
constexpr uint64_t kHeartbeatPumpMs = 5000;

void waitForInput(int timeoutMs) {
    if (gSdl.lost.load()) return;
    SDL_Event event;
    const int x = gSdl.xConnection.load();
    if (x < 0) {
        if (!(timeoutMs < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeoutMs)))
            return;
        do handleEvent(event);
        while (SDL_PollEvent(&event));
        return;
    }
    bool spoke = x11EventsQueued(gSdl.xDisplay, gSdl.pumpDue);
    gSdl.pumpDue = false;
    const bool pending = spoke || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // With work at hand the lookups' connection is still looked at, so a busy panel sees changes.
    if (!pending || gSdl.lookups) {
        epoll_event ready[kWaitSources];
        const int count = epoll_wait(gSdl.waitSet, ready, kWaitSources, pending ? 0 : timeoutMs);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.u32 == kFromX) spoke = true;
            if (ready[i].data.u32 == kFromLookups) x11TakeLookupEvents();
        }
    }
    const uint64_t now = SDL_GetTicks64();
    if (spoke) gSdl.inputAtMs = now;
    if (spoke || now - gSdl.inputAtMs < kAfterInputMs ||
        now - gSdl.pumpedAtMs >= kHeartbeatPumpMs) {
        gSdl.pumpedAtMs = now;
        SDL_PumpEvents();
    }
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        gSdl.pumpDue = true; // handling may call SDL
        handleEvent(event);
    }
}

// A wake stays pending (a queued event, or the eventfd's edge) until the next wait takes it, so
// an early wake is never lost. The display thread itself looks at its queue before it waits
// again: its own timers and posts need no wake-up round.
void wake() {
    uint32_t type = gSdl.wakeType.load();
    if (type == 0 || pthread_equal(pthread_self(), gSdl.displayThread.load())) return;
    if (gSdl.xConnection.load() >= 0) {
        const uint64_t one = 1;
        if (write(gSdl.wakeFd, &one, sizeof one) == sizeof one) return;
    }
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    SDL_PushEvent(&event);
}

bool watchFd(int fd, uint32_t events, uint32_t source) {
    epoll_event watched{};
    watched.events = events;
    watched.data.u32 = source;
    return epoll_ctl(gSdl.waitSet, EPOLL_CTL_ADD, fd, &watched) == 0;
}

// SDL's X connection, for the display thread to wait on itself.
int xConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (gSdl.wakeFd < 0 || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return -1;
    gSdl.xDisplay = info.info.x11.display;
    return ConnectionNumber(info.info.x11.display);
}

// From the first window on, the display thread waits in its own epoll set on SDL's connection,
// the eventfd and the lookups' connection; without the set it waits as SDL does.
void waitOnConnections(SDL_Window* window) {
    const int x = xConnectionOf(window);
    if (x < 0 || (gSdl.waitSet = epoll_create1(EPOLL_CLOEXEC)) < 0) return;
    if (!watchFd(x, EPOLLIN, kFromX) || !watchFd(gSdl.wakeFd, EPOLLIN | EPOLLET, kFromWake)) {
        close(gSdl.waitSet);
        gSdl.waitSet = -1;
        return;
    }
    gSdl.xConnection.store(x);
    gSdl.lookups =
        x11WatchLookups([](int lookups) { return watchFd(lookups, EPOLLIN, kFromLookups); }) >= 0;
}

void displayLost() {
    gSdl.lost.store(true);
    if (gSdl.options.displayLost) gSdl.options.displayLost();
}

// Without a screen SDL settles for a driver that shows nothing (offscreen with DISPLAY unset).
// That is no display: headless runs on and keeps a picture. Named in SDL_VIDEODRIVER, such a
// driver is what the user asked for.
bool showsNothing(const char* driver) {
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return !asked || SDL_strcasecmp(asked, driver) != 0;
}

std::vector<std::string> videoDrivers() {
    std::vector<std::string> names;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) names.emplace_back(SDL_GetVideoDriver(i));
    return names;
}

// Where no Wayland server can be reached (no absolute WAYLAND_DISPLAY, no XDG_RUNTIME_DIR), SDL's
// try of it has libwayland print "error: XDG_RUNTIME_DIR is invalid" about a display nobody
// asked for: SDL tries the other drivers in its order instead. SDL_VIDEODRIVER stays the user's.
void leaveOutUnreachableWayland() {
    if (SDL_GetHint(SDL_HINT_VIDEODRIVER)) return;
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((socket && socket[0] == '/') || (runtime && runtime[0] == '/')) return;
    std::string drivers;
    for (const std::string& name : videoDrivers())
        if (name != "wayland") drivers += (drivers.empty() ? "" : ",") + name;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

bool init(const DisplayOptions& options, std::string* error) {
    // Signals are the program's own business (a sigwait thread), not an SDL quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, options.integerScale ? "nearest" : "linear");
    // The window surface stays a plain one: accelerating it would load the GL stack after all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The taskbar groups the window under the desktop entry (StartupWMClass); the title stays
    // the single-instance key. SDL reads these when its video starts; the user's own win.
    ::setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
    leaveOutUnreachableWayland();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (showsNothing(driver)) {
        if (error) *error = std::string("SDL found no screen, only its ") + driver + " driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return false;
    }
    // The panel takes keys, never text: no input method (and its D-Bus session) is needed.
    SDL_StopTextInput();
    uint32_t type = SDL_RegisterEvents(1);
    if (type == uint32_t(-1)) {
        if (error) *error = "SDL: no user event left";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    if (gSdl.wakeFd < 0) gSdl.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gSdl.options = options;
    gSdl.lost.store(false);
    gSdl.displayThread.store(pthread_self());
    gSdl.wakeType.store(type);
    gSdl.x11 = driver && std::strcmp(driver, "x11") == 0 && x11Open();
    if (gSdl.x11) x11WatchConnection(displayLost);
    // Wayland lets no program restore its own minimised window, so there hiding stays unmapping.
    gSdl.windowManager = gSdl.x11 && x11HasWindowManager();
    return true;
}

// The frame is composed in memory, so SDL's software renderer only copies it to the window
// surface, without the GL stack the accelerated one loads (tens of MB, and render threads where
// GL is itself a software rasteriser). A driver with no window surface of its own (KMSDRM) gets
// its accelerated renderer; SDL_RENDER_DRIVER still picks one by name.
SDL_Renderer* createRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0)
        logVerbose("display: SDL %s renderer (%s)",
                   info.flags & SDL_RENDERER_SOFTWARE ? "software" : "accelerated", info.name);
    return renderer;
}

void destroyPresence(Presence& p) {
    SDL_FreeSurface(p.frame);
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    if (p.sdl) SDL_DestroyWindow(p.sdl);
}

void shutdown() {
    closeMessageBoxes();
    if (!gSdl.lost.load())
        for (Presence& p : gSdl.presences) destroyPresence(p);
    gSdl.presences.clear();
    gSdl.focus.store(nullptr);
    gSdl.pen = Pen{};
    gSdl.wakeType.store(0);
    gSdl.xConnection.store(-1);
    gSdl.xDisplay = nullptr;
    gSdl.lookups = false;
    if (gSdl.waitSet >= 0) close(gSdl.waitSet);
    gSdl.waitSet = -1;
    gSdl.pumpDue = true;
    const bool lost = gSdl.lost.load();
    if (gSdl.x11 && !lost) x11Close();
    gSdl.x11 = false;
    gSdl.windowManager = false;
    if (lost) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

// Window pixels per panel pixel: the one asked for, or the display's DPI in steps of 96 dpi, as
// many as the usable screen holds. Under X the desktop's own setting counts (SDL reads only the
// monitor's size, where it finds one).
int windowScale(int width, int height) {
    if (gSdl.options.scale > 0) return gSdl.options.scale;
    float dpi = gSdl.x11 ? x11Dpi() : 0;
    if (dpi <= 0 && SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) != 0) return 1;
    if (dpi <= 0) return 1;
    int scale = std::max(1, int(dpi / 96 + 0.25f));
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while (scale > 1 && (width * scale > usable.w || height * scale > usable.h)) scale--;
    return scale;
}

bool attachWindow(Window* window, int width, int height, const std::string& title,
                  std::string* error) {
    gSdl.pumpDue = true; // every call below may read ahead on the connection
    Presence p;
    p.window = window;
    p.width = width;
    p.height = height;
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    p.minimised = gSdl.windowManager && !gSdl.options.startShown;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED, w = width, h = height;
    SDL_DisplayMode screen;
    if (gSdl.options.fullscreen && gSdl.x11 && !gSdl.windowManager &&
        SDL_GetDesktopDisplayMode(0, &screen) == 0) {
        // Full screen under X is the window manager's job; without one the window covers the
        // screen by its own size and place.
        flags |= SDL_WINDOW_BORDERLESS;
        x = y = 0;
        w = screen.w;
        h = screen.h;
    } else if (gSdl.options.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    } else {
        p.scale = windowScale(width, height);
        w = width * p.scale;
        h = height * p.scale;
    }
    p.sdl = SDL_CreateWindow(title.c_str(), x, y, w, h, flags);
    if (p.sdl) p.renderer = createRenderer(p.sdl);
    SDL_RendererInfo info;
    p.software = p.renderer && SDL_GetRendererInfo(p.renderer, &info) == 0 &&
                 (info.flags & SDL_RENDERER_SOFTWARE);
    if (p.renderer)
        p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
    // A panel pixel grown to whole pixels stays crisp.
    if (p.texture && p.scale > 1) SDL_SetTextureScaleMode(p.texture, SDL_ScaleModeNearest);
    if (!p.texture) {
        if (error) *error = SDL_GetError(); // before the clean-up sets errors of its own
        destroyPresence(p);
        return false;
    }
    // Hidden on a desktop is minimised, so the user finds the panel from the start.
    if (p.minimised) {
        SDL_ShowWindow(p.sdl);
        SDL_MinimizeWindow(p.sdl);
    }
    // A touch screen on a head unit has no use for a pointer.
    if (gSdl.options.fullscreen) SDL_ShowCursor(SDL_DISABLE);
    if (gSdl.x11 && gSdl.xConnection.load() < 0) waitOnConnections(p.sdl);
    gSdl.presences.push_back(p);
    return true;
}

void detachWindow(Window* window) {
    Presence* p = presenceOf(window);
    if (!p) return;
    gSdl.pumpDue = true;
    destroyPresence(*p);
    Window* expected = window;
    gSdl.focus.compare_exchange_strong(expected, nullptr);
    if (gSdl.pen.window == window) gSdl.pen = Pen{};
    gSdl.presences.erase(gSdl.presences.begin() + (p - gSdl.presences.data()));
}

void showWindow(Window* window, bool show) {
    Presence* p = presenceOf(window);
    if (!p || p->shown == show) return;
    gSdl.pumpDue = true;
    p->shown = show;
    if (show) {
        SDL_ShowWindow(p->sdl);
        if (p->minimised) {
            SDL_RestoreWindow(p->sdl);
            x11MapRaised(nativeWindow(*p));
        }
        p->minimised = false;
        if (p->stale) {
            int width = 0, height = 0;
            const uint32_t* pixels = windowPixels(window, &width, &height);
            if (pixels && width == p->width && height == p->height) {
                keepPresentedFrame(pixels, width, height, width * 4);
                SDL_UpdateTexture(p->texture, nullptr, pixels, width * 4);
                p->drawn = true;
            }
            p->stale = false;
        }
        render(*p);
    } else {
        p->minimised = gSdl.windowManager;
        if (gSdl.windowManager)
            SDL_MinimizeWindow(p->sdl);
        else
            SDL_HideWindow(p->sdl);
        Window* expected = window;
        gSdl.focus.compare_exchange_strong(expected, nullptr);
        if (gSdl.pen.window == window) gSdl.pen = Pen{};
    }
}

// Asked for the front, the panel counts as in front until the display says it lost the focus.
// Minimised on a desktop, it comes back as the user's restore brings it: when the front end has
// the MCU show it.
void raiseWindow(Window* window) {
    Presence* p = presenceOf(window);
    if (p && !p->shown && p->minimised && gSdl.options.restoreRequested)
        gSdl.options.restoreRequested();
    if (!p || !p->shown) return;
    gSdl.pumpDue = true;
    SDL_RaiseWindow(p->sdl);
    gSdl.focus.store(window);
}

Window* focusedWindow() {
    return gSdl.focus.load();
}

void present(Window* window, const uint32_t* pixels, int width, int height, int stride,
             const PixelRect* areas, size_t areaCount) {
    Presence* p = presenceOf(window);
    if (!p || width != p->width || height != p->height) return;
    // A hidden panel still repaints now and then; its copies wait until it is shown.
    if (!p->shown) {
        p->stale = true;
        return;
    }
    keepPresentedFrame(pixels, width, height, stride, areas, areaCount);
    // Only what changed goes to the texture and the glass; a texture never drawn takes the whole
    // frame.
    const bool whole = !p->drawn || !areas || areaCount == 0;
    if (!whole && renderAreas(*p, pixels, stride, std::span(areas, areaCount))) {
        p->stale = false;
        return;
    }
    if (whole || p->textureBehind) {
        SDL_UpdateTexture(p->texture, nullptr, pixels, stride);
    } else {
        for (const PixelRect& area : std::span(areas, areaCount)) {
            SDL_Rect rect{area.x, area.y, area.w, area.h}, inside{};
            SDL_Rect frame{0, 0, width, height};
            if (!SDL_IntersectRect(&rect, &frame, &inside)) continue;
            SDL_UpdateTexture(p->texture, &inside,
                              reinterpret_cast<const uint8_t*>(pixels) +
                                  static_cast<size_t>(inside.y) * stride +
                                  static_cast<size_t>(inside.x) * 4,
                              stride);
        }
    }
    p->textureBehind = false;
    p->drawn = true;
    p->stale = false;
    render(*p);
}

void messageBox(Window* owner, const std::string& text, const std::string& caption) {
    if (gSdl.lost.load() || gSdl.options.messagesOnStderr || !spawnMessageBox(text, caption))
        headlessDisplayBackend()->messageBox(owner, text, caption);
}

uint64_t findForeignWindow(const std::string& title) {
    return gSdl.x11 && !gSdl.lost.load() ? x11FindWindow(title) : 0;
}

bool isForeignActive(uint64_t nativeId) {
    return gSdl.x11 && !gSdl.lost.load() && x11IsActive(nativeId);
}

constexpr DisplayBackend kSdl = {
    .name = kSdlDisplayName,
    .init = init,
    .shutdown = shutdown,
    .attachWindow = attachWindow,
    .detachWindow = detachWindow,
    .showWindow = showWindow,
    .raiseWindow = raiseWindow,
    .focusedWindow = focusedWindow,
    .present = present,
    .wait = waitForInput,
    .wake = wake,
    .messageBox = messageBox,
    .findForeignWindow = findForeignWindow,
    .isForeignActive = isForeignActive,
};

bool startupMessageBox(const std::string& text, const std::string& caption) {
    // Signals stay the program's business here too (a box's process ends with its group).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) ==
           0;
}

constexpr SdlModule kSdlModule{kSdlModuleVersion, &kSdl, videoDrivers, startupMessageBox,
                               sdlDecodeBmp};

} // namespace

Letterbox letterbox(int outWidth, int outHeight, int panelWidth, int panelHeight,
                    bool integerScale) {
    if (outWidth <= 0 || outHeight <= 0 || panelWidth <= 0 || panelHeight <= 0) return {};
    double scale = std::min(double(outWidth) / panelWidth, double(outHeight) / panelHeight);
    if (integerScale && scale >= 1.0) scale = std::floor(scale);
    Letterbox box;
    box.w = std::max(1, int(std::lround(panelWidth * scale)));
    box.h = std::max(1, int(std::lround(panelHeight * scale)));
    box.w = std::min(box.w, outWidth);
    box.h = std::min(box.h, outHeight);
    box.x = (outWidth - box.w) / 2;
    box.y = (outHeight - box.h) / 2;
    return box;
}

bool letterboxToPanel(const Letterbox& box, int panelWidth, int panelHeight, double x, double y,
                      int* panelX, int* panelY) {
    if (box.w <= 0 || box.h <= 0) return false;
    double rx = x - box.x, ry = y - box.y;
    if (rx < 0 || ry < 0 || rx >= box.w || ry >= box.h) return false;
    *panelX = std::min(panelWidth - 1, int(rx * panelWidth / box.w));
    *panelY = std::min(panelHeight - 1, int(ry * panelHeight / box.h));
    return true;
}

} // namespace platform

extern "C" const platform::SdlModule* frontpanel_sdl_module() {
    return &platform::kSdlModule;
}
