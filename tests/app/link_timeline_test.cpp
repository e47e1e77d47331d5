// The panel and the link together on the test thread over the manual clock, with the status timer
// running. Whenever the link touches the device, the UI first catches up on what has fallen due
// (its timers and the test's touches), as the UI thread would meanwhile.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "core/message_ids.h"
#include "core/state.h"
#include "link/packet.h"
#include "link/worker_internal.h"
#include "panel/main_window.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Written {
    uint64_t atMs;
    Bytes packet;
    friend bool operator==(const Written&, const Written&) = default;
    friend void PrintTo(const Written& w, std::ostream* os) {
        *os << w.atMs << " ms:" << std::hex;
        for (uint8_t b : w.packet) *os << ' ' << int(b);
        *os << std::dec;
    }
};

struct Action {
    uint64_t atMs;
    std::function<void()> run;
};

std::vector<Action> actions; // in time order
std::vector<Written> written;
std::vector<uint64_t> mailboxReads; // when the mailbox sector was read
uint64_t appearsAtMs = 0;
uint8_t nextEvent = 0; // handed to the next mailbox read, once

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
        if (ok && op == platform::DeviceOp::read && offset == kMailboxSector * kSectorBytes) {
            mailboxReads.push_back(platform::nowMs());
            buffer[kEventOffset] = std::exchange(nextEvent, 0);
        }
        return ok;
    },
    [](void* ctx) { memory()->close(ctx); },
    [](void* ctx, uint64_t* bytes) { return memory()->size(ctx, bytes); },
};

const Bytes kSeekUp = {0xA5, 0xE3, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
const Bytes kRelease = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kStartup[] = {
    {0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x12, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB9, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xBD, 0x30},
};

PanelPacket packetOf(const Bytes& bytes) {
    PanelPacket packet;
    std::memcpy(&packet, bytes.data(), sizeof packet);
    return packet;
}

// Stand-ins for what the panel queues, told apart by byte 8.
Bytes marked(uint8_t mark, uint8_t tag = 0) {
    return {0xA5, 0xE3, tag, 0, 0, 0, 0, 0, mark, 0, 0, 0};
}

class LinkTimeline : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        testsupport::useManualClock(true);
        platform::registerDeviceBackend(&kLateBackend);
        actions.clear();
        written.clear();
        mailboxReads.clear();
        appearsAtMs = 0;
        nextEvent = 0;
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
        appState.link.output = {mainWindow, WM_PANEL_REPAINT, WM_PANEL_EVENT, {}};
    }
    void TearDown() override {
        if (appState.link.linkWindow) platform::destroyWindow(appState.link.linkWindow);
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
        testsupport::useManualClock(false);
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
            testsupport::advanceClock(1);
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

// The start-up packets go out at their own times (a 200 ms pause after the pass that finds the
// mailbox, then 100, 100 and 300 ms) and the first poll comes 100 ms after the last, whatever was
// queued before them or meanwhile. So the 800 ms status report has set the USB bit again when the
// MCU's show request comes in that poll, and the answer carries it (B8).
TEST_F(LinkTimeline, StartupKeepsItsTimesAndFirstAnswerWhateverWasQueuedBefore) {
    const std::vector<std::pair<Bytes, OutgoingPacketKind>> before[] = {
        {},
        {{marked(1), OutgoingPacketKind::status}, {marked(2), OutgoingPacketKind::status}},
        {{marked(1), OutgoingPacketKind::press}, {marked(2), OutgoingPacketKind::release}},
        {{marked(1), OutgoingPacketKind::answer}, {marked(2), OutgoingPacketKind::answer}},
    };
    for (const auto& queued : before) {
        SCOPED_TRACE(queued.size() ? static_cast<int>(queued[0].second) : -1);
        TearDown();
        SetUp();
        for (const auto& [bytes, kind] : queued) queuePanelPacket(packetOf(bytes), kind);
        nextEvent = 'S';
        ASSERT_NE(startLink(), nullptr);
        runUntil(1500);

        // Each at its time and in order; what was queued may go out in the pauses between them.
        auto next = written.begin();
        for (const Written& startup : {Written{200, kStartup[0]}, Written{300, kStartup[1]},
                                       Written{400, kStartup[2]}, Written{700, kStartup[3]}}) {
            next = std::find(next, written.end(), startup);
            ASSERT_NE(next, written.end()) << ::testing::PrintToString(startup);
        }
        ASSERT_FALSE(mailboxReads.empty());
        EXPECT_EQ(mailboxReads.front(), 800u);
        auto answer = std::find_if(written.begin(), written.end(),
                                   [](const Written& w) { return w.packet[2] == 0x30; });
        ASSERT_NE(answer, written.end());
        EXPECT_EQ(answer->packet, Bytes({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 0x03, 0xB8, 0x30}));
        // What waited goes out after them, in order.
        std::vector<Bytes> waited;
        for (const Written& w : written)
            if (w.packet[8] != 0) waited.push_back(w.packet);
        if (queued.empty() || queued[0].second == OutgoingPacketKind::status) continue;
        for (size_t i = 0; i < queued.size(); i++) EXPECT_EQ(waited.at(i), queued[i].first);
    }
}

// Whatever kind of packet fills the queue, a tap on SEEK up gets in: the MCU takes its press and
// then its release, after every packet that was not a status report.
TEST_F(LinkTimeline, TapGetsInWhateverFillsTheQueue) {
    for (OutgoingPacketKind kind : {OutgoingPacketKind::status, OutgoingPacketKind::press,
                                    OutgoingPacketKind::release, OutgoingPacketKind::answer}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TearDown();
        SetUp();
        ASSERT_NE(startLink(), nullptr);
        at(1000, [&] {
            platform::showWindow(mainWindow, true);
            platform::setForegroundWindow(mainWindow);
        });
        at(1500, [&] {
            queuePanelPacket(packetOf(marked(1)), kind);
            queuePanelPacket(packetOf(marked(2)), kind);
            pen(platform::msgPenDown, 275, 390);
            pen(platform::msgPenUp, 275, 390);
        });
        runUntil(3000);

        std::vector<Bytes> after;
        for (const Written& w : written)
            if (w.atMs >= 1500) after.push_back(w.packet);
        auto press = std::find(after.begin(), after.end(), kSeekUp);
        ASSERT_NE(press, after.end());
        EXPECT_NE(std::find(press, after.end(), kRelease), after.end());
        if (kind != OutgoingPacketKind::status) {
            std::vector<Bytes> ahead(after.begin(), press);
            std::erase_if(ahead, [](const Bytes& b) { return b[8] == 0; });
            EXPECT_EQ(ahead, (std::vector<Bytes>{marked(1), marked(2)}));
        }
    }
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
