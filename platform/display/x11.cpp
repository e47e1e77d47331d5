// Other applications' top-level windows on the X display SDL uses, found through EWMH the way a
// panel finds the navigation window. Without a window manager (a bare Xvfb) there is no client
// list and no active-window property: the lookup then takes the root's children and the active
// window is the one holding the input focus (or, with focus following the pointer, the one under
// it).
#include "platform/display.h"
#include "platform/display_backend.h"

#ifdef FRONTPANEL_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"

namespace platform {

namespace {

// The lookup connection and what it found, in one record.
struct X11Lookups {
    std::mutex mutex;
    Display* display = nullptr;
    XErrorHandler previous = nullptr;
    // Looked up once: the status timer asks every 400 ms and each lookup is a round trip.
    Atom clientList = None, activeWindow = None, netWmName = None, utf8 = None;
    // What the lookups found, kept until the server tells of any change: the status timer asks
    // every 400 ms, while windows come, go, get renamed or take the focus far more seldom.
    bool stale = true;
    std::vector<std::pair<std::string, ::Window>> found; // by title, 0 when there was none
    std::vector<std::pair<::Window, bool>> active;       // by window
    // The display thread's wait watches the connection and takes what arrives on it
    // (x11TakeLookupEvents): a lookup then reads nothing, where a read would mostly find nothing.
    bool watched = false;
    // Round trips were made since events were last taken: waiting for a reply, xcb may have read
    // events into its own queue, where neither the wait's poll nor Xlib's count sees them.
    bool readAhead = true;
    void (*connectionLost)() = nullptr;
    std::atomic<bool> lostOnce{false};
};

X11Lookups gX11;

// Every change that can alter an answer: the client list and active window (root properties),
// top-level windows coming and going (the root's substructure), the focus and, with focus
// following the pointer, the pointer crossing windows.
constexpr long kRootEvents = PropertyChangeMask | SubstructureNotifyMask | FocusChangeMask |
                             EnterWindowMask | LeaveWindowMask;
// And on each window a lookup read: its title, its frame and the focus within it.
constexpr long kWindowEvents =
    PropertyChangeMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask | LeaveWindowMask;

// Any event this connection was sent may change an answer. XPending reads what has arrived
// without a round trip.
void takeEvents() {
    while (XPending(gX11.display) > 0) {
        XEvent event;
        XNextEvent(gX11.display, &event);
        gX11.stale = true;
    }
    gX11.readAhead = false;
}

// Watched, what arrived was taken at the wake-up, so only a lookup after round trips reads.
void forgetIfChanged() {
    if (!gX11.watched || gX11.readAhead || XEventsQueued(gX11.display, QueuedAlready) > 0)
        takeEvents();
    if (!gX11.stale) return;
    gX11.found.clear();
    gX11.active.clear();
    gX11.stale = false;
}

// A window may vanish between listing and reading it; that is no reason to end the program.
// Errors on SDL's own connection still go to the handler that was there before.
int onError(Display* display, XErrorEvent* event) {
    if (display == gX11.display) return 0;
    return gX11.previous ? gX11.previous(display, event) : 0;
}

// One property of a window when it has it in the type and format asked for (8 or 32 bits; Xlib
// hands 32-bit items as longs); none otherwise.
template <typename Item>
std::vector<Item> readProperty(::Window window, Atom property, Atom type, int format) {
    std::vector<Item> items;
    if (property == None) return items;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(gX11.display, window, property, 0, 65536, False, type, &actualType,
                           &actualFormat, &count, &after, &data) == Success &&
        data && actualType == type && actualFormat == format) {
        auto* first = reinterpret_cast<const Item*>(data);
        items.assign(first, first + count);
    }
    if (data) XFree(data);
    return items;
}

std::vector<::Window> windowListProperty(::Window window, Atom property) {
    return readProperty<::Window>(window, property, XA_WINDOW, 32);
}

std::string windowTitle(::Window window) {
    std::vector<char> utf8 = readProperty<char>(window, gX11.netWmName, gX11.utf8, 8);
    std::string title(utf8.begin(), utf8.end());
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(gX11.display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::vector<::Window> children(::Window window) {
    std::vector<::Window> result;
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(gX11.display, window, &root, &parent, &list, &count) && list) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

::Window parentOf(::Window window) {
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(gX11.display, window, &root, &parent, &list, &count)) return 0;
    if (list) XFree(list);
    return parent;
}

// Xlib ends the process with exit() when this returns, under threads that still run: so the
// lost-display ending runs here, and a loss inside it ends the process straight away.
int onConnectionLost(Display*) {
    if (!gX11.lostOnce.exchange(true) && gX11.connectionLost) gX11.connectionLost();
    logLineNow("the display was lost; ending now");
    settleOutputsNow();
    ::_exit(kExitNoDisplay);
}

} // namespace

void x11WatchConnection(void (*lost)()) {
    gX11.connectionLost = lost;
    XSetIOErrorHandler(onConnectionLost);
}

bool x11Open() {
    std::lock_guard lock(gX11.mutex);
    if (gX11.display) return true;
    gX11.display = XOpenDisplay(nullptr);
    if (!gX11.display) return false;
    gX11.previous = XSetErrorHandler(onError);
    gX11.clientList = XInternAtom(gX11.display, "_NET_CLIENT_LIST", False);
    gX11.activeWindow = XInternAtom(gX11.display, "_NET_ACTIVE_WINDOW", False);
    gX11.netWmName = XInternAtom(gX11.display, "_NET_WM_NAME", False);
    gX11.utf8 = XInternAtom(gX11.display, "UTF8_STRING", False);
    XSelectInput(gX11.display, DefaultRootWindow(gX11.display), kRootEvents);
    gX11.stale = true;
    gX11.readAhead = true;
    return true;
}

void x11Close() {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display) return;
    XCloseDisplay(gX11.display);
    gX11.display = nullptr;
    gX11.watched = false;
}

