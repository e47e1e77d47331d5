#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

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
        return due > now ? static_cast<int>(std::min<uint64_t>(due - now, INT32_MAX)) : 0;
    }
    bool pass(uint32_t) override { return false; }
};

struct FixedTime {
    std::mutex mutex;
    bool fixed = false;
    LocalTime time;
};

struct Clocks {
    WallClock wall;
    FixedTime local;
};

Clocks gClocks;

} // namespace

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

LocalTime localTime() {
    {
        std::lock_guard lock(gClocks.local.mutex);
        if (gClocks.local.fixed) return gClocks.local.time;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime result;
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

void fixLocalTime(const LocalTime* fixed) {
    std::lock_guard lock(gClocks.local.mutex);
    gClocks.local.fixed = fixed != nullptr;
    if (fixed) gClocks.local.time = *fixed;
}

} // namespace platform
