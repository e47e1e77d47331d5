/*
 * Exercises the single-threaded message layer: window classes and creation, sends that nest inside
 * a procedure, and the queue that peekMessage and getMessage drain. It also covers one-shot
 * timers, paint, foreground and lookup by class and title, plus the clock and local-time helpers.
 * The fixture registers a recording procedure that appends every call to a shared list, and drain
 * dispatches everything due and returns what it saw, in order. Timer tests switch to the manual
 * clock, so time moves only through advanceClock. freshState runs before and after each test so
 * windows, timers and clock settings never carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "tests/support/support.h"

using namespace platform;

namespace {

// One observed call or dequeued message; lParam is left out, so comparisons ignore it.
struct Call {
    Window* window;
    uint32_t msg;
    uintptr_t wParam;
    bool operator==(const Call&) const = default;
};

// Shared between recordingProc and the tests; SetUp resets all three before each test.
std::vector<Call> calls;
int nestDepth = 0;
int deepestNest = 0;

// Records every call, answers msgUser by sending to itself again, and hands everything else to the
// default procedure.
intptr_t recordingProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    calls.push_back(Call{window, msg, wParam});
    if (msg == msgUser) {
        // Counts down through nested sends to itself; each level adds its own depth.
        ++nestDepth;
        deepestNest = std::max(deepestNest, nestDepth);
        // Worked example: sending wParam 3 yields 10+(10+(10+0)) = 30 across four levels, so
        // deepestNest ends at 4.
        intptr_t result = wParam == 0 ? 0 : 10 + sendMessage(window, msgUser, wParam - 1);
        --nestDepth;
        return result;
    }
    return defaultWindowProc(window, msg, wParam, lParam);
}

// Returning -1 from create makes createWindow fail and leave no window behind, as the Refuser case
// checks.
intptr_t refusingProc(Window*, uint32_t msg, uintptr_t, intptr_t) {
    return msg == msgCreate ? -1 : 0;
}

class Messages : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        calls.clear();
        nestDepth = deepestNest = 0;
        // Registration refuses a duplicate name, so this relies on freshState having cleared the
        // previous test's classes.
        ASSERT_TRUE(registerWindowClass("Panel", recordingProc));
    }
    void TearDown() override { testsupport::freshState(); }

    // Every fixture window sits at the origin and is 800 by 480 unless a test creates one itself.
    static Window* make(const std::string& title, WindowStyle style = WindowStyle::bordered) {
        return createWindow("Panel", title, style, 0, 0, 800, 480);
    }
    // Everything that is due now, dispatched, as (window, msg, wParam).
    static std::vector<Call> drain() {
        // Clearing first leaves calls holding only what drain's own dispatching produced.
        calls.clear();
        std::vector<Call> seen;
        Message message;
        // peekMessage returns false once nothing is due, even when a quit is pending, so this loop
        // never blocks.
        while (peekMessage(message)) {
            seen.push_back(Call{message.window, message.msg, message.wParam});
            dispatchMessage(message);
        }
        return seen;
    }
};

TEST_F(Messages, CreateAndDestroyRunTheProcedureAndForgetTheWindow) {
    // The fixture already registered Panel, so a second registration fails.
    EXPECT_FALSE(registerWindowClass("Panel", recordingProc));
    EXPECT_EQ(createWindow("Nobody", "x", WindowStyle::popup, 0, 0, 1, 1), nullptr);

    Window* window = make("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(calls, (std::vector<Call>{{window, msgCreate, 0}}));
    EXPECT_EQ(windowTitle(window), "main");
    // An empty title acts as a wildcard.
    EXPECT_EQ(findOwnWindow("Panel", ""), window);

    postMessage(window, msgUser + 5);
    setTimer(window, 1, 0);
    destroyWindow(window);
    EXPECT_EQ(calls.back(), (Call{window, msgDestroy, 0}));
    // The handle stays usable as a value after destroy: its title reads empty and a send to it
    // returns 0.
    EXPECT_EQ(windowTitle(window), "") << "gone";
    EXPECT_EQ(findWindow("Panel", "main"), nullptr);
    // The post and the zero-interval timer set just before destroy would otherwise both be due
    // now.
    EXPECT_TRUE(drain().empty()) << "a destroyed window keeps no posted message or timer";
    EXPECT_FALSE(postMessage(window, msgUser));
    EXPECT_EQ(sendMessage(window, msgUser, 3), 0);

    ASSERT_TRUE(registerWindowClass("Refuser", refusingProc));
    EXPECT_EQ(createWindow("Refuser", "r", WindowStyle::popup, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(findWindow("Refuser", ""), nullptr);
}

TEST_F(Messages, SendToOwnWindowNestsInsideTheHandler) {
    Window* window = make("main");
    EXPECT_EQ(sendMessage(window, msgUser, 3), 30);
    EXPECT_EQ(deepestNest, 4);
    EXPECT_TRUE(drain().empty()) << "a nested send queues nothing";
}

TEST_F(Messages, PostedThenPaintThenTimers) {
    testsupport::useManualClock(true);
    Window* first = make("first");
    Window* second = make("second");
    setTimer(second, 9, 20);
    setTimer(first, 7, 10);
    showWindow(first, true);
    postMessage(second, msgUser + 1, 1);
    postMessage(first, msgUser + 1, 2);
    // After 20 ms both timers are due. The expected order is posted messages first in posting
    // order, then paint, then timers by due time rather than by the order they were set.
    testsupport::advanceClock(20);

    EXPECT_EQ(drain(), (std::vector<Call>{{second, msgUser + 1, 1},
                                          {first, msgUser + 1, 2},
                                          {first, msgPaint, 0},
                                          {first, msgTimer, 7},
                                          {second, msgTimer, 9}}));
}

TEST_F(Messages, TimersAreOneShotAndRestartWhenSetAgain) {
    testsupport::useManualClock(true);
    Window* window = make("main");
    setTimer(window, 1, 270);
    // One millisecond short of the interval nothing is due; the next millisecond makes it due.
    testsupport::advanceClock(269);
    EXPECT_TRUE(drain().empty());
    testsupport::advanceClock(1);
    EXPECT_EQ(drain(), (std::vector<Call>{{window, msgTimer, 1}}));
    testsupport::advanceClock(10000);
    EXPECT_TRUE(drain().empty()) << "one tick per arm, however long the wait";

    setTimer(window, 1, 100);
    testsupport::advanceClock(60);
    // Re-arming at 60 ms moves the due time to 160, so nothing fires at 120 and exactly one tick
    // fires at 160.
    setTimer(window, 1, 100);
    testsupport::advanceClock(60);
    EXPECT_TRUE(drain().empty()) << "setting again restarts the interval";
    testsupport::advanceClock(40);
    EXPECT_EQ(drain().size(), 1u);

    setTimer(window, 2, 50);
    killTimer(window, 2);
    testsupport::advanceClock(100);
    EXPECT_TRUE(drain().empty());
}

TEST_F(Messages, SlowHandlerThenLongWaitStillGivesOneTickPerArm) {
    Window* window = make("main");
    setTimer(window, 1, 10);
    // Real clock here: the 10 ms timer falls due during the sleep, and it must still produce only
    // one tick before timer 2 arrives.
    sleepMs(60); // busy past the interval without waiting for messages
    setTimer(window, 2, 150);
    int firstTicks = 0;
    Message message;
    // getMessage blocks until something is due, and timer 2 ends the loop once its 150 ms pass.
    while (getMessage(message)) {
        ASSERT_EQ(message.msg, msgTimer);
        if (message.wParam == 2) break;
        ++firstTicks;
    }
    EXPECT_EQ(firstTicks, 1);
}

TEST_F(Messages, WaitingForATimerUsesNoProcessor) {
    Window* window = make("main");
    setTimer(window, 1, 300);
    timespec before{}, after{};
    // Thread CPU time, not wall time, so the 300 ms wait costs under 50 ms only if getMessage
    // really sleeps.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    Message message;
    ASSERT_TRUE(getMessage(message));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    EXPECT_EQ(message.msg, msgTimer);
    // Worked example: tv_sec unchanged and tv_nsec going from 1,000,000 to 3,500,000 gives 2.5 ms.
    double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 50.0) << "the wait spins instead of sleeping";
}

TEST_F(Messages, SwitchingToTheManualClockKeepsArmedIntervals) {
    Window* window = make("main");
    setTimer(window, 1, 400);
    // Switching resets nowMs to zero while the armed timer keeps its 400 ms. It is not due at
    // manual time 300 and ticks once at 400.
    testsupport::useManualClock(true);
    EXPECT_EQ(nowMs(), 0u);
    testsupport::advanceClock(300); // a little real time passed before the switch
    EXPECT_TRUE(drain().empty());
    testsupport::advanceClock(100);
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Messages, QuitEndsTheLoopWithItsExitCodeAndClosesTheQueue) {
    Window* window = make("main");
    postMessage(window, msgUser + 1);
    // After a quit the queue is closed. Posts fail, peek reports nothing, and getMessage returns
    // false with msgQuit and the exit code on every later call.
    postQuitMessage(7);
    EXPECT_FALSE(postMessage(window, msgUser + 2));
    Message message;
    EXPECT_FALSE(peekMessage(message)) << "peek leaves the quit for getMessage";
    EXPECT_FALSE(getMessage(message));
    EXPECT_EQ(message.msg, msgQuit);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_FALSE(getMessage(message));
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(sendMessage(window, msgUser, 1), 10) << "own sends still nest";
}

TEST_F(Messages, PaintOnlyForShownWindowsAndUpdateSendsItAtOnce) {
    Window* window = make("main");
    // Hiding again before any paint means neither drain nor updateWindow paints anything.
    setWindowShown(window, true); // invalidates it
    setWindowShown(window, false);
    updateWindow(window);
    EXPECT_TRUE(drain().empty()) << "hidden: no paint";

    showWindow(window, true);
    // updateWindow sends the paint at once, so it shows in calls without a drain, and it validates
    // the window.
    updateWindow(window);
    EXPECT_EQ(calls, (std::vector<Call>{{window, msgPaint, 0}}));
    EXPECT_TRUE(drain().empty()) << "update validated the window";

    setWindowShown(window, true);
    // Two invalidations before a drain yield a single paint.
    setWindowShown(window, true);
    EXPECT_EQ(drain(), (std::vector<Call>{{window, msgPaint, 0}})) << "paints coalesce";

    calls.clear();
    showWindow(window, true);
    updateWindow(window);
    EXPECT_TRUE(calls.empty()) << "showing a shown window paints nothing";
    EXPECT_TRUE(drain().empty());
}

TEST_F(Messages, BorderedWindowsOwnAZeroedFramebuffer) {
    int width = -1, height = -1;
    // A width and height of 0 select the 800 by 480 default. The buffer starts zeroed, checked at
    // its first and last pixel.
    Window* sized = createWindow("Panel", "a", WindowStyle::bordered, 0, 0, 0, 0);
    uint32_t* pixels = windowPixels(sized, &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[800 * 480 - 1], 0u);

    Window* small = createWindow("Panel", "b", WindowStyle::bordered, 0, 0, 10, 20);
    ASSERT_NE(windowPixels(small, &width, &height), nullptr);
    // A sized bordered window gets exactly width times height pixels, here 10*20 = 200.
    EXPECT_EQ(width * height, 200);

    Window* popup = make("DiskRead", WindowStyle::popup);
    // Popups own no framebuffer: they report null pixels and a zero width.
    EXPECT_EQ(windowPixels(popup, &width, &height), nullptr);
    EXPECT_EQ(width, 0);
    presentWindow(popup); // nothing to present, nothing to break
}

TEST_F(Messages, ForegroundNeedsAShownWindowAndHidingClearsIt) {
    Window* main = make("main");
    Window* other = make("other");
    EXPECT_FALSE(setForegroundWindow(main)) << "a hidden window is never in front";
    EXPECT_EQ(foregroundWindow(), nullptr);

    showWindow(main, true);
    showWindow(other, true);
    EXPECT_EQ(foregroundWindow(), nullptr) << "showing alone does not bring to front";
    EXPECT_TRUE(setForegroundWindow(main));
    EXPECT_EQ(foregroundWindow(), main);
    EXPECT_TRUE(setForegroundWindow(other));
    EXPECT_EQ(foregroundWindow(), other);

    showWindow(main, false);
    EXPECT_EQ(foregroundWindow(), other) << "hiding a background window changes nothing";
    showWindow(other, false);
    EXPECT_EQ(foregroundWindow(), nullptr);

    showWindow(main, true);
    setForegroundWindow(main);
    // Destroying the foreground window clears the foreground.
    destroyWindow(main);
    EXPECT_EQ(foregroundWindow(), nullptr);
}

TEST_F(Messages, FindWindowByClassAndTitle) {
    Window* main = make("VELDT_VER120");
    ASSERT_TRUE(registerWindowClass("DiskRead", recordingProc));
    Window* link = createWindow("DiskRead", "DiskRead", WindowStyle::popup, 0, 0, 10, 10);

    struct Case {
        const char* className;
        const char* title;
        Window* expected;
    };
    // An empty class or title matches anything; a non-empty one must match exactly, so Panel with
    // title DiskRead finds nothing.
    const Case cases[] = {
        {"Panel", "VELDT_VER120", main}, {"", "VELDT_VER120", main}, {"Panel", "", main},
        {"DiskRead", "", link},          {"", "DiskRead", link},     {"", "Atlan", nullptr},
        {"Panel", "DiskRead", nullptr},  {"Other", "", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findWindow(c.className, c.title), c.expected)
            << "class '" << c.className << "' title '" << c.title << "'";
    }
}

TEST_F(Messages, ManualClockSleepAdvancesAndLocalTimeCanBeFixed) {
    testsupport::useManualClock(true);
    // On the manual clock, sleepMs advances the clock by the full amount slept.
    sleepMs(5100);
    EXPECT_EQ(nowMs(), 5100u);

    LocalTime fixed;
    fixed.year = 2009;
    fixed.month = 12;
    fixed.day = 31;
    fixed.hour = 23;
    fixed.minute = 59;
    // Fixing stays in force until fixLocalTime(nullptr) goes back to the system's local time.
    fixLocalTime(&fixed);
    EXPECT_EQ(localTime().minute, 59);
    fixLocalTime(nullptr);

    // The real read is bracketed by two time() calls, so each field may match either side if a
    // minute or year turns in between.
    time_t before = time(nullptr);
    LocalTime real = localTime();
    time_t after = time(nullptr);
    tm a{}, b{};
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    EXPECT_TRUE(real.year == a.tm_year + 1900 || real.year == b.tm_year + 1900);
    EXPECT_TRUE(real.minute == a.tm_min || real.minute == b.tm_min);
    EXPECT_TRUE(real.dayOfWeek == a.tm_wday || real.dayOfWeek == b.tm_wday);
}

// One conversion serves a minute: every moment still reads as the system converts it, across the
// minute's end, a change of the zone's offset and a clock set back.
TEST(LocalTimeAt, ReadsAsTheSystemConvertsAcrossMinutesOffsetChangesAndSteps) {
    // TZ is process-wide, so the current value is saved and restored afterwards, or unset if it
    // was unset.
    const char* zoneBefore = std::getenv("TZ");
    const std::string savedZone = zoneBefore ? zoneBefore : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    constexpr int64_t kSummerTime = 1774746000; // 2026-03-29 01:00 UTC: 02:00 CET is 03:00 CEST
    // The moments step across a minute's end, across the offset change, back in time and far
    // ahead. Any conversion reused past the point where it still applies would read wrong.
    const int64_t moments[] = {kSummerTime - 61,
                               kSummerTime - 1,
                               kSummerTime,
                               kSummerTime + 59,
                               kSummerTime - 30,
                               kSummerTime + 60,
                               kSummerTime + 3600 * 24 * 200,
                               kSummerTime + 1};
    for (int64_t moment : moments) {
        const time_t seconds = static_cast<time_t>(moment);
        tm parts{};
        localtime_r(&seconds, &parts);
        // The millisecond argument passes straight through into the result.
        const LocalTime got = localTimeAt(moment, 250);
        EXPECT_EQ(got.year, parts.tm_year + 1900) << moment;
        EXPECT_EQ(got.month, parts.tm_mon + 1) << moment;
        EXPECT_EQ(got.day, parts.tm_mday) << moment;
        EXPECT_EQ(got.dayOfWeek, parts.tm_wday) << moment;
        EXPECT_EQ(got.hour, parts.tm_hour) << moment;
        EXPECT_EQ(got.minute, parts.tm_min) << moment;
        EXPECT_EQ(got.second, parts.tm_sec) << moment;
        EXPECT_EQ(got.milliseconds, 250) << moment;
    }
    if (zoneBefore)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
