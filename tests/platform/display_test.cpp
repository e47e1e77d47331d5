/*
 * Tests the display layer: choosing a backend by name, routing injected test input to windows, the
 * order of backend calls as windows are made, shown and destroyed, foreground and foreign window
 * lookup, message boxes, and the fall back to headless when a window cannot open. The kFake hooks
 * log each call into the global recorder, so most tests compare fake.calls with an expected
 * sequence. inputProc collects every non-lifecycle message into received. The fixture clears both
 * and the shared platform state before each test, and afterwards registers the headless backend
 * again, because a test may replace it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/display_backend.h"
#include "platform/messages.h"
#include "tests/support/support.h"

using namespace platform;

namespace {

// A backend that records what the messages layer asks of it.
struct Fake {
    // One line per hook call, such as "attach main 800x480" or "present main", in call order, so a
    // test checks both which hooks ran and their sequence.
    std::vector<std::string> calls;
    // Returned by the focusedWindow hook; tests set it to act as native focus.
    Window* focused = nullptr;
    bool foreignActive = false;
    // Pointer and stride from the last present call, compared with windowPixels to show that the
    // backend receives the window's own buffer.
    const uint32_t* presented = nullptr;
    int presentedStride = 0;
    std::map<Window*, std::string> titles; // a detached window may already be gone
};
// The hook lambdas capture nothing, so they reach the recorder only through this global.
Fake fake;

std::string name(Window* window) {
    // operator[] inserts an empty title for a window that was never attached, so a hook on such a
    // window logs, for example, "detach " with no name.
    return fake.titles[window];
}

// Every hook the tests need, each logging to fake; a foreign window is found only by the title
// "Atlan", and it counts as active only while fake.foreignActive is set.
const DisplayBackend kFake = {
    .name = "fake",
    .init = [](const DisplayOptions&, std::string*) { return true; },
    .shutdown = [] { fake.calls.push_back("shutdown"); },
    .attachWindow =
        [](Window* w, int width, int height, const std::string& title, std::string*) {
            fake.titles[w] = title;
            fake.calls.push_back("attach " + title + " " + std::to_string(width) + "x" +
                                 std::to_string(height));
            return true;
        },
    .detachWindow = [](Window* w) { fake.calls.push_back("detach " + name(w)); },
    .showWindow = [](Window* w,
                     bool show) { fake.calls.push_back((show ? "show " : "hide ") + name(w)); },
    .raiseWindow = [](Window* w) { fake.calls.push_back("raise " + name(w)); },
    .focusedWindow = [] { return fake.focused; },
    .present =
        [](Window* w, const uint32_t* pixels, int, int, int stride, const PixelRect*, size_t) {
            fake.calls.push_back("present " + name(w));
            fake.presented = pixels;
            fake.presentedStride = stride;
        },
    .messageBox = [](Window*, const std::string& text,
                     const std::string& caption) { fake.calls.push_back(caption + "|" + text); },
    .findForeignWindow = [](const std::string& title) -> uint64_t {
        // Any other title gives 0, and the "Elsewhere" lookup expects that to give no window.
        return title == "Atlan" ? 42 : 0;
    },
    .isForeignActive = [](uint64_t id) { return id == 42 && fake.foreignActive; },
};

// Only init is set: it fails with "no screen", which selectDisplay must hand back unchanged,
// leaving currentDisplay null.
const DisplayBackend kFailing = {
    .name = "failing",
    .init =
        [](const DisplayOptions&, std::string* error) {
            *error = "no screen";
            return false;
        },
};

// Starts, but opens no window: the display must fall back to headless.
const DisplayBackend kWindowless = {
    .name = "windowless",
    .init = [](const DisplayOptions&, std::string*) { return true; },
    .shutdown = [] { fake.calls.push_back("shutdown"); },
    .attachWindow =
        [](Window*, int, int, const std::string& title, std::string* error) {
            fake.calls.push_back("attach " + title);
            *error = "no room";
            return false;
        },
    .showWindow = [](Window*, bool) { fake.calls.push_back("show"); },
};

// A copy of kWindowless registered under the name "headless", so it takes the real headless
// backend's place; the last test then expects currentDisplay to be this object.
const DisplayBackend kBrokenHeadless = [] {
    DisplayBackend backend = kWindowless;
    backend.name = "headless";
    return backend;
}();

std::vector<Message> received;

// The window procedure of class "Panel"; create, destroy and paint are skipped, so received holds
// only input and user messages.
intptr_t inputProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != msgCreate && msg != msgDestroy && msg != msgPaint) {
        received.push_back(Message{window, msg, wParam, lParam});
    }
    return 0;
}

class Display : public ::testing::Test {
  protected:
    // Shuts down any display left by an earlier test before fake is reset, so a shutdown logged
    // then is cleared with it.
    void SetUp() override {
        testsupport::freshState();
        shutdownDisplay();
        fake = Fake{};
        received.clear();
        ASSERT_TRUE(registerWindowClass("Panel", inputProc));
        registerDisplayBackend(&kFake);
        registerDisplayBackend(&kFailing);
        registerDisplayBackend(&kWindowless);
    }
    void TearDown() override {
        shutdownDisplay();
        registerDisplayBackend(headlessDisplayBackend()); // a test may stand in for it
        testsupport::freshState();
    }

    // Every window is 800x480 at the origin, so the valid x range is 0 to 799; bordered is the
    // default, and popups are passed explicitly.
    static Window* make(const std::string& title, WindowStyle style = WindowStyle::bordered) {
        return createWindow("Panel", title, style, 0, 0, 800, 480);
    }
    // Dispatches each queued message into inputProc until the queue is empty, so received reflects
    // all input injected so far.
    static void drain() {
        Message message;
        while (peekMessage(message)) dispatchMessage(message);
    }
};

// An unknown name must keep the current display and report both the bad name and a valid one; a
// backend whose init fails leaves no display at all.
TEST_F(Display, SelectedByNameWithClearErrors) {
    std::string error;
    ASSERT_TRUE(selectDisplay("headless", {}, &error));
    EXPECT_STREQ(currentDisplay()->name, "headless");

    EXPECT_FALSE(selectDisplay("nonesuch", {}, &error));
    EXPECT_NE(error.find("nonesuch"), std::string::npos) << error;
    EXPECT_NE(error.find("headless"), std::string::npos) << error;
    EXPECT_STREQ(currentDisplay()->name, "headless") << "a bad name keeps the display";

    EXPECT_FALSE(selectDisplay("failing", {}, &error));
    EXPECT_EQ(error, "no screen");
    EXPECT_EQ(currentDisplay(), nullptr);
}

TEST_F(Display, TestInputGoesToTheNewestBorderedWindow) {
    testsupport::useManualClock(true);
    Window* older = make("older");
    Window* newer = make("newer");
    make("DiskRead", WindowStyle::popup);

    penDown(10, 20);
    keyHit(keyF12, keyModControl);
    // An x of -1 lies left of the window, whereas 799 at the next line is its last column and is
    // delivered.
    penDown(-1, 5); // off any window pixel: dropped
    // A tap gives a pen down and a pen up with a 270 ms hold; together with the pen down and the
    // key, that makes 4 messages, all to the newest bordered window and none to the popup.
    tapAt(799, 0, 270);
    EXPECT_EQ(nowMs(), 270u) << "the hold passes on the manual clock";
    drain();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].window, newer);
    EXPECT_EQ(received[0].msg, msgPenDown);
    EXPECT_EQ(received[0].lParam, packPoint(10, 20));
    EXPECT_EQ(received[1].msg, msgKey);
    EXPECT_EQ(received[1].wParam, keyF12);
    EXPECT_EQ(received[1].lParam, keyModControl);
    EXPECT_EQ(received[2].msg, msgPenDown);
    EXPECT_EQ(received[3].msg, msgPenUp);
    EXPECT_EQ(received[3].lParam, packPoint(799, 0));

    // Once the newest bordered window is gone, input falls back to the older one.
    destroyWindow(newer);
    received.clear();
    penUp(1, 2);
    drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].window, older);
}

// The test input API's touches reach the options' observer as a person's would (a recorder).
TEST_F(Display, InjectedTouchesReachTheObserver) {
    static std::vector<std::string> observed;
    observed.clear();
    DisplayOptions options;
    options.touchObserved = [](Touch touch, int x, int y) {
        observed.push_back((touch == Touch::down ? "down " : "up ") + std::to_string(x) + "," +
                           std::to_string(y));
    };
    ASSERT_TRUE(selectDisplay("headless", options, nullptr));
    make("panel");
    testsupport::useManualClock(true);
    penDown(10, 20);
    tapAt(799, 0, 5);
    penUp(3, 4);
    drain();
    // Four messages reach the window, and the observer sees the same four touches in the same
    // order.
    EXPECT_EQ(received.size(), 4u);
    const std::vector<std::string> expected = {"down 10,20", "down 799,0", "up 799,0", "up 3,4"};
    EXPECT_EQ(observed, expected);
}

TEST_F(Display, BackendFollowsBorderedWindows) {
    Window* main = make("main");
    showWindow(main, true);
    make("DiskRead", WindowStyle::popup);
    // Only "main" is attached, so the popup never reaches the backend; it is shown at once because
    // it was made visible beforehand.
    ASSERT_TRUE(selectDisplay("fake", {}, nullptr));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"attach main 800x480", "show main"}))
        << "windows made before the display are attached when it starts";

    fake.calls.clear();
    setForegroundWindow(main);
    presentWindow(main);
    int width = 0, height = 0;
    EXPECT_EQ(fake.presented, windowPixels(main, &width, &height));
    // A uint32_t pixel takes 4 bytes, so an 800-pixel row gives a stride of 3200.
    EXPECT_EQ(fake.presentedStride, width * 4);
    showWindow(main, false);
    // The call still logs "raise main", as the expected list shows, even though it returns false.
    EXPECT_FALSE(setForegroundWindow(main)) << "a hidden window does not come to the front";
    Window* second = createWindow("Panel", "second", WindowStyle::bordered, 0, 0, 340, 120);
    destroyWindow(main);
    // The backend hears of the hidden one too: a desktop may restore it from minimised.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"raise main", "present main", "hide main", "raise main",
                                        "attach second 340x120", "detach main"}));

    fake.calls.clear();
    shutdownDisplay();
    // Shutdown detaches each remaining window before the backend's shutdown, and a present
    // afterwards reaches no backend.
    presentWindow(second);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"detach second", "shutdown"}));
}

TEST_F(Display, ForegroundAndForeignWindowsThroughTheBackend) {
    Window* main = make("main");
    ASSERT_TRUE(selectDisplay("fake", {}, nullptr));

    fake.focused = main;
    // Backend focus alone is not enough: the window must also be shown.
    EXPECT_EQ(foregroundWindow(), nullptr) << "a hidden window is never in front";
    showWindow(main, true);
    EXPECT_EQ(foregroundWindow(), main);

    Window* nav = findWindow("", "Atlan");
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(findWindow("", "Atlan"), nav) << "one record per native window";
    EXPECT_EQ(windowTitle(nav), "Atlan");
    // The foreign record takes no messages: send yields 0 and post fails.
    EXPECT_EQ(sendMessage(nav, msgUser), 0);
    EXPECT_FALSE(postMessage(nav, msgUser));
    EXPECT_EQ(findWindow("", "Elsewhere"), nullptr);
    EXPECT_EQ(findWindow("Panel", "Atlan"), nullptr) << "a class name asks for our windows only";

    fake.foreignActive = true;
    // Our own focused window wins over an active foreign one; the foreign window comes to the
    // front only when none of ours has focus.
    EXPECT_EQ(foregroundWindow(), main) << "ours has focus";
    fake.focused = nullptr;
    EXPECT_EQ(foregroundWindow(), nav);
    fake.foreignActive = false;
    EXPECT_EQ(foregroundWindow(), nullptr);
}

TEST_F(Display, MessageBoxesGoThroughTheDisplayOrToStderr) {
    testing::internal::CaptureStderr();
    showMessageBox(nullptr, "Error in Load Bitmap 1 !", "Error");
    ASSERT_TRUE(selectDisplay("headless", {}, nullptr));
    showMessageBox(nullptr, "Error in Load Bitmap !", "Error");
    // With no display or with headless, each box is one stderr line, "caption: text".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Error in Load Bitmap 1 !\nError: Error in Load Bitmap !\n");

    ASSERT_TRUE(selectDisplay("fake", {}, nullptr));
    showMessageBox(nullptr, "text", "caption");
    EXPECT_EQ(fake.calls.back(), "caption|text");
}

// Runs in both orders; each time, one stderr line names the attach error and the fallbackNote, and
// the windowless backend sees only one attach and then its shutdown.
TEST_F(Display, AWindowThatCannotOpenFallsBackToHeadlessWithOneLine) {
    DisplayOptions options;
    options.fallbackNote = "note";
    for (bool windowsFirst : {false, true}) {
        SCOPED_TRACE(windowsFirst ? "windows made before the display" : "windows made after");
        fake.calls.clear();
        received.clear();
        Window* main = windowsFirst ? make("main") : nullptr;
        Window* second = windowsFirst ? make("second") : nullptr;
        if (second) showWindow(second, true); // the failed display must not be asked to show it
        testing::internal::CaptureStderr();
        ASSERT_TRUE(selectDisplay("windowless", options, nullptr));
        if (!windowsFirst) {
            main = make("main");
            second = make("second"); // headless holds it: no second line
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "frontpanel: cannot open the window (no room); running headless, note\n");
        ASSERT_NE(main, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(currentDisplay()->name, "headless");
        // After the first failed attach the backend is shut down, so "second" never reaches it and
        // no "show" is logged.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"attach main", "shutdown"}));

        destroyWindow(second);
        penDown(1, 2);
        drain();
        // A single message after destroying "second" shows that main now receives input under
        // headless.
        ASSERT_EQ(received.size(), 1u) << "the window is attached to headless";
        EXPECT_EQ(received[0].window, main);
        destroyWindow(main);
    }
}

// When the backend named headless fails to attach, the line omits "running headless" and the same
// display stays selected.
TEST_F(Display, HeadlessThatCannotOpenAWindowDoesNotFallBackToItself) {
    registerDisplayBackend(&kBrokenHeadless);
    ASSERT_TRUE(selectDisplay("headless", {}, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_NE(make("main"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "frontpanel: cannot open the window (no room)\n");
    EXPECT_EQ(currentDisplay(), &kBrokenHeadless);
}

} // namespace
