#include "tests/support/support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/messages.h"

namespace testsupport {

void freshState() {
    resetAppStateForTests();
    platform::useManualClock(false);
    platform::setLocalTimeForTests(nullptr);
    platform::clearDeviceMap();
    platform::removeMemoryDevices();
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
