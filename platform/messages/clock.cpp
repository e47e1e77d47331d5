/*
 * Implements the loop's clocks, the futex wake-up its threads sleep on, and local time. The wall
 * clock reads steady time, and the manual clock moves only when told to. The simulated clock
 * tracks its joined threads under its own mutex and moves only once all of them wait. Local time
 * is the simulated clock's start plus its milliseconds, else a fixed time, else the system
 * calendar through a one-minute cache.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

class WallClock final : public Clock {
  public:
    uint64_t now() const override {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    int realWaitMs(uint64_t due) const override {
        uint64_t now = this->now();
        // A due time already past gives 0 (look now); a distant one is clamped to INT32_MAX so the
        // int cannot wrap.
        return due > now ? static_cast<int>(std::min<uint64_t>(due - now, INT32_MAX)) : 0;
    }
    // The wall clock never moves by itself, so a sleeper waits out the real time.
    bool pass(uint32_t) override { return false; }
};

struct FixedTime {
    std::mutex mutex;
    bool fixed = false;
    LocalTime time;
};

// The last minute converted: local time moves from UTC by whole minutes only, so one conversion
// serves every call within its minute, and a call outside it (the next minute, or the system
// clock set to another time) converts again.
struct ConvertedMinute {
    std::mutex mutex;
    int64_t start = 1; // Unix seconds at its second 0; start > end: none converted yet
    int64_t end = 0;
    tm parts{};
};

struct Clocks {
    WallClock wall;
    FixedTime local;
    ConvertedMinute minute;
};

Clocks gClocks;

} // namespace

void Wakeup::notify() {
    // The number moves before the sleepers are counted, so a waiter that saw the old number does
    // not sleep; the wake call is skipped when nobody sleeps.
    number_.fetch_add(1);
    if (sleepers_.load() > 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&number_), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

void Wakeup::wait(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    static_assert(sizeof number_ == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    // The number is read while the caller still holds the lock, and the sleeper is counted before
    // it is released: a notify after the unlock changes the number, so FUTEX_WAIT returns at once.
    const uint32_t seen = number_.load();
    sleepers_.fetch_add(1);
    lock.unlock();
    // For example, 1500 ms gives 1 s and 500000000 ns; a negative timeout passes no timespec, so
    // the wait has no limit.
    const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&number_), FUTEX_WAIT_PRIVATE, seen,
            timeoutMs < 0 ? nullptr : &timeout, nullptr, 0);
    sleepers_.fetch_sub(1);
    lock.lock();
}

Clock& wallClock() {
    return gClocks.wall;
}

bool ManualClock::pass(uint32_t ms) {
    advance(ms);
    return true;
}

void ManualClock::advance(uint32_t ms) {
    now_.fetch_add(ms);
    tellMoved();
}

SimulatedClock::SimulatedClock() : localStart_(localTime()) {}

void SimulatedClock::joins(Wakeup* thread) {
    std::lock_guard lock(mutex_);
    // A thread that joins twice stays one member and keeps its place in the tie order; a new one
    // starts out working, with no due time.
    for (const Member& member : members_)
        if (member.thread == thread) return;
    members_.push_back({thread, false, kForever});
}

void SimulatedClock::leaves(Wakeup* thread) {
    std::lock_guard lock(mutex_);
    std::erase_if(members_, [&](const Member& member) { return member.thread == thread; });
    // The leaver may have been the last one working: once the rest all wait, the clock moves and
    // wakes the thread it picked.
    if (Member* next = moveLocked()) next->thread->notify();
}

bool SimulatedClock::waits(Wakeup* thread, uint64_t due) {
    std::lock_guard lock(mutex_);
    auto self = std::find_if(members_.begin(), members_.end(),
                             [&](const Member& member) { return member.thread == thread; });
    if (self == members_.end()) return false; // not a thread of the run: it waits as it would
    self->waiting = true;
    self->due = due;
    Member* next = moveLocked();
    // The clock picked this very thread, so the caller looks again instead of sleeping.
    if (next == &*self) return true;
    if (next) next->thread->notify();
    return false;
}

void SimulatedClock::woken(Wakeup* thread) {
    std::lock_guard lock(mutex_);
    for (Member& member : members_)
        if (member.thread == thread) member.waiting = false;
}

SimulatedClock::Member* SimulatedClock::moveLocked() {
    Member* earliest = nullptr;
    for (Member& member : members_) {
        if (!member.waiting) return nullptr; // work in hand: time stands still
        if (!earliest || member.due < earliest->due) earliest = &member;
    }
    if (!earliest || earliest->due == kForever) return nullptr;
    // Time never goes back: a due time already passed leaves now as it is.
    if (earliest->due > now_.load()) now_.store(earliest->due);
    // The woken member counts as working, so time stands still until it waits again.
    earliest->waiting = false;
    return earliest;
}

namespace {

// Local time `ms` after `start`, by the calendar.
LocalTime localTimeOf(const tm& parts, uint64_t milliseconds) {
    LocalTime result;
    result.year = static_cast<uint16_t>(parts.tm_year + 1900);
    result.month = static_cast<uint16_t>(parts.tm_mon + 1);
    result.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    result.day = static_cast<uint16_t>(parts.tm_mday);
    result.hour = static_cast<uint16_t>(parts.tm_hour);
    result.minute = static_cast<uint16_t>(parts.tm_min);
    result.second = static_cast<uint16_t>(parts.tm_sec);
    result.milliseconds = static_cast<uint16_t>(milliseconds);
    return result;
}

LocalTime localTimeAfter(const LocalTime& start, uint64_t ms) {
    tm parts{};
    parts.tm_year = start.year - 1900;
    parts.tm_mon = start.month - 1;
    parts.tm_mday = start.day;
    parts.tm_hour = start.hour;
    parts.tm_min = start.minute;
    parts.tm_sec = start.second;
    const uint64_t total = start.milliseconds + ms;
    // timegm reads the parts as UTC, so no zone rule changes the sum: 23:59:59.900 plus 250 ms
    // gives a total of 1150, so one second more, 00:00:00 of the next day with 150 ms.
    const time_t seconds = timegm(&parts) + static_cast<time_t>(total / 1000);
    gmtime_r(&seconds, &parts);
    return localTimeOf(parts, total % 1000);
}

} // namespace

LocalTime localTime() {
    const Clock& clock = currentClock();
    if (const LocalTime* start = clock.localStart()) return localTimeAfter(*start, clock.now());
    {
        std::lock_guard lock(gClocks.local.mutex);
        if (gClocks.local.fixed) return gClocks.local.time;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return localTimeAt(now.tv_sec, static_cast<uint32_t>(now.tv_nsec / 1000000));
}

LocalTime localTimeAt(int64_t unixSeconds, uint32_t milliseconds) {
    ConvertedMinute& minute = gClocks.minute;
    std::lock_guard lock(minute.mutex);
    // Start 1 and end 0 make the first call convert; after that, seconds 1000 with tm_sec 40 give
    // the minute 960 to 1020, and a call at 1005 only sets tm_sec to 45.
    if (unixSeconds < minute.start || unixSeconds >= minute.end) {
        const time_t seconds = static_cast<time_t>(unixSeconds);
        localtime_r(&seconds, &minute.parts);
        minute.start = unixSeconds - minute.parts.tm_sec;
        minute.end = minute.start + 60;
    }
    tm parts = minute.parts;
    parts.tm_sec = static_cast<int>(unixSeconds - minute.start);
    return localTimeOf(parts, milliseconds);
}

void fixLocalTime(const LocalTime* fixed) {
    std::lock_guard lock(gClocks.local.mutex);
    gClocks.local.fixed = fixed != nullptr;
    if (fixed) gClocks.local.time = *fixed;
}

} // namespace platform
