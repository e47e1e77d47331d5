/*
 * These tests cover the clock line at the bottom of the panel. formatClockLine turns a LocalTime
 * into the head unit's 12-hour text. drawClockLineText, fed by readClockLine, paints that text
 * white only on the first draw of a new minute and grey on later draws. While the link's state
 * matters, the line shows a message about the link instead of the time. The drawing tests pin the
 * clock with fixLocalTime and unpin it in TearDown.
 */
#include "panel/clock_line.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "core/state.h"
#include "platform/clock.h"
#include "tests/panel/drawing_fixture.h"

namespace {

// Builds a local time with the year fixed, since the line never shows a year.
platform::LocalTime at(uint16_t month, uint16_t day, uint16_t dayOfWeek, uint16_t hour,
                       uint16_t minute) {
    platform::LocalTime time;
    time.year = 2026;
    time.month = month;
    time.day = day;
    time.dayOfWeek = dayOfWeek;
    time.hour = hour;
    time.minute = minute;
    return time;
}

TEST(ClockLineText, FormatsEveryHourAndDayAsTheHeadUnitDoes) {
    struct Case {
        platform::LocalTime time;
        const char* text;
    };
    // Hour 0 becomes am12 and hour 12 becomes pm12; a one-digit hour is padded with a space while
    // the day is not; dayOfWeek 0 is Sunday; month 0 prints as "---".
    const Case cases[] = {
        {at(3, 7, 6, 0, 0), "  Mar.7 Sat am12:00  "},
        {at(3, 7, 6, 0, 5), "  Mar.7 Sat am12:05  "},
        {at(3, 7, 6, 0, 59), "  Mar.7 Sat am12:59  "},
        {at(3, 7, 6, 1, 0), "  Mar.7 Sat am 1:00  "},
        {at(3, 7, 6, 9, 5), "  Mar.7 Sat am 9:05  "},
        {at(3, 7, 6, 11, 59), "  Mar.7 Sat am11:59  "},
        {at(3, 7, 6, 12, 0), "  Mar.7 Sat pm12:00  "},
        {at(3, 7, 6, 12, 30), "  Mar.7 Sat pm12:30  "},
        {at(3, 7, 6, 13, 0), "  Mar.7 Sat pm 1:00  "},
        {at(3, 7, 6, 21, 40), "  Mar.7 Sat pm 9:40  "},
        {at(3, 7, 6, 23, 59), "  Mar.7 Sat pm11:59  "},
        {at(3, 1, 0, 8, 0), "  Mar.1 Sun am 8:00  "},
        {at(3, 31, 2, 8, 0), "  Mar.31 Tue am 8:00  "},
        {at(1, 15, 1, 8, 0), "  Jan.15 Mon am 8:00  "},
        {at(12, 24, 4, 8, 0), "  Dec.24 Thu am 8:00  "},
        {at(0, 0, 0, 0, 0), "  ---.0 Sun am12:00  "}, // the clock before its first reading
    };
    for (const Case& t : cases) {
        char text[100];
        formatClockLine(t.time, text, sizeof text);
        EXPECT_EQ(std::string(text), t.text);
    }
}

class ClockLineTest : public drawingtest::DrawingTest {
  protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // The drawing tests need the back buffer, which buildSurfaces creates.
        ASSERT_EQ(buildSurfaces(window), 1);
    }
    void TearDown() override {
        // Returns to the real clock so that later tests do not run at a pinned time.
        platform::fixLocalTime(nullptr);
        DrawingTest::TearDown();
    }

    // Draws at the given minute on a coloured back buffer; returns the brightest channel inside
    // the clock rectangle, after checking that nothing outside it changed.
    int drawAt(uint16_t minute) {
        const platform::LocalTime time = at(3, 7, 6, 9, minute);
        platform::fixLocalTime(&time);
        platform::Surface* backBuffer = appState.surfaces.backBuffer;
        // A known non-black ground shows any pixel the draw touched, outside the clock's area as
        // well as inside it.
        platform::fillRect(backBuffer, 0, 0, 800, 480, kGround);
        // As a repaint of the full panel view draws it.
        drawClockLineText(backBuffer, readClockLine());
        int brightest = 0, outside = 0, black = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 800; ++x) {
                const uint32_t rgb = platform::readPixel(backBuffer, x, y);
                // The clock area is x 240 to 557 and y 447 to 476; only pixels that changed from
                // the ground count toward the brightest channel.
                if (x >= 240 && x < 558 && y >= 447 && y < 477) {
                    black += rgb == 0;
                    if (rgb != kGround)
                        for (int shift : {0, 8, 16})
                            brightest = std::max(brightest, static_cast<int>(rgb >> shift & 255));
                } else {
                    outside += rgb != kGround;
                }
            }
        EXPECT_EQ(outside, 0);
        EXPECT_GT(black, 0) << "the cells behind the text are black";
        return brightest;
    }

    static constexpr uint32_t kGround = 0x203040;
};

TEST_F(ClockLineTest, WhiteOnlyOnTheFirstLineOfAMinute) {
    // The first call at minute 5 is white; a second call within the same minute is grey but still
    // drawn; minute 6 turns white once, then grey again.
    EXPECT_GT(drawAt(5), 128) << "the very first call, minute 5: white";
    EXPECT_EQ(std::string(appState.clock.clockText), "  Mar.7 Sat am 9:05  ");
    const int grey = drawAt(5);
    EXPECT_GT(grey, 0) << "the line is drawn";
    EXPECT_LE(grey, 128) << "same minute: grey";
    EXPECT_GT(drawAt(6), 128);
    EXPECT_LE(drawAt(6), 128);
    EXPECT_EQ(appState.clock.clockPreviousMinute, 6);
}

TEST_F(ClockLineTest, SaysWhatBecameOfTheLinkWhileItMattersThenTheTimeAgain) {
    // A manual clock lets the time the recovery message stays on screen be stepped to the
    // millisecond; each step's advance happens before its draw.
    testsupport::useManualClock(true);
    std::atomic<LinkState>& state = appState.shared.linkState;
    struct Step {
        LinkState state;
        uint32_t recoveries;
        uint32_t advanceMs;
        const char* text;
    };
    const Step steps[] = {
        {LinkState::waiting, 0, 0, "  waiting for the MCU  "},
        {LinkState::connected, 0, 0, "  Mar.7 Sat am 9:05  "},
        {LinkState::lost, 0, 0, "  MCU link lost  "},
        {LinkState::connected, 1, 0, "  MCU link recovered  "},
        {LinkState::connected, 1, kLinkRecoveredShownMs - 1, "  MCU link recovered  "},
        {LinkState::connected, 1, 1, "  Mar.7 Sat am 9:05  "},
        {LinkState::connected, 2, 0, "  MCU link recovered  "}, // lost and back unseen
    };
    for (const Step& step : steps) {
        state.store(step.state);
        appState.shared.linkRecoveries.store(step.recoveries);
        testsupport::advanceClock(step.advanceMs);
        drawAt(5);
        EXPECT_EQ(std::string(appState.clock.clockText), step.text);
    }
    testsupport::useManualClock(false);
}

TEST_F(ClockLineTest, VeryFirstCallInMinuteZeroIsGrey) {
    // Unlike a first call at minute 5, a first call at minute 0 comes out grey.
    const int grey = drawAt(0);
    EXPECT_GT(grey, 0);
    EXPECT_LE(grey, 128);
}

} // namespace