int x11WatchLookups(bool (*watch)(int connection)) {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display || !watch(ConnectionNumber(gX11.display))) return -1;
    gX11.watched = true;
    return ConnectionNumber(gX11.display);
}

void x11TakeLookupEvents() {
    std::lock_guard lock(gX11.mutex);
    if (gX11.display) takeEvents();
}

uint64_t x11FindWindow(const std::string& title) {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display) return 0;
    forgetIfChanged();
    for (const auto& [known, window] : gX11.found)
        if (known == title) return window;
    gX11.readAhead = true;
    ::Window root = DefaultRootWindow(gX11.display);
    std::vector<::Window> clients = windowListProperty(root, gX11.clientList);
    // No window manager: the top-level windows are the root's children.
    if (clients.empty()) clients = children(root);
    ::Window found = 0;
    for (::Window window : clients) {
        // Watched before its title is read, so a later rename cannot pass unseen.
        XSelectInput(gX11.display, window, kWindowEvents);
        if (windowTitle(window) == title) {
            found = window;
            break;
        }
    }
    gX11.found.emplace_back(title, found);
    return found;
}

namespace {

bool isActiveNow(::Window nativeId) {
    ::Window root = DefaultRootWindow(gX11.display);
    std::vector<::Window> active = windowListProperty(root, gX11.activeWindow);
    ::Window focus = 0;
    if (!active.empty()) {
        focus = active.front();
    } else {
        int revert = 0;
        XGetInputFocus(gX11.display, &focus, &revert);
        if (focus == PointerRoot) {
            ::Window rootReturn = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            XQueryPointer(gX11.display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
            focus = child;
        }
    }
    // The focus may sit on a child of the top-level window, or the top level inside a frame.
    for (::Window w = focus; w != 0 && w != root; w = parentOf(w))
        if (w == nativeId) return true;
    return false;
}

} // namespace

bool x11IsActive(uint64_t nativeId) {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display || nativeId == 0) return false;
    forgetIfChanged();
    for (const auto& [window, active] : gX11.active)
        if (window == nativeId) return active;
    XSelectInput(gX11.display, nativeId, kWindowEvents);
    gX11.readAhead = true;
    const bool active = isActiveNow(nativeId);
    gX11.active.emplace_back(nativeId, active);
    return active;
}

uint64_t x11RequestsForTests() {
    std::lock_guard lock(gX11.mutex);
    return gX11.display ? NextRequest(gX11.display) : 0;
}

bool x11HasWindowManager() {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display) return false;
    gX11.readAhead = true;
    const Atom check = XInternAtom(gX11.display, "_NET_SUPPORTING_WM_CHECK", False);
    std::vector<::Window> named = windowListProperty(DefaultRootWindow(gX11.display), check);
    // A manager that died leaves the root's property behind; its check window says it runs.
    if (named.empty()) return false;
    std::vector<::Window> self = windowListProperty(named.front(), check);
    return !self.empty() && self.front() == named.front();
}

void x11MapRaised(uint64_t nativeId) {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display || nativeId == 0) return;
    XMapRaised(gX11.display, nativeId);
    XFlush(gX11.display);
}

bool x11EventsQueued(void* display, bool read) {
    return display && XEventsQueued(static_cast<Display*>(display),
                                    read ? QueuedAfterFlush : QueuedAlready) > 0;
}

float x11Dpi() {
    std::lock_guard lock(gX11.mutex);
    if (!gX11.display) return 0;
    if (const char* resources = XResourceManagerString(gX11.display)) {
        std::istringstream lines(resources);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Xft.dpi:")) return std::strtof(line.c_str() + 8, nullptr);
    }
    const int screen = DefaultScreen(gX11.display);
    const int millimetres = DisplayWidthMM(gX11.display, screen);
    return millimetres > 0 ? DisplayWidth(gX11.display, screen) * 25.4f / millimetres : 0;
}

} // namespace platform

#else

namespace platform {

void x11WatchConnection(void (*)()) {}

bool x11Open() {
    return false;
}
void x11Close() {}
int x11WatchLookups(bool (*)(int)) {
    return -1;
}
void x11TakeLookupEvents() {}
uint64_t x11FindWindow(const std::string&) {
    return 0;
}
bool x11IsActive(uint64_t) {
    return false;
}
uint64_t x11RequestsForTests() {
    return 0;
}
bool x11HasWindowManager() {
    return false;
}
void x11MapRaised(uint64_t) {}
bool x11EventsQueued(void*, bool) {
    return true; // unknown: look
}
float x11Dpi() {
    return 0;
}

} // namespace platform

#endif
