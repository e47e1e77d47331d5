// Other applications' top-level windows on the X display SDL uses, found through EWMH the way a
// panel finds the navigation window. Without a window manager (a bare Xvfb) there is no client
// list and no active-window property: the lookup then takes the root's children and the active
// window is the one holding the input focus (or, with focus following the pointer, the one under
// it).
#include "platform/display_internal.h"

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

#include "platform/log.h"

namespace platform {

namespace {

std::mutex gMutex;
Display* gDisplay = nullptr;
XErrorHandler gPrevious = nullptr;
// Looked up once: the status timer asks every 400 ms and each lookup is a round trip.
Atom gClientList = None, gActiveWindow = None, gNetWmName = None, gUtf8 = None;

// What the lookups found, kept until the server tells of any change: the status timer asks every
// 400 ms, while windows come, go, get renamed or take the focus far more seldom.
bool gStale = true;
std::vector<std::pair<std::string, ::Window>> gFound; // by title, 0 when there was none
std::vector<std::pair<::Window, bool>> gActive;       // by window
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
void forgetIfChanged() {
    while (XPending(gDisplay) > 0) {
        XEvent event;
        XNextEvent(gDisplay, &event);
        gStale = true;
    }
    if (!gStale) return;
    gFound.clear();
    gActive.clear();
    gStale = false;
}

// A window may vanish between listing and reading it; that is no reason to end the program.
// Errors on SDL's own connection still go to the handler that was there before.
int onError(Display* display, XErrorEvent* event) {
    if (display == gDisplay) return 0;
    return gPrevious ? gPrevious(display, event) : 0;
}

std::vector<::Window> windowListProperty(::Window window, Atom property) {
    std::vector<::Window> result;
    if (property == None) return result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(gDisplay, window, property, 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        result.assign(ids, ids + count);
    }
    if (data) XFree(data);
    return result;
}

std::string windowTitle(::Window window) {
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(gDisplay, window, gNetWmName, 0, 1024, False, gUtf8, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == gUtf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(gDisplay, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::vector<::Window> children(::Window window) {
    std::vector<::Window> result;
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(gDisplay, window, &root, &parent, &list, &count) && list) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

::Window parentOf(::Window window) {
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(gDisplay, window, &root, &parent, &list, &count)) return 0;
    if (list) XFree(list);
    return parent;
}

void (*gConnectionLost)() = nullptr;

// Xlib ends the process with exit() when this returns, under threads that still run: so the
// lost-display ending runs here, and a loss inside it ends the process straight away.
int onConnectionLost(Display*) {
    static std::atomic<bool> once{false};
    if (!once.exchange(true) && gConnectionLost) gConnectionLost();
    logLineNow("the display was lost; ending now");
    ::_exit(kExitNoDisplay);
}

} // namespace

void x11WatchConnection(void (*lost)()) {
    gConnectionLost = lost;
    XSetIOErrorHandler(onConnectionLost);
}

bool x11Open() {
    std::lock_guard lock(gMutex);
    if (gDisplay) return true;
    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay) return false;
    gPrevious = XSetErrorHandler(onError);
    gClientList = XInternAtom(gDisplay, "_NET_CLIENT_LIST", False);
    gActiveWindow = XInternAtom(gDisplay, "_NET_ACTIVE_WINDOW", False);
    gNetWmName = XInternAtom(gDisplay, "_NET_WM_NAME", False);
    gUtf8 = XInternAtom(gDisplay, "UTF8_STRING", False);
    XSelectInput(gDisplay, DefaultRootWindow(gDisplay), kRootEvents);
    gStale = true;
    return true;
}

void x11Close() {
    std::lock_guard lock(gMutex);
    if (!gDisplay) return;
    XCloseDisplay(gDisplay);
    gDisplay = nullptr;
}

uint64_t x11FindWindow(const std::string& title) {
    std::lock_guard lock(gMutex);
    if (!gDisplay) return 0;
    forgetIfChanged();
    for (const auto& [known, window] : gFound)
        if (known == title) return window;
    ::Window root = DefaultRootWindow(gDisplay);
    std::vector<::Window> clients = windowListProperty(root, gClientList);
    // No window manager: the top-level windows are the root's children.
    if (clients.empty()) clients = children(root);
    ::Window found = 0;
    for (::Window window : clients) {
        // Watched before its title is read, so a later rename cannot pass unseen.
        XSelectInput(gDisplay, window, kWindowEvents);
        if (windowTitle(window) == title) {
            found = window;
            break;
        }
    }
    gFound.emplace_back(title, found);
    return found;
}

namespace {

bool isActiveNow(::Window nativeId) {
    ::Window root = DefaultRootWindow(gDisplay);
    std::vector<::Window> active = windowListProperty(root, gActiveWindow);
    ::Window focus = 0;
    if (!active.empty()) {
        focus = active.front();
    } else {
        int revert = 0;
        XGetInputFocus(gDisplay, &focus, &revert);
        if (focus == PointerRoot) {
            ::Window rootReturn = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            XQueryPointer(gDisplay, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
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
    std::lock_guard lock(gMutex);
    if (!gDisplay || nativeId == 0) return false;
    forgetIfChanged();
    for (const auto& [window, active] : gActive)
        if (window == nativeId) return active;
    XSelectInput(gDisplay, nativeId, kWindowEvents);
    const bool active = isActiveNow(nativeId);
    gActive.emplace_back(nativeId, active);
    return active;
}

uint64_t x11RequestsForTests() {
    std::lock_guard lock(gMutex);
    return gDisplay ? NextRequest(gDisplay) : 0;
}

bool x11HasWindowManager() {
    std::lock_guard lock(gMutex);
    if (!gDisplay) return false;
    const Atom check = XInternAtom(gDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    std::vector<::Window> named = windowListProperty(DefaultRootWindow(gDisplay), check);
    // A manager that died leaves the root's property behind; its check window says it runs.
    if (named.empty()) return false;
    std::vector<::Window> self = windowListProperty(named.front(), check);
    return !self.empty() && self.front() == named.front();
}

void x11MapRaised(uint64_t nativeId) {
    std::lock_guard lock(gMutex);
    if (!gDisplay || nativeId == 0) return;
    XMapRaised(gDisplay, nativeId);
    XFlush(gDisplay);
}

float x11Dpi() {
    std::lock_guard lock(gMutex);
    if (!gDisplay) return 0;
    if (const char* resources = XResourceManagerString(gDisplay)) {
        std::istringstream lines(resources);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Xft.dpi:")) return std::strtof(line.c_str() + 8, nullptr);
    }
    const int screen = DefaultScreen(gDisplay);
    const int millimetres = DisplayWidthMM(gDisplay, screen);
    return millimetres > 0 ? DisplayWidth(gDisplay, screen) * 25.4f / millimetres : 0;
}

} // namespace platform

#else

namespace platform {

void x11WatchConnection(void (*)()) {}

bool x11Open() {
    return false;
}
void x11Close() {}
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
float x11Dpi() {
    return 0;
}

} // namespace platform

#endif
