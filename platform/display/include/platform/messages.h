// Windows with procedures, one message queue per thread, sent and posted messages, one-shot
// timers and quit. Only what the panel logic needs; see the notes on each call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct Window;
struct Thread;

using WindowProc = intptr_t (*)(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Message numbers the panel logic handles. Private messages of the logic start at msgUser.
constexpr uint32_t msgCreate = 1;
constexpr uint32_t msgDestroy = 2;
constexpr uint32_t msgPaint = 15;
constexpr uint32_t msgClose = 0x10; // close button, signals, script quit: destroys by default
constexpr uint32_t msgQuit = 18;
constexpr uint32_t msgCommand = 0x111;
constexpr uint32_t msgTimer = 0x113;
constexpr uint32_t msgPenDown = 0x201; // lParam: x in the low 16 bits, y in the high 16 bits
constexpr uint32_t msgPenUp = 0x202;
constexpr uint32_t msgRightUp = 0x205;
constexpr uint32_t msgKey = 0x100; // wParam: key code (see display.h), lParam: modifier bits
constexpr uint32_t msgUser = 0x400;

constexpr intptr_t packPoint(uint16_t x, uint16_t y) {
    return static_cast<intptr_t>(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
}

enum class WindowStyle {
    bordered, // a real panel window: gets a framebuffer and a presence on the display
    popup,    // never visible: a message target only
};

// A rectangle of window pixels.
struct PixelRect {
    int x, y, w, h;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Message {
    Window* window = nullptr;
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Class names are per process; registering a name twice fails.
bool registerWindowClass(const std::string& className, WindowProc proc);
void unregisterWindowClassesForTests();

// Runs the procedure with msgCreate before it returns; the window belongs to the calling thread,
// which gets a queue if it has none. Returns null if the class is unknown or create returned -1.
Window* createWindow(const std::string& className, const std::string& title, WindowStyle style,
                     int x, int y, int width, int height);
// Sends msgDestroy to the procedure, then forgets the window.
void destroyWindow(Window* window);
bool isWindow(Window* window);
intptr_t defaultWindowProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
const std::string& windowTitle(Window* window);
const std::string& windowClassName(Window* window);

// Blocks until a message is due: first runs every pending sent message (calling the procedure),
// then returns posted messages and input, then paint for invalidated windows, then due timers.
// Returns false for the quit message (out.wParam holds the exit code) or when the thread is told
// to stop.
bool getMessage(Message& out);
// The same without blocking: false when nothing is due (sent messages are still run).
bool peekMessage(Message& out);
intptr_t dispatchMessage(const Message& message);

// Same thread: calls the procedure at once (nested). Another thread: queues it and blocks until
// the owner has run it inside getMessage/peekMessage. Returns 0 at once when the owner has left
// its loop, has no queue, or the caller is told to stop while waiting.
intptr_t sendMessage(Window* window, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
bool postMessage(Window* window, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// Ends the calling thread's loop: getMessage returns false with wParam = exitCode.
void postQuitMessage(int exitCode);
// After this the calling thread's queue refuses sends (they return 0) and drops posts.
void closeThreadQueue();

// One-shot by use: the tick comes as msgTimer (wParam = id) while the owner waits for messages.
// Setting an armed timer again restarts its interval; it is never delivered twice for one arm.
void setTimer(Window* window, uint32_t id, uint32_t intervalMs);
void killTimer(Window* window, uint32_t id);

// Paint requests: coalesced, delivered as msgPaint when nothing else is due.
void invalidateWindow(Window* window);
// Sends msgPaint at once if the window is invalidated and shown.
void updateWindow(Window* window);

// The framebuffer of a bordered window: 32-bit XRGB, top row first, width * 4 bytes a row.
// Null for popup windows. presentWindow hands what was drawn to the display backend: the given
// areas, or the whole frame when there are none.
uint32_t* windowPixels(Window* window, int* width, int* height);
void presentWindow(Window* window, const PixelRect* areas = nullptr, size_t areaCount = 0);

// A bordered window's pixels as readers on other threads (screenshots) see them: a reader waits
// while a surface draws into them, so it never sees half a frame.
class Framebuffer {
  public:
    Framebuffer(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t* pixels() { return pixels_.data(); } // the drawing thread's
    // Drawing may nest on the one thread that draws.
    void beginDrawing();
    void endDrawing();
    // Runs read once no other thread draws; drawing waits until it returns.
    void read(const std::function<void(const uint32_t* pixels)>& reader) const;

  private:
    const int width_;
    const int height_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    int drawing_ = 0;
    std::thread::id drawer_;
    std::vector<uint32_t> pixels_;
};
// Null for popup windows and windows no longer there; outlives the window while held.
std::shared_ptr<Framebuffer> windowFramebuffer(Window* window);

// Display-facing state, mirrored to the display backend.
void showWindow(Window* window, bool show);
bool isWindowShown(Window* window);
Window* foregroundWindow();
bool setForegroundWindow(Window* window);
// Own windows first, then (where the display can) other applications' top-level windows.
// An empty className or title matches any.
Window* findWindow(const std::string& className, const std::string& title);

// Threads that own queues. A thread told to stop sees getMessage return false, its sleepMs
// return early and its sends to other threads give up.
Thread* startThread(const std::string& name, int (*entry)(void* arg), void* arg);
void requestStop(Thread* thread);
int joinThread(Thread* thread); // returns the entry's result and frees the thread record
bool stopRequested();           // for the calling thread
bool isCurrentThread(Thread* thread);

// Called by the display backend on the thread that owns the display: it replaces the queue's
// plain wait so input, timers and cross-thread messages all wake one wait.
struct WaitHook {
    void (*wait)(int timeoutMs); // timeoutMs < 0: wait without limit; may post input messages
    // Any thread, never under the messages lock. A wake that comes before wait starts must still
    // end that wait (the queue checks, drops its lock, then calls wait).
    void (*wake)();
};
void installWaitHook(const WaitHook* hook); // for the calling thread; null restores the default

} // namespace platform
