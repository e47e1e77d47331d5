// The ending with a key still held: the real link thread on the manual clock, the test thread as
// the UI thread. The link stands in the read of a poll tick until something is queued, as when
// the ending comes mid-tick, so what reaches the device depends on no thread's timing.
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "core/state.h"
#include "core/wire.h"
#include "link/worker.h"
#include "panel/main_window.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

std::atomic<bool> gateArmed{false}, gateHeld{false};

const platform::DeviceBackend* memory() {
    return testsupport::memoryDeviceBackend();
}

// The memory mailbox behind "gate:NAME"; once armed, its next mailbox read waits for a packet.
const platform::DeviceBackend kGateBackend = {
    "gate",
    [](const std::string& target) { return target.rfind("gate:", 0) == 0; },
    [](const std::string& target, std::string* error) -> void* {
        return memory()->open("mem:" + target.substr(5), error);
    },
    [](void* ctx, platform::DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
       uint32_t* done) {
        if (op == platform::DeviceOp::read && offset == uint64_t{kMailboxSector} * kSectorBytes &&
            gateArmed.exchange(false)) {
            gateHeld = true;
            testsupport::waitUntil([] { return appState.shared.txQueue.count() > 0; });
        }
        return memory()->transfer(ctx, op, offset, buffer, count, done);
    },
    [](void* ctx) { memory()->close(ctx); },
    [](void* ctx, uint64_t* bytes) { return memory()->size(ctx, bytes); },
};

// Moves the manual clock on in small steps, leaving the link thread time for each, until done.
template <class Done>
bool advanceUntil(Done done) {
    for (int step = 0; step < 20000 && !done(); ++step) {
        testsupport::advanceClock(5);
        std::this_thread::sleep_for(500us);
    }
    return done();
}

void pen(platform::Window* window, uint32_t msg, uint16_t x, uint16_t y) {
    platform::sendMessage(window, msg, 0, platform::packPoint(x, y));
}

// SEEK up held down, then the exit corner: the MCU gets the press and then its release.
TEST(Ending, KeyStillHeldIsReleasedAtTheMcu) {
    testsupport::freshState();
    gateArmed = gateHeld = false;
    testsupport::useManualClock(true);
    platform::registerDeviceBackend(&kGateBackend);
    platform::setStorageCardFolder(testsupport::makeTempDir("card"));
    auto box = testsupport::createMemoryDevice("held", 640);
    std::memcpy(box->bytes.data() + kSignatureSector * kSectorBytes, kSignatureV1,
                kSignatureLength);
    platform::mapDevice("DSK1:", "gate:held");
    auto written = [&] {
        std::lock_guard lock(box->mutex);
        return box->writes;
    };

    recordUiThread();
    ASSERT_TRUE(registerMainClass(kMainClassName));
    platform::Window* window = platform::createWindow(
        kMainClassName, kMainTitle, platform::WindowStyle::bordered, 0, 0, 800, 480);
    ASSERT_NE(window, nullptr);
    // Only the pen queues packets here: the status and save ticks stay out.
    platform::killTimer(window, STATUS_TIMER_ID);
    platform::killTimer(window, SAVE_TIMER_ID);
    appState.windows.mainWindow = window;
    appState.view.fullPanelView = true;
    appState.ending.request = requestEnding;
    appState.ending.window.store(window);
    // Nobody to notify: a send of the link would wait on this thread.
    ASSERT_TRUE(startLinkThread({}));
    ASSERT_TRUE(advanceUntil([&] { return written().size() >= 4; })) << "the start-up packets";

    pen(window, platform::msgPenDown, 275, 390);
    ASSERT_TRUE(advanceUntil(
        [&] { return written().size() >= 5 && appState.shared.txQueue.count() == 0; }));
    gateArmed = true;
    ASSERT_TRUE(advanceUntil([&] { return gateHeld.load(); }));
    pen(window, platform::msgPenDown, 780, 5);
    EXPECT_EQ(runMessageLoop(), 0);
    endPanel();

    const Bytes seekUp = {0xA5, 0xE3, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
    const Bytes release = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Bytes> keys;
    for (const Bytes& sector : written()) keys.emplace_back(sector.begin(), sector.begin() + 12);
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys[4], seekUp);
    EXPECT_EQ(keys[5], release);
    testsupport::useManualClock(false);
}

} // namespace
