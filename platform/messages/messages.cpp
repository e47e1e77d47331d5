/*
 * Runs a per-thread message loop for window procedures. One global Loop, under one mutex, holds
 * the registered classes, every window record (dead ones stay listed), the live queues, the
 * display hooks and the input-mark counters. Each thread gets its Queue the first time it needs
 * one. Other threads either post to its deque or push a shared PendingSend and block on their own
 * Waiter until the owner runs it in runSentLocked. getMessage alternates between takeLocked, which
 * looks for work in priority order, and waitLocked, which waits through the display hook on the
 * display's thread. Procedures and hooks are called with the lock released: wakes are gathered
 * under the lock as Wake values and run afterwards, and all timing goes through currentClock.
 */
#include "platform/messages.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace {

// Used for a bordered window whose requested width or height is zero or negative.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 480;
// Marks "no timer armed". It is also the starting value of the earliest-due scan, so any armed
// timer beats it, and waitLocked turns it into an unlimited wait.
constexpr uint64_t kNoTimer = UINT64_MAX;

// A thread's one wait object: its waits for messages, for a reply and in a sleep all block here,
// and whoever has news for that thread wakes it alone.
struct Waiter {
    Wakeup ready;
};

// Shared by the sender and the owner: a sender that gives up leaves the owner a valid record.
// Each thread reuses its own once nobody else holds it, so a hand-off allocates nothing.
struct PendingSend {
    // The waiter to notify once done is set; runSentLocked moves it out after completion.
    std::shared_ptr<Waiter> sender;
    Window* window = nullptr;
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // Meaningful only once done is true. Released sends keep 0.
    intptr_t result = 0;
    bool done = false;
};

struct Queue {
    std::deque<Message> posted;
    std::vector<std::shared_ptr<PendingSend>> sent; // a few at most: one per other thread
    // The owning thread's waiter, which wakeLocked and closeQueueLocked notify.
    std::shared_ptr<Waiter> owner;
    const DisplayHooks* hook = nullptr; // the display's, on the thread that owns it
    // Once set, takeLocked reports quit, posts are refused and sends return 0. Only the test reset
    // clears it again.
    bool closed = false;
    int exitCode = 0;
};

struct TimerSlot {
    uint32_t id = 0;
    // In the clock's milliseconds (nowMs). A slot is erased when its tick is taken, which makes
    // timers one-shot.
    uint64_t due = 0;
};

} // namespace

struct Window {
    std::string className;
    std::string title;
    WindowProc proc = nullptr;
    WindowStyle style = WindowStyle::popup;
    std::shared_ptr<Queue> queue; // null for another application's window
    uint64_t nativeId = 0;        // another application's window only
    // Cleared by destroyWindow or by a failed create; the record itself stays in gLoop.windows.
    bool alive = true;
    bool shown = false;
    // Set when the window is shown. Cleared when takeLocked hands out the paint or updateWindow
    // sends it, so each invalidation gives one paint.
    bool invalid = false;
    // Set under the lock before the display's attach hook runs, so a later scan never attaches the
    // window twice.
    bool attached = false;
    // Shared, so a reader holding windowFramebuffer's result keeps the pixels after destroy resets
    // this.
    std::shared_ptr<Framebuffer> frame;
    int width = 0;
    int height = 0;
    std::vector<TimerSlot> timers;
};

struct Thread {
    pthread_t handle{};
    int (*entry)(void*) = nullptr;
    void* arg = nullptr;
    int result = 0;
    // Atomic because stopRequested reads it without the loop's lock.
    std::atomic<bool> stop{false};
    std::shared_ptr<Queue> queue; // under gLoop.mutex
    // Created with the record, so startThread can register it with the clock before the thread
    // runs, and requestStop can notify it.
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
};

