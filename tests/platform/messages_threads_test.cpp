/*
 * Drives the message layer across threads: an owner thread creates a window and loops on
 * getMessage while the test body and sender threads post or send to it. The owner waits through
 * test display hooks that count wakes and idle waits, so tests wait on exact states instead of
 * sleeping. Gate latches hold a procedure at a chosen point. Tests cover when a cross-thread send
 * runs, allocation-free hand-offs, senders released with zero when the owner leaves, stop
 * requests, and timers and sleeps on manual and simulated clocks. A fresh World is built in SetUp
 * and deleted in TearDown after the hook is detached.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "tests/support/support.h"

using namespace platform;

// Counts this program's allocations while asked to, so a test sees a path that allocates.
std::atomic<bool> gCountAllocations{false};
std::atomic<size_t> gAllocations{0};

// Replaces the global operator new so every allocation in the program is counted while counting is
// on. A zero-size request becomes one byte, so a null from malloc means failure.
[[gnu::noinline]] void* operator new(size_t size) {
    if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// The matching deletes free what malloc returned.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace {

constexpr uint32_t kBusy = msgUser;     // the owner is busy until releaseBusy opens
constexpr uint32_t kSent = msgUser + 1; // the message other threads send; answers 42
constexpr uint32_t kPosted = msgUser + 2;
constexpr uint32_t kQuit = msgUser + 3;
constexpr uint32_t kCounted = msgUser + 4; // answers 43 and does nothing else

// A one-way latch: once opened it stays open, and every later wait returns at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    void open() {
        std::lock_guard lock(mutex);
        isOpen = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return isOpen; });
    }
};

// The owner waits through this hook, so a test sees each message arrive (wake) and each time the
// owner goes idle (wait) instead of guessing with sleeps.
struct Waker {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;
    int wakes = 0;
    int idleWaits = 0;
};

// Everything the procedures and threads share with the test body; rebuilt for every test.
struct World {
    Waker waker;
    Gate created, busyEntered, releaseBusy, inSent, releaseSent, left, stay;
    std::mutex logMutex;
    std::vector<std::string> log;
    Window* window = nullptr;
    Thread* owner = nullptr;
    bool quitAfterBusy = false;
    bool blockInSent = false;
    bool sentOnOwner = false;
    uint64_t tickAt = 0;
};
World* world = nullptr;

void note(const std::string& entry) {
    std::lock_guard lock(world->logMutex);
    world->log.push_back(entry);
}

// Called by the owner when it has nothing to do. If a wake arrived since the last wait it returns
// at once. Otherwise it counts an idle wait, notifies watchers, and blocks until woken or until
// the timeout passes, where a negative timeout means no limit. pending is reset either way, so
// several wakes are consumed together.
void hookWait(int timeoutMs) {
    Waker& w = world->waker;
    std::unique_lock lock(w.mutex);
    if (w.pending == 0) {
        ++w.idleWaits;
        w.changed.notify_all();
        auto woken = [&] { return w.pending > 0; };
        if (timeoutMs < 0) {
            w.changed.wait(lock, woken);
        } else {
            w.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
        }
    }
    w.pending = 0;
}

// Called when something is queued for the owner. It counts the wake both for the waiting owner and
// for tests that watch the wake count.
void hookWake() {
    Waker& w = world->waker;
    std::lock_guard lock(w.mutex);
    ++w.pending;
    ++w.wakes;
    w.changed.notify_all();
}

const DisplayHooks kHook{hookWait, hookWake};

template <typename Pred>
void waitUntil(Pred pred) {
    // Every hook call notifies, so pred is checked again on each wake and each idle wait.
    std::unique_lock lock(world->waker.mutex);
    world->waker.changed.wait(lock, [&] { return pred(world->waker); });
}

int wakesSoFar() {
    std::lock_guard lock(world->waker.mutex);
    return world->waker.wakes;
}

// Messages note themselves in the log so tests can check their order, and kSent records whether it
// ran on the owner thread.
intptr_t probeProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case kBusy:
        note("busy-start");
        world->busyEntered.open();
        world->releaseBusy.wait();
        note("busy-end");
        // Quitting from inside a handler lets a test see what becomes of a send still queued.
        if (world->quitAfterBusy) postQuitMessage(3);
        return 0;
    case kSent:
        note("sent");
        world->sentOnOwner = isCurrentThread(world->owner);
        if (world->blockInSent) {
            world->inSent.open();
            world->releaseSent.wait();
        }
        return 42;
    case kPosted:
        note("posted");
        return 0;
    case kQuit:
        postQuitMessage(0);
        return 0;
    case kCounted:
        return 43;
    case msgTimer:
        world->tickAt = nowMs();
        // The timer's id becomes the exit code, so joining the owner shows which timer fired.
        postQuitMessage(static_cast<int>(wParam));
        return 0;
    }
    return defaultWindowProc(window, msg, wParam, lParam);
}

// Owns the probe window and runs an ordinary loop, waiting through the test hook.
int ownerMain(void*) {
    // Attaching before the loop routes this thread's waits through the test hook.
    attachDisplay(&kHook);
    world->window = createWindow("Probe", "probe", WindowStyle::popup, 0, 0, 10, 10);
    world->created.open();
    Message message;
    while (getMessage(message)) dispatchMessage(message);
    // After the loop, wParam holds the quit's exit code.
    return static_cast<int>(message.wParam);
}

int senderMain(void*) {
    // Blocks until the owner answers; the answer becomes the thread's exit code, which tests read
    // through joinThread.
    return static_cast<int>(sendMessage(world->window, kSent));
}

class MessageThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        world = new World;
        ASSERT_TRUE(registerWindowClass("Probe", probeProc));
    }
    void TearDown() override {
        detachDisplay(&kHook); // wakes through the hook: the world is still there
        testsupport::freshState();
        delete world;
        world = nullptr;
    }

    static void startOwner() {
        world->owner = startThread("owner", ownerMain, nullptr);
        ASSERT_NE(world->owner, nullptr);
        world->created.wait();
    }
    // Starts a sender and returns once its message is queued at the owner.
    static Thread* startQueuedSender() {
        // Reading the wake count before starting shows when the sender's message has reached the
        // owner's queue.
        int before = wakesSoFar();
        Thread* sender = startThread("sender", senderMain, nullptr);
        waitUntil([&](const Waker& w) { return w.wakes > before; });
        return sender;
    }
    static std::vector<std::string> log() {
        std::lock_guard lock(world->logMutex);
        return world->log;
    }
};

TEST_F(MessageThreads, CrossThreadSendRunsOnlyWhileTheOwnerWaitsAndBeforePosted) {
    startOwner();
    postMessage(world->window, kBusy);
    world->busyEntered.wait();
    postMessage(world->window, kPosted);
    Thread* sender = startQueuedSender();
    // The owner is stuck in kBusy with a post and a send both queued. The log shows the send runs
    // right after busy ends, ahead of the earlier post.
    world->releaseBusy.open();

    EXPECT_EQ(joinThread(sender), 42);
    postMessage(world->window, kQuit);
    EXPECT_EQ(joinThread(world->owner), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"busy-start", "busy-end", "sent", "posted"}));
    EXPECT_TRUE(world->sentOnOwner);
}

// The link hands the UI thread a message on every tick: once the first has set up the sender's
// record, hand-offs allocate nothing on either thread.
TEST_F(MessageThreads, CrossThreadSendsAllocateNothingOnceTheFirstHasRun) {
    startOwner();
    // The first send sets up the sender's record and may allocate, so counting starts after it.
    ASSERT_EQ(sendMessage(world->window, kCounted), 43);
    gAllocations.store(0);
    gCountAllocations.store(true);
    intptr_t answers = 0;
    // Worked number: 200 answers of 43 sum to 8600.
    for (int i = 0; i < 200; ++i) answers += sendMessage(world->window, kCounted);
    gCountAllocations.store(false);
    EXPECT_EQ(answers, 200 * 43);
    EXPECT_EQ(gAllocations.load(), 0u);
    postMessage(world->window, kQuit);
    EXPECT_EQ(joinThread(world->owner), 0);
}

TEST_F(MessageThreads, SendPendingWhenTheOwnerQuitsIsReleasedWithZero) {
    world->quitAfterBusy = true;
    startOwner();
    postMessage(world->window, kBusy);
    world->busyEntered.wait();
    Thread* sender = startQueuedSender();
    // Busy ends with a quit, so the queued send never runs and the sender is released with 0.
    world->releaseBusy.open();

    EXPECT_EQ(joinThread(sender), 0);
    EXPECT_EQ(joinThread(world->owner), 3) << "the loop ends with the quit's exit code";
    EXPECT_EQ(log(), (std::vector<std::string>{"busy-start", "busy-end"}));
}

enum class Leave { quit, closeQueue, toldToStop, threadEnded };

// Creates the window, then leaves its loop the way the argument says. Every way but threadEnded
// then holds the thread alive on stay, so the owner still exists when the test sends.
int leavingMain(void* arg) {
    Leave how = *static_cast<Leave*>(arg);
    world->window = createWindow("Probe", "probe", WindowStyle::popup, 0, 0, 10, 10);
    world->created.open();
    Message message;
    switch (how) {
    case Leave::quit:
        postQuitMessage(0);
        while (getMessage(message)) dispatchMessage(message);
        break;
    case Leave::closeQueue:
        closeThreadQueue();
        break;
    case Leave::toldToStop:
        while (getMessage(message)) dispatchMessage(message);
        break;
    case Leave::threadEnded:
        return 0;
    }
    world->left.open();
    world->stay.wait();
    return 0;
}

TEST_F(MessageThreads, SendToAThreadThatLeftItsLoopReturnsZeroAtOnce) {
    for (Leave how : {Leave::quit, Leave::closeQueue, Leave::toldToStop, Leave::threadEnded}) {
        SCOPED_TRACE(static_cast<int>(how));
        testsupport::freshState();
        // Each case needs a new World because a Gate cannot be closed again once opened.
        delete world;
        world = new World;
        ASSERT_TRUE(registerWindowClass("Probe", probeProc));

        Thread* owner = startThread("leaving", leavingMain, &how);
        world->created.wait();
        // Only the stop request lets toldToStop's getMessage loop end here.
        if (how == Leave::toldToStop) requestStop(owner);
        if (how == Leave::threadEnded) {
            joinThread(owner);
        } else {
            world->left.wait();
        }
        // However the owner left, a send returns 0 without running the procedure and a post is
        // refused; the empty log confirms nothing ran.
        EXPECT_EQ(sendMessage(world->window, kSent), 0);
        EXPECT_FALSE(postMessage(world->window, kPosted));
        if (how != Leave::threadEnded) {
            world->stay.open();
            joinThread(owner);
        }
        EXPECT_TRUE(log().empty());
    }
}

TEST_F(MessageThreads, SenderToldToStopGivesUpBeforeOrDuringTheHandler) {
    startOwner();

    // Owner busy: the sender gives up and its message is never run.
    postMessage(world->window, kBusy);
    world->busyEntered.wait();
    Thread* early = startQueuedSender();
    // The sender is stopped while its message waits behind kBusy, so it returns 0 and its message
    // never runs.
    requestStop(early);
    EXPECT_EQ(joinThread(early), 0);
    world->releaseBusy.open();

    // Owner already in the handler: it finishes and answers into a record nobody waits on.
    world->blockInSent = true;
    Thread* late = startThread("sender", senderMain, nullptr);
    // This time the owner is already inside kSent when the stop arrives. The sender still returns
    // 0, and the handler's 42 goes unread.
    world->inSent.wait();
    requestStop(late);
    EXPECT_EQ(joinThread(late), 0);
    world->releaseSent.open();

    postMessage(world->window, kQuit);
    EXPECT_EQ(joinThread(world->owner), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"busy-start", "busy-end", "sent"}));
}

int timerOwnerMain(void*) {
    attachDisplay(&kHook);
    world->window = createWindow("Probe", "probe", WindowStyle::popup, 0, 0, 10, 10);
    // Timer id 20 due at 270 ms becomes the owner's exit code through probeProc.
    setTimer(world->window, 20, 270);
    world->created.open();
    Message message;
    while (getMessage(message)) dispatchMessage(message);
    return static_cast<int>(message.wParam);
}

TEST_F(MessageThreads, AdvancingTheManualClockDeliversTimersToAWaitingOwner) {
    testsupport::useManualClock(true);
    world->owner = startThread("owner", timerOwnerMain, nullptr);
    world->created.wait();
    // Waiting for the first idle wait makes sure the owner is blocked before time moves.
    waitUntil([](const Waker& w) { return w.idleWaits >= 1; });
    testsupport::advanceClock(269);
    waitUntil([](const Waker& w) { return w.idleWaits >= 2; }); // woke, found nothing due
    testsupport::advanceClock(1);
    EXPECT_EQ(joinThread(world->owner), 20);
    // tickAt shows the timer fired at exactly 270 on the manual clock.
    EXPECT_EQ(world->tickAt, 270u);
}

int sleeperMain(void*) {
    // A ten-minute sleep that the test ends early with a stop request.
    sleepMs(600000);
    return stopRequested() ? 1 : 0;
}

TEST_F(MessageThreads, SleepEndsEarlyWhenTheThreadIsToldToStop) {
    Thread* sleeper = startThread("sleeper", sleeperMain, nullptr);
    ASSERT_NE(sleeper, nullptr);
    sleepMs(20);
    // isCurrentThread and stopRequested answer for the calling thread, here the test body, not the
    // sleeper.
    EXPECT_FALSE(isCurrentThread(sleeper));
    EXPECT_FALSE(stopRequested());
    requestStop(sleeper);
    EXPECT_EQ(joinThread(sleeper), 1);
}

// Sleepers on the simulated clock: each notes when it woke, every `step` ms, `times` times.
struct Sleeper {
    const char* name;
    uint32_t step;
    int times;
};

int sleeperOnSimulatedTime(void* raw) {
    const Sleeper& sleeper = *static_cast<const Sleeper*>(raw);
    for (int i = 0; i < sleeper.times; ++i) {
        sleepMs(sleeper.step);
        // nowMs is read after each sleep, so the log records the simulated time at which each
        // thread woke.
        note(std::string(sleeper.name) + "@" + std::to_string(nowMs()));
    }
    return 0;
}

TEST_F(MessageThreads, SimulatedTimeJumpsWhenAllWaitAndWakesTiesInTheOrderTheThreadsJoined) {
    // A wakes every 50 ms and B every 100 ms. At the ties at 100 and 200, A comes first because it
    // was started first.
    const std::vector<std::string> expected = {"A@50", "A@100", "B@100", "A@150", "A@200", "B@200"};
    for (int run = 0; run < 20; ++run) {
        world->log.clear();
        SimulatedClock clock;
        useClock(clock); // this thread is one of the run's too
        Sleeper a{"A", 50, 4}, b{"B", 100, 2};
        Thread* first = startThread("a", sleeperOnSimulatedTime, &a);
        Thread* second = startThread("b", sleeperOnSimulatedTime, &b);
        // The test body sleeps as well, so simulated time jumps whenever all three wait. Once both
        // sleepers finish, it jumps straight to one hour.
        sleepMs(3600000); // an hour of simulated time, once both are done
        EXPECT_EQ(nowMs(), 3600000u);
        joinThread(first);
        joinThread(second);
        // Restores the wall clock before the simulated clock goes out of scope.
        useClock(wallClock());
        ASSERT_EQ(log(), expected) << "run " << run;
    }
}

int slowPosterMain(void*) {
    // After 10 simulated ms the post makes the owner run. During slowProc's real 20 ms sleep the
    // owner counts as running, so the clock cannot jump to the 100 ms timer.
    sleepMs(10);
    postMessage(world->window, kPosted);
    sleepMs(1000);
    return 0;
}

intptr_t slowProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == kPosted) {
        // Work that takes real time: the owner's timer must not come due under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        note("posted@" + std::to_string(nowMs()));
        return 0;
    }
    if (msg == msgTimer) {
        note("timer@" + std::to_string(nowMs()));
        postQuitMessage(0);
        return 0;
    }
    return defaultWindowProc(window, msg, wParam, lParam);
}

int slowOwnerMain(void*) {
    world->window = createWindow("Slow", "slow", WindowStyle::popup, 0, 0, 10, 10);
    setTimer(world->window, 1, 100);
    world->created.open();
    Message message;
    while (getMessage(message)) dispatchMessage(message);
    return 0;
}

TEST_F(MessageThreads, AThreadPostedToCountsAsRunningUntilItWaitsAgain) {
    ASSERT_TRUE(registerWindowClass("Slow", slowProc));
    SimulatedClock clock;
    useClock(clock);
    Thread* owner = startThread("owner", slowOwnerMain, nullptr);
    world->created.wait(); // a real wait: the clock stands still meanwhile
    Thread* poster = startThread("poster", slowPosterMain, nullptr);
    sleepMs(3600000);
    joinThread(owner);
    joinThread(poster);
    useClock(wallClock());
    // The post is handled at 10 and the timer at its due time of 100, neither early nor skipped.
    EXPECT_EQ(log(), (std::vector<std::string>{"posted@10", "timer@100"}));
}

} // namespace
