// Time for the logic: the loop's clock, local time and sleeping. The loop is handed one clock
// object, and every timer, sleep and time limit reads it: the wall clock, or the manual clock the
// tests move by hand, behind the same calls.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual uint64_t now() const = 0;
    // How long, in real milliseconds, a thread may block waiting for `due` before it looks at the
    // time again; -1: until woken, for a clock that tells the loop when it moves.
    virtual int realWaitMs(uint64_t due) const = 0;
    // A thread sleeps for ms: true when the clock has passed the time itself, false when the
    // sleeper is to wait for it.
    virtual bool pass(uint32_t ms) = 0;

    // The loop listens here for moves that are not time passing.
    void listen(void (*moved)()) { moved_.store(moved); }

  protected:
    void tellMoved() const {
        if (auto moved = moved_.load()) moved();
    }

  private:
    std::atomic<void (*)()> moved_{nullptr};
};

// Steady time, as the system tells it.
Clock& wallClock();

// Starts at 0 and moves only through advance (or a sleep on it), waking the waiting threads, so
// the tests check timer behaviour without real waiting.
class ManualClock final : public Clock {
  public:
    uint64_t now() const override { return now_.load(); }
    int realWaitMs(uint64_t) const override { return -1; }
    bool pass(uint32_t ms) override;
    void advance(uint32_t ms);

  private:
    std::atomic<uint64_t> now_{0};
};

// The loop's clock (the wall clock until another is put in). Putting one in keeps every armed
// timer's remaining interval.
void useClock(Clock& clock);
Clock& currentClock();
uint64_t nowMs();
// Blocks the calling thread only; returns early when the thread is told to stop.
void sleepMs(uint32_t ms);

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

LocalTime localTime();
// A fixed local time (--clock, tests), so pictures with the clock line repeat; null: the real
// local time again.
void fixLocalTime(const LocalTime* fixed);

} // namespace platform