namespace {

struct Loop {
    // One lock for all of it: the panel has two threads and a handful of windows.
    std::mutex mutex;
    std::map<std::string, WindowProc> classes;
    // Destroyed windows stay listed (dead) so a stale pointer is never taken for a new window.
    std::vector<std::unique_ptr<Window>> windows;
    // Raw pointers: currentQueueLocked adds one, and the QueueHolder destructor removes it at
    // thread exit, so every entry is a queue still owned by its thread.
    std::vector<Queue*> queues;
    const DisplayHooks* display = nullptr; // the process's, for bordered windows
    std::atomic<Clock*> clock{nullptr};    // null: the wall clock
    uint64_t marksPosted = 0;              // postInputMark's numbers
    uint64_t marksHandled = 0;             // the highest one dispatched
    // Notified by dispatchMessage for every mark. waitInputMark re-checks marksHandled after each
    // wake or slice.
    std::condition_variable markHandled;
};

Loop gLoop;

// Null on threads not made by startThread, where stopRequested is always false.
thread_local Thread* tlThread = nullptr;
thread_local std::shared_ptr<Waiter> tlWaiter;
thread_local std::shared_ptr<PendingSend> tlSend; // this thread's record for its sends

// Threads from startThread share their record's waiter, so requestStop's notify reaches their
// sleeps and sends. Any other thread makes its own on first use, and the result is cached
// thread-locally.
const std::shared_ptr<Waiter>& currentWaiter() {
    if (!tlWaiter) tlWaiter = tlThread ? tlThread->waiter : std::make_shared<Waiter>();
    return tlWaiter;
}

void closeQueueLocked(Queue& queue, int exitCode);

// Closes the thread's queue when the thread ends, so sends to its windows return at once.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    // Runs when thread_local storage is destroyed at thread exit. The queue closes with code 0,
    // which releases its waiting senders.
    ~QueueHolder() {
        if (!queue) return;
        std::lock_guard lock(gLoop.mutex);
        closeQueueLocked(*queue, 0);
        std::erase(gLoop.queues, queue.get());
    }
};
thread_local QueueHolder tlQueue;

// Creates the queue on first use. Linking it into the Thread record lets requestStop wake the
// thread's message wait.
Queue& currentQueueLocked() {
    if (!tlQueue.queue) {
        tlQueue.queue = std::make_shared<Queue>();
        tlQueue.queue->owner = currentWaiter();
        gLoop.queues.push_back(tlQueue.queue.get());
        if (tlThread) tlThread->queue = tlQueue.queue;
    }
    return *tlQueue.queue;
}

// Matches by address against the listed records, so a pointer is dereferenced only after it is
// found there. A dead record answers false.
bool isLiveLocked(const Window* window) {
    if (!window) return false;
    for (const auto& w : gLoop.windows) {
        if (w.get() == window) return w->alive;
    }
    return false;
}

// Records of foreign windows have no queue, so no message call reaches them.
bool isOwnLocked(const Window* window) {
    return isLiveLocked(window) && window->queue;
}

// Whom to wake once the lock is released: the owning thread alone, and through the display's
// hook where it waits there (a backend's wake must not run under the lock).
struct Wake {
    std::shared_ptr<Waiter> waiter;
    const DisplayHooks* hook = nullptr;
    // A default Wake does nothing, which lets callers run it whether or not anything was armed.
    void operator()() const {
        if (waiter) waiter->ready.notify();
        if (hook && hook->wake) hook->wake();
    }
};

// A thread with news counts as running from here on, so a simulated clock never moves past the
// work it is about to do.
void tellWokenLocked(const std::shared_ptr<Waiter>& waiter) {
    currentClock().woken(&waiter->ready);
}

// The returned Wake must be run after the lock is released, or the owner may keep waiting.
[[nodiscard]] Wake wakeLocked(Queue& queue) {
    tellWokenLocked(queue.owner);
    return {queue.owner, queue.hook};
}

// Sleeps on the thread's own wake-up until notified, unless the clock moved to the thread's own
// due time meanwhile.
void blockLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint64_t due) {
    // With Clock::kForever as due, only a notify ends the block.
    if (!currentClock().waits(&waiter.ready, due)) waiter.ready.wait(lock);
}

// Completes pending sends with result 0 and wakes each sender, which then returns 0. A null
// onlyFor releases all of them (close, test reset); destroyWindow passes its window to release
// only that window's sends.
void releaseSendsLocked(Queue& queue, const Window* onlyFor) {
    std::erase_if(queue.sent, [&](const std::shared_ptr<PendingSend>& pending) {
        if (onlyFor && pending->window != onlyFor) return false;
        pending->result = 0;
        pending->done = true;
        tellWokenLocked(pending->sender);
        pending->sender->ready.notify();
        return true;
    });
}

