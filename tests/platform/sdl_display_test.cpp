#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/display_backend.h"
#include "platform/messages.h"
#include "platform/screenshot.h"
#include "tests/support/support.h"

using namespace platform;

namespace {

struct BoxCase {
    int outW, outH;
    bool integer;
    Letterbox box;
};

TEST(Letterbox, FitsCentresAndStepsWhole) {
    const BoxCase cases[] = {
        {800, 480, false, {0, 0, 800, 480}},
        {1920, 1080, false, {60, 0, 1800, 1080}},
        {1920, 1080, true, {160, 60, 1600, 960}},
        {400, 480, false, {0, 120, 400, 240}},
        {400, 480, true, {0, 120, 400, 240}},
        {1600, 2000, false, {0, 520, 1600, 960}},
        {0, 480, false, {0, 0, 0, 0}},
    };
    for (const BoxCase& c : cases) {
        Letterbox box = letterbox(c.outW, c.outH, 800, 480, c.integer);
        EXPECT_EQ(box.x, c.box.x) << c.outW << "x" << c.outH;
        EXPECT_EQ(box.y, c.box.y) << c.outW << "x" << c.outH;
        EXPECT_EQ(box.w, c.box.w) << c.outW << "x" << c.outH;
        EXPECT_EQ(box.h, c.box.h) << c.outW << "x" << c.outH;
    }
}

TEST(Letterbox, PointsOnTheBarsAreNoPanelPoints) {
    Letterbox box = letterbox(1920, 1080, 800, 480, false); // bars 60 wide left and right
    int x = -1, y = -1;
    // Beside the top right corner: SDL would clamp this onto the exit corner.
    EXPECT_FALSE(letterboxToPanel(box, 800, 480, 1900, 5, &x, &y));
    EXPECT_FALSE(letterboxToPanel(box, 800, 480, 59.9, 500, &x, &y));
    EXPECT_FALSE(letterboxToPanel(box, 800, 480, 1860, 500, &x, &y));
    ASSERT_TRUE(letterboxToPanel(box, 800, 480, 60, 0, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(letterboxToPanel(box, 800, 480, 1859.9, 1079.9, &x, &y));
    EXPECT_EQ(x, 799);
    EXPECT_EQ(y, 479);
    ASSERT_TRUE(letterboxToPanel(box, 800, 480, 960, 540, &x, &y));
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 240);
}

std::vector<std::string> gSeen;
std::vector<uint32_t> gShortcuts;
std::vector<std::string> gObserved; // what the touch observer was told

intptr_t recordingProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto point = [&] {
        return std::to_string(lParam & 0xFFFF) + "," + std::to_string((lParam >> 16) & 0xFFFF);
    };
    if (msg == msgPenDown) gSeen.push_back("down " + point());
    if (msg == msgPenUp) gSeen.push_back("up " + point());
    if (msg == msgKey)
        gSeen.push_back("key " + std::to_string(wParam) + " " + std::to_string(lParam));
    if (msg == msgDestroy) gSeen.push_back("destroy");
    if (msg == msgUser + 1) return 7;
    return defaultWindowProc(window, msg, wParam, lParam);
}

bool shortcut(uint32_t key, intptr_t modifiers, bool) {
    if (key != 'S' || modifiers != 0) return false;
    gShortcuts.push_back(key);
    return true;
}

class OffscreenSdl : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        // The off-screen driver runs SDL's whole event path without a screen.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The software renderer keeps the GL stack (and the leaks it carries) out of the tests.
        setenv("SDL_RENDER_DRIVER", "software", 1);
        // The off-screen driver probes EGL at start; Mesa's EGL leaks when SDL unloads it again.
        setenv("SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so", 1);
    }
    void TearDown() override {
        testsupport::freshState();
        shutdownDisplay();
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_RENDER_DRIVER");
        unsetenv("SDL_VIDEO_EGL_DRIVER");
    }
};

TEST_F(OffscreenSdl, AWindowSdlCannotMakeFallsBackToHeadless) {
    std::string error;
    if (!selectDisplay("sdl", {}, &error)) GTEST_SKIP() << "no SDL video: " << error;
    ASSERT_TRUE(registerWindowClass("Panel", defaultWindowProc));
    testing::internal::CaptureStderr();
    // SDL refuses a window over 16384 pixels wide, whatever the video driver.
    Window* window = createWindow("Panel", "Panel", WindowStyle::bordered, 0, 0, 20000, 480);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(window, nullptr);
    EXPECT_STREQ(currentDisplay()->name, "headless");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL was shut down";
    const std::string head = "frontpanel: cannot open the window (";
    const std::string tail = "); running headless\n";
    ASSERT_GT(line.size(), head.size() + tail.size()) << line;
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
}

