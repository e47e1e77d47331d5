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
#include <utility>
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
constexpr uint32_t msgInputMark =
    0x3FF; // postInputMark's: the loop answers it, no procedure sees it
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
intptr_t defaultWindowProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
const std::string& windowTitle(Window* window);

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

// A window that comes to be shown needs a paint: coalesced, delivered as msgPaint when nothing
// else is due. This sends it at once if the window needs one and is shown.
void updateWindow(Window* window);

// The framebuffer of a bordered window: 32-bit XRGB, top row first, width * 4 bytes a row.
// Null for popup windows.
uint32_t* windowPixels(Window* window, int* width, int* height);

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

// Whether the window is shown; a shown window gets its paints. The display keeps the glass in step
// (platform/display.h's showWindow): false when the window is not one of ours.
bool isWindowShown(Window* window);
bool setWindowShown(Window* window, bool shown);
// Our own windows by class and title; an empty one matches any.
Window* findOwnWindow(const std::string& className, const std::string& title);
// Another application's top-level window, known by the display's native id: one record for each
// id, so the same window is always the same pointer.
Window* foreignWindow(uint64_t nativeId, const std::string& title);
// Every such record with its native id.
std::vector<std::pair<Window*, uint64_t>> foreignWindows();
// Where injected input goes: the newest bordered window (attached to the display, if any).
Window* inputWindow();
// Posts a mark behind the input posted so far; once it is handled, the input window's thread
// has handled all of that input. 0 when there is no input window: nothing is pending.
uint64_t postInputMark();
// Blocks until the mark is handled: true; false when the caller is told to stop or realLimitMs of
// wall time pass. The caller keeps running for a simulated clock, so no simulated time passes.
bool waitInputMark(uint64_t mark, uint32_t realLimitMs);

// Threads that own queues. A thread told to stop sees getMessage return false, its sleepMs
// return early and its sends to other threads give up.
Thread* startThread(const std::string& name, int (*entry)(void* arg), void* arg);
void requestStop(Thread* thread);
int joinThread(Thread* thread); // returns the entry's result and frees the thread record
bool stopRequested();           // for the calling thread
bool isCurrentThread(Thread* thread);

// What the loop asks of the display that holds its bordered windows, the way an event loop knows
// only its poll call. The loop includes nothing of the display: the display hands this over.
struct DisplayHooks {
    // The display thread's wait for input, timers and cross-thread messages alike; timeoutMs < 0
    // waits without limit. Null: the queue's plain wait.
    void (*wait)(int timeoutMs) = nullptr;
    // Any thread, never under the loop's lock. A wake that comes before wait starts must still
    // end that wait (the queue checks, drops its lock, then calls wait).
    void (*wake)() = nullptr;
    // A bordered window comes to the display or leaves it; null where there is nothing to do.
    void (*attach)(Window* window) = nullptr;
    void (*detach)(Window* window) = nullptr;
};
// The calling thread becomes the display's: its queue waits through the hooks, and every bordered
// window is attached (until an attach hands the windows to another display).
void attachDisplay(const DisplayHooks* hooks);
// Detaches every window and takes the hooks out of every queue; a thread still inside their wait
// is woken and falls back to the plain wait.
void detachDisplay(const DisplayHooks* hooks);
bool isWindowAttached(Window* window);

} // namespace platform
