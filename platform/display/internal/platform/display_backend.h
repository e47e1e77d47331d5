// The display backends: each a table of functions chosen at start by name, in the way a video
// driver is, keeping its state in one record of its own. A slot may be null where there is
// nothing to do. Also the pieces of them that tests reach directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// From platform/display.h, which the backends read whole; this table needs only their names.
struct DisplayOptions;
enum class Touch : uint8_t;

struct DisplayBackend {
    const char* name = nullptr;
    bool (*init)(const DisplayOptions& options, std::string* error) = nullptr;
    void (*shutdown)() = nullptr;
    // A bordered window came into being / went away; the backend keeps its own presence for it.
    // False, with the reason, when the window cannot be opened: the display then falls back to
    // headless, so the backend must leave nothing of it behind.
    bool (*attachWindow)(Window* window, int width, int height, const std::string& title,
                         std::string* error) = nullptr;
    void (*detachWindow)(Window* window) = nullptr;
    void (*showWindow)(Window* window, bool show) = nullptr;
    // Asked for the front; a hidden window too (a desktop keeps it minimised).
    void (*raiseWindow)(Window* window) = nullptr;
    // Which window has input focus, among ours; null when another application or nothing has it.
    Window* (*focusedWindow)() = nullptr;
    // The window's framebuffer changed (32-bit XRGB, width x height, stride in bytes): in the
    // given areas, or all of it when there are none.
    void (*present)(Window* window, const uint32_t* pixels, int width, int height, int stride,
                    const PixelRect* areas, size_t areaCount) = nullptr;
    // The display thread's wait and its wake (see DisplayHooks); null: the loop's plain wait.
    void (*wait)(int timeoutMs) = nullptr;
    void (*wake)() = nullptr;
    void (*messageBox)(Window* owner, const std::string& text,
                       const std::string& caption) = nullptr;
    // Other applications' top-level windows by title (X11 EWMH); returns a native id or 0.
    uint64_t (*findForeignWindow)(const std::string& title) = nullptr;
    // Whether the given native window is the active one (for foreign windows).
    bool (*isForeignActive)(uint64_t nativeId) = nullptr;
};

// A backend of the tests' own; one of the same name takes its place.
void registerDisplayBackend(const DisplayBackend* backend);
const DisplayBackend* currentDisplay();

const DisplayBackend* headlessDisplayBackend();

// sdl.cpp and x11.cpp, built as the module that display.cpp loads when the SDL display is chosen
// (or asked about): SDL and all it pulls in (X11, Wayland, audio, D-Bus) stay out of a headless
// run. The module calls back into the program for the rest of the display. Both sides come from
// one build; the version refuses a stray file of another.
constexpr uint32_t kSdlModuleVersion = 1;
constexpr const char* kSdlDisplayName = "sdl";
struct SdlModule {
    uint32_t version;
    const DisplayBackend* backend;
    std::vector<std::string> (*videoDrivers)();
    bool (*startupMessageBox)(const std::string& text, const std::string& caption);
    // decodeBmpWithDisplayLibrary's work (sdl_bmp.cpp).
    bool (*decodeBmp)(std::FILE* stream, int keepWidth, int keepHeight, std::vector<uint8_t>* xrgb,
                      int* width, int* height);
};
bool sdlDecodeBmp(std::FILE* stream, int keepWidth, int keepHeight, std::vector<uint8_t>* xrgb,
                  int* width, int* height);
// The module, loaded by the first call; null with a one-line *error when it is missing or its
// libraries cannot be loaded. Any thread.
const SdlModule* sdlModule(std::string* error);
// Tells the current options' touch observer, if any; any thread.
void observeTouch(Touch touch, int x, int y);

// Where the panel sits in an output of the given size: scaled to fit, centred, bars beside or
// above and below; whole steps only with integerScale (unless the output is smaller than one).
struct Letterbox {
    int x = 0, y = 0, w = 0, h = 0;
};
Letterbox letterbox(int outWidth, int outHeight, int panelWidth, int panelHeight,
                    bool integerScale);
// An output point to a panel pixel; false on the bars or outside.
bool letterboxToPanel(const Letterbox& box, int panelWidth, int panelHeight, double x, double y,
                      int* panelX, int* panelY);

// A box in a process of its own (message_box.cpp): false when it cannot be started. The
// display's shutdown ends every box still open.
bool spawnMessageBox(const std::string& text, const std::string& caption);
void closeMessageBoxes();

// X11 only (x11.cpp): other applications' top-level windows on the display SDL uses.
bool x11Open();
void x11Close();
// Both answer from what they last found until the server tells of a change.
uint64_t x11FindWindow(const std::string& title);
bool x11IsActive(uint64_t nativeId);
// Hands the lookup connection to `watch`, for the caller's wait; once it takes it, a lookup reads
// nothing itself, and the wait calls x11TakeLookupEvents whenever the connection is readable.
// The connection, or -1 when there is none or `watch` refused it.
int x11WatchLookups(bool (*watch)(int connection));
void x11TakeLookupEvents();
// The number of the next request on the lookup connection: unchanged when none was sent.
uint64_t x11RequestsForTests();
// Whether a window manager runs (EWMH's _NET_SUPPORTING_WM_CHECK); a head unit has none.
bool x11HasWindowManager();
// Calls lost, once, when a connection to the X server breaks, instead of Xlib's ending.
void x11WatchConnection(void (*lost)());
// Maps and raises one of our windows: a minimised one comes back even while SDL has not yet
// heard that it was minimised (and so takes a restore for nothing to do).
void x11MapRaised(uint64_t nativeId);
// Whether Xlib holds events of the given display (SDL's) where a poll of its connection does not
// see them. `read`: also flush and read once, which takes in what xcb read ahead during round trips
// (Xlib's own queue alone misses those); else asks nothing of the connection.
bool x11EventsQueued(void* display, bool read);
// The desktop's dots per inch: its chosen Xft.dpi, else the screen's own size; 0 when unknown.
float x11Dpi();

} // namespace platform

// The module's one entry. Weak here: a program linked with the SDL display itself (the tests)
// uses it without loading the module.
extern "C" const platform::SdlModule* frontpanel_sdl_module() __attribute__((weak));