class SdlDisplay : public OffscreenSdl {
  protected:
    void SetUp() override {
        OffscreenSdl::SetUp();
        gSeen.clear();
        gShortcuts.clear();
        gObserved.clear();
        DisplayOptions options;
        options.shortcut = shortcut;
        options.touchObserved = [](Touch touch, int x, int y) {
            gObserved.push_back((touch == Touch::down ? "down " : "up ") + std::to_string(x) + "," +
                                std::to_string(y));
        };
        std::string error;
        if (!selectDisplay("sdl", options, &error)) GTEST_SKIP() << "no SDL video: " << error;
        ASSERT_TRUE(registerWindowClass("Panel", recordingProc));
        window = createWindow("Panel", "Panel", WindowStyle::bordered, 0, 0, 800, 480);
        ASSERT_NE(window, nullptr);
        marker = createWindow("Panel", "Marker", WindowStyle::popup, 0, 0, 0, 0);
        showWindow(window, true);
        sdlWindow = SDL_GetWindowFromID(1);
        for (uint32_t id = 1; !sdlWindow && id < 16; ++id) sdlWindow = SDL_GetWindowFromID(id);
        ASSERT_NE(sdlWindow, nullptr);
        // 1000 x 480: bars 100 wide on both sides of the panel.
        SDL_SetWindowSize(sdlWindow, 1000, 480);
    }

    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
    void mouse(uint32_t type, int x, int y, uint32_t which = 0) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(sdlWindow);
        event.button.which = which;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        push(event);
    }
    void finger(uint32_t type, SDL_FingerID id, float x, float y) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;
        event.tfinger.y = y;
        push(event);
    }
    void key(SDL_Keycode code, uint16_t mod) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(sdlWindow);
        event.key.keysym.sym = code;
        event.key.keysym.mod = mod;
        push(event);
    }
    // Runs the loop until a timer marks the end: input is taken while the loop waits.
    void pump() {
        setTimer(marker, 99, 150); // on a window of its own: the panel may be closed
        Message message;
        while (getMessage(message)) {
            if (message.msg == msgTimer && message.wParam == 99) return;
            dispatchMessage(message);
        }
    }

    Window* window = nullptr;
    Window* marker = nullptr;
    SDL_Window* sdlWindow = nullptr;
};

TEST_F(SdlDisplay, MouseAndFingersMakeOnePenOnThePanelOnly) {
    mouse(SDL_MOUSEBUTTONDOWN, 50, 10); // left bar: ignored, and its up too
    mouse(SDL_MOUSEBUTTONUP, 50, 10);
    mouse(SDL_MOUSEBUTTONDOWN, 500, 200, SDL_TOUCH_MOUSEID); // the mouse copy of a touch
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    finger(SDL_FINGERDOWN, 8, 0.2f, 0.2f); // a second finger while one is down
    mouse(SDL_MOUSEBUTTONUP, 500, 200, SDL_TOUCH_MOUSEID);
    finger(SDL_FINGERUP, 8, 0.2f, 0.2f);
    finger(SDL_FINGERUP, 7, 0.99f, 0.5f); // lifted on the right bar: ends where it began
    mouse(SDL_MOUSEBUTTONDOWN, 100, 0);
    mouse(SDL_MOUSEBUTTONUP, 899, 479);
    pump();
    const std::vector<std::string> expected = {"down 400,240", "up 400,240", "down 0,0",
                                               "up 799,479"};
    EXPECT_EQ(gSeen, expected);
    EXPECT_EQ(gObserved, expected) << "the observer sees each touch the window gets";
}

TEST_F(SdlDisplay, KeysGoToShortcutsOrTheWindowAndCloseDestroys) {
    key(SDLK_s, 0);
    key(SDLK_q, KMOD_LCTRL);
    key(SDLK_LEFT, 0);
    key(SDLK_F1, 0); // not a key the panel knows
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(sdlWindow);
    push(close);
    pump();
    EXPECT_EQ(gShortcuts, std::vector<uint32_t>{'S'});
    const std::vector<std::string> expected = {"key 81 1", "key 37 0", "destroy"};
    EXPECT_EQ(gSeen, expected);
    EXPECT_EQ(windowTitle(window), "") << "gone";
}

TEST_F(SdlDisplay, CrossThreadMessagesWakeTheWait) {
    static Window* target = nullptr;
    target = window;
    // No timer is armed: only the wakes of the send and the post can end the loop's waits.
    Thread* sender = startThread(
        "sender",
        [](void*) {
            sleepMs(100);
            intptr_t result = sendMessage(target, msgUser + 1);
            postMessage(target, msgUser + 2);
            return static_cast<int>(result);
        },
        nullptr);
    Message message;
    while (getMessage(message) && message.msg != msgUser + 2) dispatchMessage(message);
    EXPECT_EQ(joinThread(sender), 7);
}

struct GlassCase {
    int width, height; // of the window
    bool rowsOnly;     // whether a frame's changed rows go to the glass alone
};