// Idempotent, so the first exit code wins: postQuitMessage(3) followed by closeThreadQueue still
// reports 3.
void closeQueueLocked(Queue& queue, int exitCode) {
    if (queue.closed) return;
    queue.closed = true;
    queue.exitCode = exitCode;
    queue.posted.clear();
    releaseSendsLocked(queue, nullptr);
    tellWokenLocked(queue.owner);
    queue.owner->ready.notify();
}

// Runs sends in arrival order. closed is checked on each turn because a procedure may post quit.
// For a window that died while its send was queued, the procedure is skipped and the send
// completes with 0.
void runSentLocked(std::unique_lock<std::mutex>& lock, Queue& queue) {
    while (!queue.sent.empty() && !queue.closed) {
        std::shared_ptr<PendingSend> pending = std::move(queue.sent.front());
        queue.sent.erase(queue.sent.begin());
        Window* window = pending->window;
        if (window->alive && window->proc) {
            WindowProc proc = window->proc;
            // Unlocked around the procedure so it can itself send, post or destroy.
            lock.unlock();
            intptr_t result = proc(window, pending->msg, pending->wParam, pending->lParam);
            lock.lock();
            pending->result = result;
        }
        pending->done = true;
        tellWokenLocked(pending->sender);
        // The sender alone wakes, and finds the lock free and its record its own again.
        const std::shared_ptr<Waiter> sender = std::move(pending->sender);
        // Both references are dropped before the notify, so the woken sender finds its tlSend held
        // once and can reuse it.
        pending.reset();
        lock.unlock();
        sender->ready.notify();
        lock.lock();
    }
}

enum class Take { message, quit, nothing };

// Sent messages first, then posted ones, then paint, then the earliest due timer.
Take takeLocked(std::unique_lock<std::mutex>& lock, Queue& queue, Message& out, uint64_t* nextDue) {
    runSentLocked(lock, queue);
    if (queue.closed) {
        out = Message{nullptr, msgQuit, static_cast<uintptr_t>(queue.exitCode), 0};
        return Take::quit;
    }
    if (!queue.posted.empty()) {
        out = queue.posted.front();
        queue.posted.pop_front();
        return Take::message;
    }
    for (const auto& w : gLoop.windows) {
        if (w->alive && w->queue.get() == &queue && w->invalid && w->shown) {
            w->invalid = false;
            out = Message{w.get(), msgPaint, 0, 0};
            return Take::message;
        }
    }
    uint64_t now = nowMs();
    Window* dueWindow = nullptr;
    size_t dueSlot = 0;
    uint64_t earliest = kNoTimer;
    for (const auto& w : gLoop.windows) {
        if (!w->alive || w->queue.get() != &queue) continue;
        for (size_t i = 0; i < w->timers.size(); ++i) {
            if (w->timers[i].due >= earliest) continue;
            earliest = w->timers[i].due;
            dueWindow = w.get();
            dueSlot = i;
        }
    }
    // nextDue is written only when nothing is taken.
    if (dueWindow && earliest <= now) {
        out = Message{dueWindow, msgTimer, dueWindow->timers[dueSlot].id, 0};
        dueWindow->timers.erase(dueWindow->timers.begin() + static_cast<ptrdiff_t>(dueSlot));
        return Take::message;
    }
    *nextDue = earliest;
    return Take::nothing;
}

void waitLocked(std::unique_lock<std::mutex>& lock, Queue& queue, uint64_t nextDue) {
    // The hook's wait runs unlocked, so anything that arrives meanwhile relies on the hook's wake
    // to end it. When a timer is armed but the real wait comes out negative, blockLocked gets that
    // due time instead of forever.
    const int timeoutMs = nextDue == kNoTimer ? -1 : currentClock().realWaitMs(nextDue);
    if (queue.hook && queue.hook->wait) {
        const DisplayHooks* hook = queue.hook;
        lock.unlock();
        hook->wait(timeoutMs);
        lock.lock();
    } else if (timeoutMs < 0) {
        blockLocked(lock, *queue.owner, nextDue == kNoTimer ? Clock::kForever : nextDue);
    } else {
        queue.owner->ready.wait(lock, timeoutMs);
    }
}

