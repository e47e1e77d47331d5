// The panel and the link together on the test thread over the manual clock, with the status timer
// running. Whenever the link touches the device, the UI first catches up on what has fallen due
// (its timers and the test's touches), as the UI thread would meanwhile.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "app/startup.h"
#include "core/message_ids.h"
#include "core/state.h"
#include "link/worker.h"
#include "panel/main_window.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Written {
    uint64_t atMs;
    Bytes packet;
    friend bool operator==(const Written&, const Written&) = default;
};

struct Action {
    uint64_t atMs;
    std::function<void()> run;
};

std::vector<Action> actions; // in time order
std::vector<Written> written;
uint64_t appearsAtMs = 0;

void uiCatchUp() {
    while (!actions.empty() && actions.front().atMs <= platform::nowMs()) {
        std::function<void()> run = std::move(actions.front().run);
        actions.erase(actions.begin());
        run();
    }
    platform::Message message;
    while (platform::peekMessage(message)) platform::dispatchMessage(message);
}

const platform::DeviceBackend* memory() {
    return testsupport::memoryDeviceBackend();
}

// The memory mailbox behind "late:NAME", absent until appearsAtMs; notes each packet it takes.
const platform::DeviceBackend kLateBackend = {
    "late",
    [](const std::string& target) { return target.rfind("late:", 0) == 0; },
    [](const std::string& target, std::string* error) -> void* {
        uiCatchUp();
        if (platform::nowMs() < appearsAtMs) {
            *error = "absent";
            return nullptr;
        }
        return memory()->open("mem:" + target.substr(5), error);
    },
    [](void* ctx, platform::DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
       uint32_t* done) {
        uiCatchUp();
        bool ok = memory()->transfer(ctx, op, offset, buffer, count, done);
        if (ok && op == platform::DeviceOp::write)
            written.push_back({platform::nowMs(), Bytes(buffer, buffer + sizeof(PanelPacket))});
        return ok;
    },
    [](void* ctx) { memory()->close(ctx); },
};

Bytes status(uint8_t code) {
    return {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 3, code, 0x30};
}
const Bytes kSeekUp = {0xA5, 0xE3, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
const Bytes kRelease = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class LinkTimeline : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        platform::useManualClock(true);
        platform::registerDeviceBackend(&kLateBackend);
        actions.clear();
        written.clear();
        appearsAtMs = 0;
        box = testsupport::createMemoryDevice("box1", 640);
        std::memcpy(box->bytes.data() + kSignatureSector * kSectorBytes, kSignatureV1,
                    kSignatureLength);
        platform::mapDevice("DSK1:", "late:box1");

        ASSERT_TRUE(registerMainClass(kMainClassName));
        ASSERT_TRUE(platform::registerWindowClass("DiskRead", linkWindowProc));
        mainWindow = platform::createWindow(kMainClassName, kMainTitle,
                                            platform::WindowStyle::bordered, 0, 0, 800, 480);
        ASSERT_NE(mainWindow, nullptr);
        appState.windows.mainWindow = mainWindow;
        appState.view.fullPanelView = true;
        appState.link.output = {mainWindow, WM_PANEL_REPAINT, WM_PANEL_EVENT};
    }
    void TearDown() override {
        if (appState.link.linkWindow) platform::destroyWindow(appState.link.linkWindow);
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
        platform::useManualClock(false);
    }

    // Kept in time order; actions at the same time run in the order they were added.
    void at(uint64_t ms, std::function<void()> run) {
        auto later = std::find_if(actions.begin(), actions.end(),
                                  [&](const Action& a) { return a.atMs > ms; });
        actions.insert(later, {ms, std::move(run)});
    }
    void runUntil(uint64_t ms) {
        while (platform::nowMs() < ms) {
            uiCatchUp();
            platform::advanceClock(1);
        }
        uiCatchUp();
    }
    void pen(uint32_t msg, uint16_t x, uint16_t y) {
        platform::sendMessage(mainWindow, msg, 0, platform::packPoint(x, y));
    }
    void setFaults(bool vanished, int failWrites) {
        std::lock_guard lock(box->mutex);
        box->vanished = vanished;
        box->failWrites = failWrites;
    }

    std::shared_ptr<testsupport::MemoryDevice> box;
    platform::Window* mainWindow = nullptr;
};

// While discovery retries for two seconds, the status timer fills the queue (the third report
// meets it full). Those go first once the mailbox is found, then all four start-up packets with
// their pauses, then the first poll tick 100 ms after the last.
TEST_F(LinkTimeline, MailboxFoundLateStillGetsEveryStartupPacketInOrder) {
    appearsAtMs = 2000;
    ASSERT_NE(startLink(), nullptr);
    runUntil(4000);
    const std::vector<Written> expected = {
        {2200, status(0xBD)},
        {2300, status(0xBD)},
        {2400, {0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30}},
        {2500, {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x12, 0x30}},
        {2600, {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB9, 0x30}},
        {2900, {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xBD, 0x30}},
    };
    EXPECT_EQ(written, expected);
}

// SEEK up held for half a second (one repeat) while the link fails in different ways: the press
// gets through once the link is back, and the last key packet the MCU gets is the release.
TEST_F(LinkTimeline, HeldKeyReachesTheMcuWithItsReleaseWhateverTheLinkDoes) {
    enum class Fault { lostWithStatusQueued, lost, releaseRefused };
    for (Fault fault : {Fault::lostWithStatusQueued, Fault::lost, Fault::releaseRefused}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TearDown();
        SetUp();
        appState.view.settings.usbNavi = true;
        ASSERT_NE(startLink(), nullptr);
        at(1400, [&] {
            platform::showWindow(mainWindow, true);
            platform::setForegroundWindow(mainWindow);
        });
        if (fault != Fault::releaseRefused) {
            at(1500, [&] { setFaults(true, 0); });
            at(5000, [&] { setFaults(false, 0); });
        }
        // USB AUDIO chosen: three status reports follow, queued while the link is lost.
        if (fault == Fault::lostWithStatusQueued) {
            at(1600, [&] { pen(platform::msgPenDown, 300, 25); });
            at(1650, [&] { pen(platform::msgPenUp, 300, 25); });
        }
        at(2500, [&] { pen(platform::msgPenDown, 275, 390); });
        at(3000, [&] {
            if (fault == Fault::releaseRefused) setFaults(false, 1);
            pen(platform::msgPenUp, 275, 390);
        });
        runUntil(9000);

        size_t presses = 0;
        Bytes lastKey;
        for (const Written& w : written) {
            if (w.atMs < 1500) continue;
            if (w.packet == kSeekUp) presses++;
            if (w.packet == kSeekUp || w.packet == kRelease) lastKey = w.packet;
        }
        EXPECT_GE(presses, 1u);
        EXPECT_EQ(lastKey, kRelease);
        EXPECT_EQ(appState.link.linkOpen, 1u);
    }
}

} // namespace
