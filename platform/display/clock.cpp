/*
 * Keeps the process's time: nowMs reads a steady clock, or, once the manual clock is on, a counter
 * that only advanceClock and sleepMs move. localTime hands back a fixed time when one is set,
 * otherwise the real local time. Switching clocks rebases the timers from the old now to the new
 * one.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/messages.h"
#include "platform/messages_internal.h"

namespace platform {

namespace {

std::atomic<bool> gManual{false};
std::atomic<uint64_t> gManualNow{0};

std::mutex gFixedMutex;
bool gHasFixed = false;
LocalTime gFixed;

uint64_t realNowMs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

bool manualClockActive() {
    return gManual.load();
}

uint64_t nowMs() {
    return gManual.load() ? gManualNow.load() : realNowMs();
}

LocalTime localTime() {
    {
        std::lock_guard lock(gFixedMutex);
        if (gHasFixed) return gFixed;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime result;
    // tm counts years from 1900 and months from 0.
    result.year = static_cast<uint16_t>(parts.tm_year + 1900);
    result.month = static_cast<uint16_t>(parts.tm_mon + 1);
    result.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    result.day = static_cast<uint16_t>(parts.tm_mday);
    result.hour = static_cast<uint16_t>(parts.tm_hour);
    result.minute = static_cast<uint16_t>(parts.tm_min);
    result.second = static_cast<uint16_t>(parts.tm_sec);
    result.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return result;
}

void sleepMs(uint32_t ms) {
    // A thread told to stop returns at once, so it never moves the manual clock either.
    if (stopRequested()) return;
    if (gManual.load()) {
        advanceClock(ms);
        return;
    }
    waitUnlessStopped(ms);
}

void useManualClock(bool manual) {
    if (gManual.load() == manual) return;
    uint64_t before = nowMs();
    // Measured first on the old clock: real 5000 ms switching to manual gives rebaseTimers(5000,
    // 0).
    gManualNow.store(0);
    gManual.store(manual);
    rebaseTimers(before, nowMs());
}

void advanceClock(uint32_t ms) {
    gManualNow.fetch_add(ms);
    // Waiting queues wake to see timers the advance made due.
    wakeAllQueues();
}

void fixLocalTime(const LocalTime* fixed) {
    std::lock_guard lock(gFixedMutex);
    gHasFixed = fixed != nullptr;
    if (fixed) gFixed = *fixed;
}

} // namespace platform
