// The X11 lookups of other applications' windows, against the X server in DISPLAY (the Xvfb
// process test runs this with DISPLAY set).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/display_backend.h"

// Last: Xlib's macros (None, Window, Bool) would clash with the names above.
#include <X11/Xlib.h>

namespace {

// The lookups answer from what they found until the server tells of a change: asking again
// sends nothing, and a window that comes, is renamed, takes the focus or goes is seen at once.
// Either the lookups read the connection themselves, or (watched) a wait takes what arrives on it
// the way the SDL display's does.
class X11Lookups : public testing::TestWithParam<bool> {};

TEST_P(X11Lookups, AskTheServerOnlyAfterAChange) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset)";
    ASSERT_TRUE(platform::x11Open());
    const int watched = GetParam() ? platform::x11WatchLookups([](int) { return true; }) : -1;
    ASSERT_TRUE(!GetParam() || watched >= 0);
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            if (watched < 0) {
                platform::sleepMs(10);
                continue;
            }
            pollfd source{watched, POLLIN, 0};
            if (poll(&source, 1, 10) > 0) platform::x11TakeLookupEvents();
        }
        return done();
    };
    auto quiet = [](const std::function<void()>& ask) {
        const uint64_t before = platform::x11RequestsForTests();
        ask();
        return platform::x11RequestsForTests() == before;
    };
    const std::string title = "Atlan lookup " + std::to_string(getpid());
    EXPECT_EQ(platform::x11FindWindow(title), 0u);
    EXPECT_TRUE(quiet([&] { EXPECT_EQ(platform::x11FindWindow(title), 0u); }));

    const ::Window root = DefaultRootWindow(other);
    const ::Window nav = XCreateSimpleWindow(other, root, 0, 0, 50, 50, 0, 0, 0);
    const ::Window elsewhere = XCreateSimpleWindow(other, root, 60, 0, 50, 50, 0, 0, 0);
    XStoreName(other, nav, title.c_str());
    XMapWindow(other, nav);
    XMapWindow(other, elsewhere);
    XSync(other, False);
    EXPECT_TRUE(until([&] { return platform::x11FindWindow(title) == nav; }))
        << "a new window is found";
    EXPECT_TRUE(quiet([&] { EXPECT_EQ(platform::x11FindWindow(title), nav); }));

    XSetInputFocus(other, nav, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(until([&] { return platform::x11IsActive(nav); })) << "the focus is seen";
    EXPECT_TRUE(quiet([&] { EXPECT_TRUE(platform::x11IsActive(nav)); }));
    XSetInputFocus(other, elsewhere, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(until([&] { return !platform::x11IsActive(nav); })) << "the focus leaving is seen";

    XStoreName(other, nav, "renamed");
    XSync(other, False);
    EXPECT_TRUE(until([&] { return platform::x11FindWindow(title) == 0; })) << "a rename is seen";
    XStoreName(other, nav, title.c_str());
    XSync(other, False);
    EXPECT_TRUE(until([&] { return platform::x11FindWindow(title) == nav; })) << "and back";
    XDestroyWindow(other, nav);
    XSync(other, False);
    EXPECT_TRUE(until([&] { return platform::x11FindWindow(title) == 0; }))
        << "a window gone is seen";
    XCloseDisplay(other);
    platform::x11Close();
}

INSTANTIATE_TEST_SUITE_P(, X11Lookups, testing::Values(false, true), [](const auto& info) {
    return info.param ? "watched" : "readingThemselves";
});

} // namespace
