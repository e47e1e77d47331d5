// The display the panel is shown on, chosen at start by name the way a video driver is: a desktop
// window or the whole screen through SDL, or off-screen. Backends stay inside this module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

struct Window;

// A pen going down on the panel or lifting off it, as the window is told of it.
enum class Touch : uint8_t { down, up };

struct DisplayOptions {
    bool fullscreen = false;
    bool integerScale = false;
    // Window pixels per panel pixel for a window that is not full screen; 0: from the display's
    // DPI (a 192 dpi screen doubles it).
    int scale = 0;
    // Ends the line that says a window could not be opened and the display fell back to headless.
    std::string fallbackNote;
    // Keys the front end takes before the window sees them (the simulator's controls): returns
    // true when it used the key. `repeat`: the key's auto-repeat while it is held. Display thread.
    bool (*shortcut)(uint32_t key, intptr_t modifiers, bool repeat) = nullptr;
    // A key let go (any the front end may have taken as a shortcut). Display thread.
    void (*keyReleased)(uint32_t key) = nullptr;
    // With a window manager a hidden window is minimised, not unmapped. The user restored it:
    // true when the front end has asked for it to be shown; false minimises it again. Display
    // thread.
    bool (*restoreRequested)() = nullptr;
    // The display went away under the panel (its server ended, our connection was cut). Called
    // once on the display thread, from inside the display library, which cannot be returned to:
    // it runs the ending there and ends the process. Without it the process ends at once with
    // kExitNoDisplay.
    void (*displayLost)() = nullptr;
    // The window is created to be shown (--show-on-start): on a desktop it is not minimised
    // first, which a busy window manager may leave so when it is shown at once.
    bool startShown = false;
    // Nobody is there to click a box away (a script runs): messages go to stderr only.
    bool messagesOnStderr = false;
    // Told of each touch the display hands the panel, a person's or the test input API's, in
    // window pixels (a recorder). The display thread, or the thread of penDown and penUp.
    void (*touchObserved)(Touch touch, int x, int y) = nullptr;
    // Told of each frame handed to the glass, in the rows that changed (all when none are given):
    // one more consumer of what the glass shows (a viewer in a browser). The drawing thread,
    // while the frame is still its own: it must copy and return.
    void (*frameObserved)(Window* window, const uint32_t* pixels, int width, int height,
                          const PixelRect* areas, size_t areaCount) = nullptr;
};

// The exit status of a run without its display (none to be had, or it went away): a failure, so
// a service manager starts the program again.
constexpr int kExitNoDisplay = 3;

// The class desktops group our windows under: the desktop entry's StartupWMClass.
constexpr const char* kWindowClass = "frontpanel";

// The video drivers the SDL library in use was built with, in its order of preference.
std::vector<std::string> sdlVideoDrivers();
// The forms of Windows bitmap the surfaces' own reader lacks (run-length coded, 2 bits a pixel,
// rare headers), read by the display library's reader, which is loaded for them: the top-left
// keepWidth x keepHeight of the picture as rows of 32-bit XRGB pixels, from the stream's
// position. False when the library cannot be loaded or refuses the file.
bool decodeBmpWithDisplayLibrary(std::FILE* stream, int keepWidth, int keepHeight,
                                 std::vector<uint8_t>* xrgb, int* width, int* height);
// An error box before any window of ours exists (a fatal error at start); false when none could
// be shown.
bool showStartupMessageBox(const std::string& text, const std::string& caption);

// Keys the front end reports through msgKey (wParam). Letters come as their upper-case ASCII,
// digits as theirs.
constexpr uint32_t keyF12 = 0x7B;
constexpr uint32_t keyReturn = 0x0D;
constexpr uint32_t keySpace = 0x20;
constexpr uint32_t keyPageUp = 0x21;
constexpr uint32_t keyPageDown = 0x22;
constexpr uint32_t keyEnd = 0x23;
constexpr uint32_t keyHome = 0x24;
constexpr uint32_t keyLeft = 0x25;
constexpr uint32_t keyRight = 0x27;
constexpr uint32_t keyUp = 0x26;
constexpr uint32_t keyDown = 0x28;
constexpr intptr_t keyModControl = 1;

// Picks and initialises a backend by name ("sdl", "headless"); the calling thread becomes the
// display thread.
bool selectDisplay(const std::string& name, const DisplayOptions& options, std::string* error);
// False for the off-screen display, which shows no window to anyone.
bool displayShowsWindows();
// Whether the off-screen display is the one in use (asked for, or fallen back to).
bool displayIsHeadless();
void shutdownDisplay();

// The glass: what is shown, what is in front, what was drawn. The loop keeps the window's state
// (messages.h); these keep the display in step with it.
void showWindow(Window* window, bool show);
Window* foregroundWindow();
// Brings a shown window to the front; false (and nothing in front changes) for a hidden one.
bool setForegroundWindow(Window* window);
// Own windows first, then (where the display can) other applications' top-level windows.
// An empty className or title matches any.
Window* findWindow(const std::string& className, const std::string& title);
// Hands what was drawn in a bordered window's framebuffer to the display: the given areas, or
// the whole frame when there are none.
void presentWindow(Window* window, const PixelRect* areas = nullptr, size_t areaCount = 0);

// Message box through the display: headless writes one line on stderr. A window's box waits
// for nobody: the caller goes on at once.
void showMessageBox(Window* owner, const std::string& text, const std::string& caption);
// The program's entry for such a box, first thing in main: true, with the exit code, when this
// process was started to show one.
bool runMessageBoxProcess(int argc, char** argv, int* exitCode);

// Test input API: injects events through the display layer, as the headless scripts do.
void penDown(int x, int y);
void penUp(int x, int y);
void tapAt(int x, int y, uint32_t holdMs = 0);
void keyHit(uint32_t key, intptr_t modifiers = 0);

} // namespace platform