// Thread-locals are set before entry so stopRequested and currentWaiter work inside it. The
// QueueHolder destructor runs after this returns, at thread exit.
void* threadMain(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    tlThread = thread;
    tlWaiter = thread->waiter;
    thread->result = thread->entry(thread->arg);
    std::lock_guard lock(gLoop.mutex);
    currentClock().leaves(&thread->waiter->ready);
    return nullptr;
}

// Installed by useClock as the clock's listener. The wakes are gathered under the lock and run
// after it is released.
void wakeAllQueues() {
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(gLoop.mutex);
        for (Queue* queue : gLoop.queues) wakes.push_back(wakeLocked(*queue));
    }
    for (const Wake& wake : wakes) wake();
}

// Read under the lock. attachToDisplay and detachFromDisplay then call the hook outside it.
const DisplayHooks* displayHooks() {
    std::lock_guard lock(gLoop.mutex);
    return gLoop.display;
}

void attachToDisplay(Window* window) {
    const DisplayHooks* display = displayHooks();
    if (display && display->attach) display->attach(window);
}

void detachFromDisplay(Window* window) {
    const DisplayHooks* display = displayHooks();
    if (display && display->detach) display->detach(window);
}

} // namespace

// Rejects an empty name or a null procedure. For a duplicate name emplace fails and the first
// procedure stays.
bool registerWindowClass(const std::string& className, WindowProc proc) {
    if (className.empty() || !proc) return false;
    std::lock_guard lock(gLoop.mutex);
    return gLoop.classes.emplace(className, proc).second;
}

// Clears classes and windows. The window records are freed when forgotten goes out of scope, after
// their detach hooks have run. Queues stay registered but are reopened, emptied and woken.
void unregisterWindowClassesForTests() {
    std::vector<std::unique_ptr<Window>> forgotten;
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(gLoop.mutex);
        gLoop.classes.clear();
        forgotten.swap(gLoop.windows);
        for (Queue* queue : gLoop.queues) {
            releaseSendsLocked(*queue, nullptr);
            queue->posted.clear();
            queue->closed = false;
            queue->exitCode = 0;
            wakes.push_back(wakeLocked(*queue));
        }
    }
    for (const Wake& wake : wakes) wake();
    for (const auto& w : forgotten) {
        if (w->attached) detachFromDisplay(w.get());
    }
}

// The record is listed and flagged attached under the lock; the display hook and msgCreate run
// outside it. Example: bordered with width 0 and height 600 → an 800×600 framebuffer.
Window* createWindow(const std::string& className, const std::string& title, WindowStyle style,
                     int x, int y, int width, int height) {
    Window* window = nullptr;
    {
        std::lock_guard lock(gLoop.mutex);
        auto found = gLoop.classes.find(className);
        if (found == gLoop.classes.end()) return nullptr;
        auto record = std::make_unique<Window>();
        record->className = className;
        record->title = title;
        record->proc = found->second;
        record->style = style;
        // Called only so the calling thread has a queue before the record takes it.
        currentQueueLocked();
        record->queue = tlQueue.queue;
        if (style == WindowStyle::bordered) {
            record->width = width > 0 ? width : kDefaultWidth;
            record->height = height > 0 ? height : kDefaultHeight;
            record->frame = std::make_shared<Framebuffer>(record->width, record->height);
            record->attached = gLoop.display != nullptr;
        }
        window = record.get();
        gLoop.windows.push_back(std::move(record));
    }
    if (window->attached) attachToDisplay(window);
    // A failed create leaves the record listed but dead, so the returned null and any pointer the
    // procedure handed out stay rejected.
    if (window->proc(window, msgCreate, 0, 0) != -1) return window;

    bool attached = false;
    {
        std::lock_guard lock(gLoop.mutex);
        window->alive = false;
        attached = window->attached;
        window->attached = false;
        window->frame.reset();
        window->timers.clear();
    }
    if (attached) detachFromDisplay(window); // the display the attach ended with
    return nullptr;
}

