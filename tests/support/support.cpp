#include "tests/support/support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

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

void freshState() {
    releaseDrawing();
    resetAppStateForTests();
    platform::useManualClock(false);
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

} // namespace testsupport
