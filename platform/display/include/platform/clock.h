// Time for the logic: monotonic milliseconds, local time and sleeping. Tests can switch the
// process to a manual clock so timer behaviour is checked without real waiting.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    uint16_t year = 0;
    uint16_t month = 0;     // 1 to 12
    uint16_t dayOfWeek = 0; // 0 = Sunday
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

uint64_t nowMs(); // monotonic
LocalTime localTime();
// Blocks the calling thread only; returns early when the thread is told to stop.
// On the manual clock it advances the clock instead of waiting.
void sleepMs(uint32_t ms);

// A fixed local time (--clock, tests), so pictures with the clock line repeat; null: the real
// local time again.
void fixLocalTime(const LocalTime* fixed);

// Tests: the manual clock starts at 0 and moves only through advanceClock (or sleepMs). Waiting
// threads see due timers after an advance.
void useManualClock(bool manual);
void advanceClock(uint32_t ms);

} // namespace platform
