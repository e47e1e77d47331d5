// The display backends built into the program, for the registry in display.cpp, and the pieces
// of them that tests reach directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display.h"

namespace platform {

const DisplayBackend* headlessDisplayBackend();
const DisplayBackend* sdlDisplayBackend();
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
// The number of the next request on the lookup connection: unchanged when none was sent.
uint64_t x11RequestsForTests();
// Whether a window manager runs (EWMH's _NET_SUPPORTING_WM_CHECK); a head unit has none.
bool x11HasWindowManager();
// Calls lost, once, when a connection to the X server breaks, instead of Xlib's ending.
void x11WatchConnection(void (*lost)());
// Maps and raises one of our windows: a minimised one comes back even while SDL has not yet
// heard that it was minimised (and so takes a restore for nothing to do).
void x11MapRaised(uint64_t nativeId);
// The desktop's dots per inch: its chosen Xft.dpi, else the screen's own size; 0 when unknown.
float x11Dpi();

} // namespace platform
