// The control words a panel on simulated time sends the plugin (time, reset), and the clock the
// plugin's radio reads.
#include "sim/control.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

TEST(ControlWords, TimeAndResetAnswerOkOrSayWhatTheyWant) {
    testsupport::freshState();
    sim::resetSimulators();
    sim::Simulator* simulator = sim::simulatorFor("sim");
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"time 0", "ok"},
        {"time 1500", "ok"},
        {"time 999999999999999", "ok"},
        {"time", "error time wants milliseconds, like 1500"},
        {"time ", "error time wants milliseconds, like 1500"},
        {"time -5", "error time wants milliseconds, like 1500"},
        {"time 15x", "error time wants milliseconds, like 1500"},
        {"time 1 2", "error time wants milliseconds, like 1500"},
        {"time 1000000000000000", "error time wants milliseconds, like 1500"},
        {"reset", "ok"},
        {"reset now", "error reset takes nothing"},
        {"Reset", "error unknown request 'Reset'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::answerControl(simulator, c.line), c.answer) << c.line;
    sim::servedClock().restart();
    sim::resetSimulators();
}

// The radio's clock in the plugin: the panel's time as told, never back, and its own again after
// a reset.
TEST(ServedClock, TakesThePanelsTimeCarriesOnForANewPanelAndIsItsOwnAfterAReset) {
    sim::ServedClock clock;
    clock.restart();
    clock.tell(250);
    EXPECT_EQ(clock.now(), 250u) << "a clock that has given nothing takes the time as told";
    clock.tell(900);
    EXPECT_EQ(clock.now(), 900u);
    clock.tell(900);
    EXPECT_EQ(clock.now(), 900u);
    // A second panel starts over at 0: the radio's time moves on from where the first left it.
    clock.tell(0);
    EXPECT_EQ(clock.now(), 900u);
    clock.tell(60);
    EXPECT_EQ(clock.now(), 960u);

    clock.restart();
    const uint64_t own = clock.now();
    EXPECT_LT(own, 960u) << "a reset starts the clock's own time from 0";
    EXPECT_GE(clock.now(), own);
    // Told a time before one it has given, it goes on from there.
    clock.tell(0);
    EXPECT_GE(clock.now(), own);
    const uint64_t told = clock.now();
    clock.tell(100);
    EXPECT_EQ(clock.now(), told + 100);
}

} // namespace
