// Time for the logic: the loop's clock, local time and sleeping. The loop is handed one clock
// object, and every timer, sleep and time limit reads it: the wall clock, the manual clock the
// tests move by hand, or the simulated clock of --time virtual, behind the same calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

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

// A thread's one wake-up, which it sleeps on with the loop's lock released. Every notify moves
// its number, and a sleeper sleeps only while the number is the one it saw under the lock, so no
// notify is lost. A woken thread takes the lock back as any locker does: a condition variable
// takes it back marked contended, and the unlock after pays a system call that wakes nobody.
class Wakeup {
  public:
    void notify();
    // Releases `lock`, sleeps until notified or `timeoutMs` passed (negative: no limit), and
    // locks again. It may return early, as a condition variable may: the caller looks again.
    void wait(std::unique_lock<std::mutex>& lock, int timeoutMs = -1);

  private:
    std::atomic<uint32_t> number_{0};
    std::atomic<uint32_t> sleepers_{0};
};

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

    // The loop tells a clock that moves by itself when the threads of the run start and stop
    // waiting. A thread is known by its wake-up; every call comes under the loop's lock, and each
    // waiting thread sleeps on its wake-up with that lock.
    virtual void joins(Wakeup*) {}
    virtual void leaves(Wakeup*) {}
    // The thread waits until `due` (or until woken: kForever). True: the clock moved to the
    // thread's own due time, so it looks again instead of blocking.
    virtual bool waits(Wakeup*, uint64_t) { return false; }
    // Someone has news for the thread: it counts as running until it waits again.
    virtual void woken(Wakeup*) {}
    // Where local time stood at this clock's 0 when local time moves with the clock; null: it
    // does not.
    virtual const LocalTime* localStart() const { return nullptr; }
    static constexpr uint64_t kForever = UINT64_MAX;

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

// Simulated time: it stands still while any thread of the run works, and when every one of them
// waits it jumps to the earliest due time and wakes that thread alone; threads due at the same
// millisecond wake one after another in the order they joined, so a run repeats byte for byte.
class SimulatedClock final : public Clock {
  public:
    // Local time starts where it stands now (a fixed --clock, or the wall clock).
    SimulatedClock();
    uint64_t now() const override { return now_.load(); }
    int realWaitMs(uint64_t) const override { return -1; }
    bool pass(uint32_t) override { return false; }
    void joins(Wakeup* thread) override;
    void leaves(Wakeup* thread) override;
    bool waits(Wakeup* thread, uint64_t due) override;
    void woken(Wakeup* thread) override;
    const LocalTime* localStart() const override { return &localStart_; }

  private:
    struct Member {
        Wakeup* thread;
        bool waiting;
        uint64_t due;
    };
    // Moves to the earliest due time once all wait; returns the member it woke, or null.
    Member* moveLocked();

    std::mutex mutex_;
    std::vector<Member> members_; // in the order they joined: the order of ties
    std::atomic<uint64_t> now_{0};
    const LocalTime localStart_;
};

// The loop's clock (the wall clock until another is put in). Putting one in keeps every armed
// timer's remaining interval.
void useClock(Clock& clock);
Clock& currentClock();
uint64_t nowMs();
// Blocks the calling thread only; returns early when the thread is told to stop.
void sleepMs(uint32_t ms);

LocalTime localTime();
// The local time at a moment of the system's calendar clock (localTime is this at now). The zone
// is converted once a minute: the program never re-reads it (no tzset), and a process that does
// sees the new zone from the next minute on.
LocalTime localTimeAt(int64_t unixSeconds, uint32_t milliseconds);
// A fixed local time (--clock, tests), so pictures with the clock line repeat; null: the real
// local time again.
void fixLocalTime(const LocalTime* fixed);

} // namespace platform
