/*
 * Builds and draws the bottom clock line. On each call, readClockLine reads the local time and the
 * link's state, and fills the cached clockText with either a link message or the formatted date
 * and time. A link message takes the place of the time, and a recovery shows for
 * kLinkRecoveredShownMs after linkRecoveries changes. White marks a new minute or a connected
 * link, grey a repeat within the minute, and amber link trouble. drawClockLineText blanks the
 * strip and draws the text centred in the style that prepareClockLineFace loads ahead of time.
 */
#include "panel/clock_line.h"

#include <cstdio>
#include <cstring>

#include "core/state.h"
#include "panel/layout.h"

namespace {

constexpr const char* kUnknownName = "---";
// Index 0 stands for an unknown month, so months 1 to 12 index their names directly.
constexpr const char* kMonthNames[13] = {kUnknownName, "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul",        "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The font of the line: a light "Arial", 26 pixels high and 10 wide, antialiased.
constexpr int kClockFontHeight = 26;
constexpr int kClockFontWidth = 10;
constexpr int kClockFontWeight = 200;

// Seconds are left out, so readings within one minute count as the same.
bool sameMinute(const platform::LocalTime& a, const platform::LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute;
}

} // namespace

void formatClockLine(const platform::LocalTime& time, char* out, size_t outSize) {
    // A clock that reports a month or weekday outside the tables gets the "---" name.
    const char* month = time.month < 13 ? kMonthNames[time.month] : kUnknownName;
    const char* weekday = time.dayOfWeek < 7 ? kWeekdayNames[time.dayOfWeek] : kUnknownName;
    // Hour 0 reads am12 and hour 12 pm12; the hour is right-aligned in two places.
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    std::snprintf(out, outSize, "  %s.%d %s %s%2d:%02d  ", month, time.day, weekday,
                  time.hour < 12 ? "am" : "pm", hour12, time.minute);
}

const char* linkStateText(uint64_t nowMs) {
    assertUiThread();
    AppState::Clock& clock = appState.clock;
    const uint32_t recoveries = appState.shared.linkRecoveries.load();
    // Any change in the count, whatever its size, restarts the "recovered" message's time from
    // now.
    if (recoveries != clock.seenLinkRecoveries) {
        clock.seenLinkRecoveries = recoveries;
        clock.linkRecoveredAtMs = nowMs;
    }
    switch (appState.shared.linkState.load()) {
    case LinkState::waiting:
        return "waiting for the MCU";
    case LinkState::lost:
        return "MCU link lost";
    case LinkState::connected:
        break;
    }
    // A count of zero means no recovery was ever seen, so a connected link shows the time.
    const bool recent = recoveries != 0 && nowMs - clock.linkRecoveredAtMs < kLinkRecoveredShownMs;
    return recent ? "MCU link recovered" : nullptr;
}

ClockLineText readClockLine() {
    assertUiThread();
    AppState::Clock& clock = appState.clock;
    const platform::LocalTime was = clock.clockNow;
    clock.clockPreviousMinute = clock.clockNow.minute;
    clock.clockNow = platform::localTime();
    const char* link = linkStateText(platform::nowMs());
    ClockLineText line;
    // White only on the first call after the minute changes; later calls in the same minute get
    // grey.
    line.rgb = clock.clockNow.minute != clock.clockPreviousMinute ? kClockWhite : kClockGrey;
    if (link) {
        // The status tick and the forced repaints find the words already there.
        if (clock.clockTextShowsTime || clock.clockTextLink != link)
            std::snprintf(clock.clockText, sizeof clock.clockText, "  %s  ", link);
        line.rgb = appState.shared.linkState.load() == LinkState::connected ? kClockWhite
                                                                            : kClockLinkAmber;
    } else if (!clock.clockTextShowsTime || !sameMinute(was, clock.clockNow)) {
        // Repaints within a minute find the words already there.
        formatClockLine(clock.clockNow, clock.clockText, sizeof clock.clockText);
    }
    // These two fields decide on the next call whether clockText must be written again.
    clock.clockTextShowsTime = !link;
    clock.clockTextLink = link;
    static_assert(sizeof line.text == sizeof clock.clockText);
    // The caller gets its own copy, so later rewrites of clockText leave a returned line
    // unchanged.
    std::memcpy(line.text, clock.clockText, sizeof line.text);
    return line;
}

namespace {

// Only the text colour varies between calls; the rest matches the face that prepareClockLineFace
// loads.
platform::TextStyle clockLineStyle(uint32_t rgb) {
    platform::TextStyle style;
    style.family = "Arial";
    style.height = kClockFontHeight;
    style.width = kClockFontWidth;
    style.weight = kClockFontWeight;
    style.backgroundRgb = 0x000000;
    style.textRgb = rgb;
    return style;
}

} // namespace

void prepareClockLineFace() {
    platform::prepareTextFace(clockLineStyle(kClockWhite));
}

void drawClockLineText(platform::Surface* target, const ClockLineText& line) {
    // A shorter line must not leave pieces of a longer one at its ends.
    platform::fillRect(target, kClockRect.x, kClockRect.y, kClockRect.w, kClockRect.h, 0x000000);
    const platform::TextStyle style = clockLineStyle(line.rgb);
    platform::drawTextCentred(target, kClockRect.x, kClockRect.y, kClockRect.x + kClockRect.w,
                              kClockRect.y + kClockRect.h, line.text, style);
}