// Only the window's own live records pass. msgDestroy runs unlocked. The later alive check covers
// a procedure that destroyed the window again from inside its own msgDestroy. Afterwards its
// posted messages are dropped and its pending sends are released with 0.
void destroyWindow(Window* window) {
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isOwnLocked(window)) return;
        proc = window->proc;
    }
    proc(window, msgDestroy, 0, 0);
    bool attached = false;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!window->alive) return; // destroyed again inside its own msgDestroy
        window->alive = false;
        attached = window->attached;
        window->attached = false;
        window->frame.reset();
        window->timers.clear();
        std::erase_if(window->queue->posted,
                      [&](const Message& message) { return message.window == window; });
        releaseSendsLocked(*window->queue, window);
    }
    if (attached) detachFromDisplay(window);
}

intptr_t defaultWindowProc(Window* window, uint32_t msg, uintptr_t, intptr_t) {
    // Closing ends the window as a destroy does, so the owner's destroy path runs once.
    if (msg == msgClose) destroyWindow(window);
    return 0;
}

// Returns a reference into the record; a dead or unknown window gets the static empty string.
const std::string& windowTitle(Window* window) {
    static const std::string none;
    std::lock_guard lock(gLoop.mutex);
    return isLiveLocked(window) ? window->title : none;
}

// A stop request becomes a closed queue with code 0, so takeLocked reports quit. After each wait
// the loop takes again, so a wake with nothing due just waits once more.
bool getMessage(Message& out) {
    std::unique_lock lock(gLoop.mutex);
    Queue& queue = currentQueueLocked();
    for (;;) {
        if (stopRequested()) closeQueueLocked(queue, 0);
        uint64_t nextDue = kNoTimer;
        Take taken = takeLocked(lock, queue, out, &nextDue);
        if (taken == Take::message) return true;
        if (taken == Take::quit) return false;
        waitLocked(lock, queue, nextDue);
    }
}

// A stop request returns false without closing the queue, leaving the stop for getMessage to turn
// into quit.
bool peekMessage(Message& out) {
    std::unique_lock lock(gLoop.mutex);
    Queue& queue = currentQueueLocked();
    if (stopRequested()) return false;
    uint64_t nextDue = kNoTimer;
    // A pending quit stays for getMessage, so a modal loop never swallows it.
    return takeLocked(lock, queue, out, &nextDue) == Take::message;
}

// Messages for a window that died after being taken, and the quit message (null window), return 0.
// Marks keep the highest handled: handling 3 and then 2 leaves 3.
intptr_t dispatchMessage(const Message& message) {
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isLiveLocked(message.window)) return 0;
        if (message.msg == msgInputMark) {
            const auto mark = static_cast<uint64_t>(message.lParam);
            if (mark > gLoop.marksHandled) gLoop.marksHandled = mark;
            gLoop.markHandled.notify_all();
            return 0;
        }
        proc = message.window->proc;
    }
    return proc ? proc(message.window, message.msg, message.wParam, message.lParam) : 0;
}

// A thread without a queue never matches the target, so it always takes the queued path.
intptr_t sendMessage(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    std::unique_lock lock(gLoop.mutex);
    if (!isOwnLocked(window)) return 0;
    std::shared_ptr<Queue> target = window->queue;
    if (target == tlQueue.queue) {
        WindowProc proc = window->proc;
        lock.unlock();
        return proc(window, msg, wParam, lParam);
    }
    if (target->closed || stopRequested()) return 0;
    // Counts change under the lock only: one holder means no owner still has the last send.
    if (!tlSend || tlSend.use_count() != 1) tlSend = std::make_shared<PendingSend>();
    const std::shared_ptr<PendingSend> pending = tlSend;
    *pending = PendingSend{currentWaiter(), window, msg, wParam, lParam};
    target->sent.push_back(pending);
    const Wake wake = wakeLocked(*target);
    lock.unlock();
    wake();
    lock.lock();
    while (!pending->done && !stopRequested()) blockLocked(lock, *pending->sender, Clock::kForever);
    if (!pending->done) {
        std::erase(target->sent,
                   pending); // if the owner has it already, it keeps its own reference
        return 0;
    }
    return pending->result;
}