// What the glass shows and what a screenshot takes after frames that changed only some rows are
// bit for bit what whole frames give, whatever the window's size; where the scale allows, only
// those rows reach the glass.
TEST_F(SdlDisplay, ChangedRowsOnTheGlassEqualTheWholeFrame) {
    const GlassCase cases[] = {
        {800, 480, true}, {1000, 480, true}, {800, 600, true}, {1700, 960, false}};
    for (const GlassCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SDL_SetWindowSize(sdlWindow, c.width, c.height);
        pump(); // the resize is rendered whole
        int width = 0, height = 0;
        uint32_t* pixels = windowPixels(window, &width, &height);
        ASSERT_NE(pixels, nullptr);
        for (int i = 0; i < width * height; ++i) pixels[i] = 0x102030u * uint32_t(i % 7);
        presentWindow(window);
        SDL_Surface* glass = SDL_GetWindowSurface(sdlWindow);
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(glass->format->BytesPerPixel, 4);
        auto glassPixels = [&] {
            std::vector<uint32_t> copy(size_t(glass->w) * glass->h);
            for (int y = 0; y < glass->h; ++y)
                std::memcpy(&copy[size_t(y) * glass->w],
                            static_cast<uint8_t*>(glass->pixels) + size_t(y) * glass->pitch,
                            size_t(glass->w) * 4);
            return copy;
        };
        // A mark on the glass, where no frame below changes a row, stays only where rows go alone.
        const Letterbox box = letterbox(glass->w, glass->h, width, height, false);
        uint32_t* mark =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(glass->pixels) +
                                        size_t(box.y + 300 * box.h / height) * glass->pitch) +
            box.x + 10 * box.w / width;
        const uint32_t unmarked = *mark;
        *mark = 0xABCDEFu;
        const PixelRect frames[][2] = {
            {{0, 61, 800, 210}, {0, 0, 0, 0}},          // the large mirror's rows
            {{470, 360, 320, 110}, {780, 470, 15, 10}}, // the small mirror and an icon
            {{700, 470, 200, 20}, {-5, -5, 10, 10}},    // reaching past the frame's edges
        };
        for (int f = 0; f < 3; ++f) {
            for (const PixelRect& area : frames[f])
                for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, height); ++y)
                    for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, width); ++x)
                        pixels[y * width + x] = 0x00FF00u * uint32_t(f + 1) + uint32_t(x ^ y);
            presentWindow(window, frames[f], frames[f][1].w > 0 ? 2 : 1);
        }
        EXPECT_EQ(*mark == 0xABCDEFu, c.rowsOnly);
        if (c.rowsOnly) *mark = unmarked;
        std::vector<uint32_t> shot;
        int shotWidth = 0, shotHeight = 0;
        ASSERT_TRUE(copyScreen(&shot, &shotWidth, &shotHeight));
        const std::vector<uint32_t> rows = glassPixels();
        SDL_Event exposed{};
        exposed.type = SDL_WINDOWEVENT;
        exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
        exposed.window.windowID = SDL_GetWindowID(sdlWindow);
        push(exposed);
        pump(); // drawn again whole from what the display holds
        EXPECT_TRUE(rows == glassPixels()) << "an exposed window differs from the rows' glass";
        presentWindow(window); // the whole frame
        EXPECT_TRUE(rows == glassPixels()) << "the glass differs from the whole frame's";
        EXPECT_TRUE(shot == std::vector<uint32_t>(pixels, pixels + width * height))
            << "the screenshot differs from the frame";
    }
}

// Another process's window titled "Atlan" on the X display (X11 only; the Xvfb process test runs
// this with DISPLAY set).
TEST(SdlForeignWindow, FindsAnotherProcessWindowByTitle) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset)";
    testsupport::freshState();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(3);
        SDL_Window* nav = SDL_CreateWindow("Atlan", 0, 0, 200, 100, SDL_WINDOW_SHOWN);
        if (!nav) _exit(4);
        for (;;) {
            SDL_WarpMouseInWindow(nav, 20, 20); // focus follows the pointer without a manager
            SDL_PumpEvents();
            SDL_Delay(50);
        }
    }
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    std::string error;
    bool selected = selectDisplay("sdl", DisplayOptions{}, &error);
    Window* found = nullptr;
    if (selected)
        testsupport::waitUntil([&] { return (found = findWindow("", "Atlan")) != nullptr; });
    Window* front = nullptr;
    if (found) testsupport::waitUntil([&] { return (front = foregroundWindow()) == found; });
    Window* again = findWindow("", "Atlan");
    Window* missing = findWindow("", "Not There");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(selected) << error;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(windowTitle(found), "Atlan");
    EXPECT_EQ(again, found) << "the same window record each time";
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(front, found) << "the active window is the navigation window";
    shutdownDisplay();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_RENDER_DRIVER");
}

} // namespace
