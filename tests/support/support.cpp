#include "tests/support/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/state.h"
#include "panel/artwork.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"

namespace testsupport {

namespace {

// A device left open would make every later open of its name fail, far from the cause; the
// failure names the test that reset last, which opened it or ran before the one that did.
void forgetLeakedDevices() {
    static std::string lastReset = "(none)";
    std::string names;
    for (const std::string& name : platform::forgetHeldDevicesForTests())
        names += (names.empty() ? "" : ", ") + name;
    if (!names.empty())
        ADD_FAILURE() << "devices left open since the reset in " << lastReset << ": " << names;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test) lastReset = std::string(test->test_suite_name()) + "." + test->name();
}

// What a test built or loaded stays in the record until the reset would lose it: a whole test
// program must not leak it. The calling thread stands in as the UI thread to free it.
void releaseDrawing() {
    recordUiThread();
    releaseSurfaces();
    releaseArtwork();
}

} // namespace

void useManualClock(bool manual) {
    // Each switch to it starts a clock of its own at 0; the ones before stay, as a thread may
    // still be reading one.
    static std::deque<platform::ManualClock> clocks;
    static bool active = false;
    if (manual == active) return;
    active = manual;
    if (manual) clocks.emplace_back();
    platform::useClock(manual ? static_cast<platform::Clock&>(clocks.back())
                              : platform::wallClock());
}

void advanceClock(uint32_t ms) {
    if (auto* manual = dynamic_cast<platform::ManualClock*>(&platform::currentClock()))
        manual->advance(ms);
    else
        ADD_FAILURE() << "advanceClock without the manual clock";
}

platform::BitmapRecord bitmapRecord(platform::Bitmap* bitmap) {
    platform::BitmapRecord record;
    platform::getBitmapRecord(bitmap, &record);
    return record;
}

void freshState() {
    releaseDrawing();
    resetAppStateForTests();
    useManualClock(false);
    platform::fixLocalTime(nullptr);
    platform::clearDeviceMap();
    forgetLeakedDevices();
    removeMemoryDevices();
    platform::registerDeviceBackend(memoryDeviceBackend());
    platform::unregisterWindowClassesForTests();
}

std::string makeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base ? base : "/tmp";
    std::string pattern = (root / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return pattern;
}

int connectRaw(const std::string& path, bool waitForRoom) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitForRoom ? 0 : SOCK_NONBLOCK), 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool closedBy(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd hangUp{fd, 0, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return ::poll(&hangUp, 1, int(std::max<int64_t>(left.count(), 0))) == 1;
}

bool floodUntilStuck(int fd) {
    std::string flood;
    for (int i = 0; i < 16384; i++) flood += "x\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) continue;
        if (errno != EAGAIN) return false;
        // No room for long: the server has stopped reading.
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 300) == 0) return true;
    }
    return false;
}

} // namespace testsupport