// Returns false for foreign, dead or unknown windows and for a closed queue; the message is then
// dropped.
bool postMessage(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    Wake wake;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isOwnLocked(window) || window->queue->closed) return false;
        window->queue->posted.push_back(Message{window, msg, wParam, lParam});
        wake = wakeLocked(*window->queue);
    }
    wake();
    return true;
}

void postQuitMessage(int exitCode) {
    std::lock_guard lock(gLoop.mutex);
    closeQueueLocked(currentQueueLocked(), exitCode);
}

void closeThreadQueue() {
    std::lock_guard lock(gLoop.mutex);
    closeQueueLocked(currentQueueLocked(), 0);
}

// Example: now 1000 and interval 250 → due 1250. Re-arming the same id only moves its due time, so
// an id has one slot. The wake makes a waiting owner recompute its timeout.
void setTimer(Window* window, uint32_t id, uint32_t intervalMs) {
    Wake wake;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isOwnLocked(window)) return;
        uint64_t due = nowMs() + intervalMs;
        auto slot = std::find_if(window->timers.begin(), window->timers.end(),
                                 [&](const TimerSlot& timer) { return timer.id == id; });
        if (slot != window->timers.end()) {
            slot->due = due;
        } else {
            window->timers.push_back(TimerSlot{id, due});
        }
        wake = wakeLocked(*window->queue);
    }
    wake();
}

// No wake is needed: an owner waiting on the old due time wakes, finds nothing due and waits
// again.
void killTimer(Window* window, uint32_t id) {
    std::lock_guard lock(gLoop.mutex);
    if (!isOwnLocked(window)) return;
    std::erase_if(window->timers, [&](const TimerSlot& timer) { return timer.id == id; });
}

// invalid is cleared before sending, so takeLocked does not also deliver this paint. A send to
// another thread's window blocks until it is painted.
void updateWindow(Window* window) {
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isOwnLocked(window) || !window->invalid || !window->shown) return;
        window->invalid = false;
    }
    sendMessage(window, msgPaint);
}

// Popup, dead and unknown windows give 0 by 0 and null.
uint32_t* windowPixels(Window* window, int* width, int* height) {
    std::shared_ptr<Framebuffer> frame = windowFramebuffer(window);
    if (width) *width = frame ? frame->width() : 0;
    if (height) *height = frame ? frame->height() : 0;
    return frame ? frame->pixels() : nullptr;
}

std::shared_ptr<Framebuffer> windowFramebuffer(Window* window) {
    std::lock_guard lock(gLoop.mutex);
    return isOwnLocked(window) ? window->frame : nullptr;
}

Framebuffer::Framebuffer(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0) {}

// Nested begins on the drawing thread add to the count, and only the outermost end lets readers
// in.
void Framebuffer::beginDrawing() {
    std::lock_guard lock(mutex_);
    ++drawing_;
    drawer_ = std::this_thread::get_id();
}

void Framebuffer::endDrawing() {
    std::lock_guard lock(mutex_);
    if (--drawing_ == 0) idle_.notify_all();
}

// mutex_ stays held while reader runs, so a beginDrawing on another thread waits for it to return.
void Framebuffer::read(const std::function<void(const uint32_t*)>& reader) const {
    std::unique_lock lock(mutex_);
    // The drawing thread itself reads at once: it cannot be halfway through a frame meanwhile.
    idle_.wait(lock, [&] { return drawing_ == 0 || drawer_ == std::this_thread::get_id(); });
    reader(pixels_.data());
}

bool isWindowShown(Window* window) {
    std::lock_guard lock(gLoop.mutex);
    return isOwnLocked(window) && window->shown;
}

// Showing marks the window invalid and wakes its owner to paint. Hiding wakes nobody; takeLocked
// skips hidden windows.
bool setWindowShown(Window* window, bool shown) {
    Wake wake;
    {
        std::lock_guard lock(gLoop.mutex);
        if (!isOwnLocked(window)) return false;
        window->shown = shown;
        if (shown) {
            window->invalid = true;
            wake = wakeLocked(*window->queue);
        }
    }
    wake();
    return true;
}

bool isWindowAttached(Window* window) {
    std::lock_guard lock(gLoop.mutex);
    return isOwnLocked(window) && window->attached;
}

// The first match in creation order; dead and foreign records are skipped.
Window* findOwnWindow(const std::string& className, const std::string& title) {
    std::lock_guard lock(gLoop.mutex);
    for (const auto& w : gLoop.windows) {
        if (!w->alive || !w->queue) continue;
        if ((className.empty() || className == w->className) &&
            (title.empty() || title == w->title)) {
            return w.get();
        }
    }
    return nullptr;
}

// One live record for each native id. The title is stored only when the record is made. Foreign
// records have no queue, so destroyWindow and message calls reject them.
Window* foreignWindow(uint64_t nativeId, const std::string& title) {
    std::lock_guard lock(gLoop.mutex);
    for (const auto& w : gLoop.windows) {
        if (w->alive && !w->queue && w->nativeId == nativeId) return w.get();
    }
    auto record = std::make_unique<Window>();
    record->title = title;
    record->nativeId = nativeId;
    gLoop.windows.push_back(std::move(record));
    return gLoop.windows.back().get();
}

std::vector<std::pair<Window*, uint64_t>> foreignWindows() {
    std::vector<std::pair<Window*, uint64_t>> foreign;
    std::lock_guard lock(gLoop.mutex);
    for (const auto& w : gLoop.windows) {
        if (w->alive && !w->queue) foreign.emplace_back(w.get(), w->nativeId);
    }
    return foreign;
}

// The clock counts the thread before it exists and forgets it again if creation fails. The name is
// cut to its first 15 characters for pthread_setname_np.
Thread* startThread(const std::string& name, int (*entry)(void* arg), void* arg) {
    if (!entry) return nullptr;
    auto* thread = new Thread;
    thread->entry = entry;
    thread->arg = arg;
    // A thread of the run from its start: the clock does not move before it first waits.
    {
        std::lock_guard lock(gLoop.mutex);
        currentClock().joins(&thread->waiter->ready);
    }
    if (pthread_create(&thread->handle, nullptr, threadMain, thread) != 0) {
        std::lock_guard lock(gLoop.mutex);
        currentClock().leaves(&thread->waiter->ready);
        delete thread;
        return nullptr;
    }
    pthread_setname_np(thread->handle, name.substr(0, 15).c_str()); // the kernel keeps 15
    return thread;
}

void requestStop(Thread* thread) {
    if (!thread) return;
    thread->stop.store(true);
    Wake wake;
    {
        // Under the lock: a wait that has just found no stop cannot miss this.
        std::lock_guard lock(gLoop.mutex);
        // Wakes the message wait, through the display hook where the thread waits there. The
        // waiter notify ends a sleepMs or a blocked send.
        if (thread->queue) wake = wakeLocked(*thread->queue);
        tellWokenLocked(thread->waiter);
        thread->waiter->ready.notify();
    }
    wake();
}

// A thread cannot join itself. If the join fails, 0 is returned and the record is not freed.
int joinThread(Thread* thread) {
    if (!thread || isCurrentThread(thread)) return 0;
    if (pthread_join(thread->handle, nullptr) != 0) return 0;
    int result = thread->result;
    delete thread;
    return result;
}

bool stopRequested() {
    return tlThread && tlThread->stop.load();
}

bool isCurrentThread(Thread* thread) {
    return thread && thread == tlThread;
}

// Scans newest first. With a display present, only attached windows count.
Window* inputWindow() {
    std::lock_guard lock(gLoop.mutex);
    const bool withDisplay = gLoop.display != nullptr;
    for (auto w = gLoop.windows.rbegin(); w != gLoop.windows.rend(); ++w) {
        if ((*w)->alive && (*w)->style == WindowStyle::bordered && (*w)->queue &&
            (!withDisplay || (*w)->attached)) {
            return w->get();
        }
    }
    return nullptr;
}

// A number is used up even when nothing is posted, and 0 is returned then. The mark queues behind
// the input already posted, because posts are taken in order.
uint64_t postInputMark() {
    Window* window = inputWindow();
    uint64_t mark = 0;
    {
        std::lock_guard lock(gLoop.mutex);
        mark = ++gLoop.marksPosted;
    }
    return window && postMessage(window, msgInputMark, 0, static_cast<intptr_t>(mark)) ? mark : 0;
}

bool waitInputMark(uint64_t mark, uint32_t realLimitMs) {
    // Slices, so a stop request is seen without a wake of its own.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    // Example: a limit of 200 ms allows about four 50 ms slices before giving up.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realLimitMs);
    std::unique_lock lock(gLoop.mutex);
    while (mark > gLoop.marksHandled) {
        if (stopRequested() || std::chrono::steady_clock::now() >= limit) return false;
        gLoop.markHandled.wait_for(lock, kSlice);
    }
    return true;
}

// The calling thread's queue starts waiting through the hooks. The attach hooks run unlocked, and
// the loop stops early when there is no attach hook or an attach moved gLoop.display to another
// display.
void attachDisplay(const DisplayHooks* hooks) {
    std::vector<Window*> attach;
    {
        std::lock_guard lock(gLoop.mutex);
        gLoop.display = hooks;
        currentQueueLocked().hook = hooks;
        for (const auto& w : gLoop.windows) {
            if (w->alive && w->queue && w->style == WindowStyle::bordered && !w->attached) {
                w->attached = true;
                attach.push_back(w.get());
            }
        }
    }
    for (Window* window : attach) {
        if (!hooks->attach) return;
        hooks->attach(window);
        // One the display could not open made it hand every window to another.
        std::lock_guard lock(gLoop.mutex);
        if (gLoop.display != hooks) return;
    }
}

// Clears attached on every window, whichever display it was attached to. The final wake ends any
// thread still inside hooks->wait, and that thread's next wait finds no hook.
void detachDisplay(const DisplayHooks* hooks) {
    std::vector<Window*> detach;
    {
        std::lock_guard lock(gLoop.mutex);
        for (const auto& w : gLoop.windows) {
            if (w->attached) {
                w->attached = false;
                detach.push_back(w.get());
            }
        }
        for (Queue* queue : gLoop.queues) {
            if (queue->hook == hooks) queue->hook = nullptr;
        }
        if (gLoop.display == hooks) gLoop.display = nullptr;
    }
    if (hooks->detach) {
        for (Window* window : detach) hooks->detach(window);
    }
    if (hooks->wake) hooks->wake();
}

// Timers keep their remaining intervals on the new clock. Example: the old clock reads 5000 and a
// timer is due at 5300; the new clock reads 0, so it becomes due at 300. Timers already overdue
// become due at once.
void useClock(Clock& clock) {
    const uint64_t before = nowMs();
    clock.listen(wakeAllQueues);
    Clock* previous = gLoop.clock.exchange(&clock);
    if (previous && previous != &clock) previous->listen(nullptr);
    const uint64_t after = clock.now();
    {
        std::lock_guard lock(gLoop.mutex);
        // The thread that puts a clock in is one of the run's (the panel's own).
        if (previous && previous != &clock) previous->leaves(&currentWaiter()->ready);
        clock.joins(&currentWaiter()->ready);
        for (const auto& w : gLoop.windows) {
            for (TimerSlot& timer : w->timers) {
                timer.due = after + (timer.due > before ? timer.due - before : 0);
            }
        }
    }
    wakeAllQueues();
}

// Without a clock put in by useClock, the wall clock.
Clock& currentClock() {
    Clock* clock = gLoop.clock.load();
    return clock ? *clock : wallClock();
}

uint64_t nowMs() {
    return currentClock().now();
}

// When pass reports true the sleep ends at once. Otherwise it waits on the thread's waiter until
// the clock reaches due or a stop is requested; requestStop's notify ends it early.
void sleepMs(uint32_t ms) {
    if (stopRequested()) return;
    Clock& clock = currentClock();
    if (clock.pass(ms)) return;
    const uint64_t due = clock.now() + ms;
    std::unique_lock lock(gLoop.mutex);
    const std::shared_ptr<Waiter>& waiter = currentWaiter();
    while (!stopRequested() && clock.now() < due) {
        int waitMs = clock.realWaitMs(due);
        if (waitMs < 0)
            blockLocked(lock, *waiter, due);
        else
            waiter->ready.wait(lock, waitMs);
    }
}

} // namespace platform
