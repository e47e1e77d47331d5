// The link's start and poll tick driven on the test thread over the manual clock, so every pause
// and timer period is checked exactly without waiting.
#include <gtest/gtest.h>

#include <functional>

#include "link/worker_internal.h"
#include "platform/clock.h"
#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

// A backend over the memory devices that notes when each transfer ran and can stay away for the
// first few opens.
struct Transfer {
    uint64_t atMs;
    platform::DeviceOp op;
    uint32_t sector;
    bool done;
};
std::vector<Transfer> transfers;
int absentOpens = 0;
// Runs after each write the device took, as the UI would queue packets meanwhile.
std::function<void(const uint8_t* sector)> writeHook;

const platform::DeviceBackend* memoryBackend() {
    return testsupport::memoryDeviceBackend();
}

const platform::DeviceBackend kTracedBackend = {
    "traced",
    [](const std::string& target) { return target.rfind("traced:", 0) == 0; },
    [](const std::string& target, std::string* error) -> void* {
        if (absentOpens > 0) {
            absentOpens--;
            *error = "absent";
            return nullptr;
        }
        return memoryBackend()->open("mem:" + target.substr(7), error);
    },
    [](void* ctx, platform::DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
       uint32_t* done) {
        bool ok = memoryBackend()->transfer(ctx, op, offset, buffer, count, done);
        transfers.push_back({platform::nowMs(), op, uint32_t(offset / kSectorBytes), ok});
        if (ok && op == platform::DeviceOp::write && writeHook) writeHook(buffer);
        return ok;
    },
    [](void* ctx) { memoryBackend()->close(ctx); },
    [](void* ctx, uint64_t* bytes) { return memoryBackend()->size(ctx, bytes); },
};

class Worker : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        testsupport::useManualClock(true);
        platform::registerDeviceBackend(&kTracedBackend);
        transfers.clear();
        absentOpens = 0;

        device = mailbox("DSK1:");
        platform::mapDevice("DSK1:", "traced:box1");
        ASSERT_TRUE(platform::registerWindowClass("DiskRead", linkWindowProc));
        makePanelWindow();
    }
    void TearDown() override {
        if (appState.link.linkWindow) platform::destroyWindow(appState.link.linkWindow);
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
        testsupport::useManualClock(false);
    }

    // The link as startLink leaves it, without the start-up packets.
    void openLinkWindow() {
        appState.link.linkWindow = platform::createWindow(
            "DiskRead", "DiskRead", platform::WindowStyle::popup, 0, 0, 10, 10);
        ASSERT_NE(appState.link.linkWindow, nullptr);
        discoverLinkDevice();
        ASSERT_EQ(appState.link.linkOpen, 1u);
        transfers.clear();
    }

    // Milliseconds until the link's timer is delivered; the tick is then run.
    int runNextTick(int limitMs = 10000) {
        platform::Message message;
        for (int waited = 0; waited <= limitMs; waited++) {
            while (platform::peekMessage(message)) {
                bool tick =
                    message.window == appState.link.linkWindow && message.msg == platform::msgTimer;
                platform::dispatchMessage(message);
                if (tick) return waited;
            }
            testsupport::advanceClock(1);
        }
        return -1;
    }

    int writeCount() {
        int n = 0;
        for (const Transfer& t : transfers) n += t.op == platform::DeviceOp::write;
        return n;
    }
    bool readSector(uint32_t sector) {
        for (const Transfer& t : transfers)
            if (t.op == platform::DeviceOp::read && t.sector == sector) return true;
        return false;
    }

    // What the device took, in order, by its first nonzero key byte (3 or 5) or its command code.
    std::vector<std::pair<uint64_t, uint8_t>> writesAt() {
        std::vector<std::pair<uint64_t, uint8_t>> seen;
        size_t n = 0;
        for (const Transfer& t : transfers) {
            if (t.op != platform::DeviceOp::write || !t.done) continue;
            const std::vector<uint8_t>& sector = device->writes.at(n++);
            seen.emplace_back(t.atMs, sector[3] ? sector[3] : sector[5] ? sector[5] : sector[10]);
        }
        return seen;
    }

    std::shared_ptr<testsupport::MemoryDevice> device;
};

TEST_F(Worker, StartFindsLateDeviceThenPacesTheStartupPackets) {
    absentOpens = 2;
    appState.shared.statusUsbBit = 0x08;
    platform::Window* window = startLink();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(appState.link.linkWindow, window);
    EXPECT_FALSE(platform::isWindowShown(window));
    EXPECT_EQ(appState.link.discoveryFailures, 2u);
    EXPECT_EQ(appState.shared.statusUsbBit, 0);

    // Passes at 0, 200 and 400 ms; the third finds the device, then a 200 ms pause.
    std::vector<uint64_t> writesAt;
    for (const Transfer& t : transfers) {
        if (t.op == platform::DeviceOp::read)
            EXPECT_EQ(t.atMs, 400u);
        else
            writesAt.push_back(t.atMs);
    }
    EXPECT_EQ(writesAt, (std::vector<uint64_t>{600, 700, 800, 1100}));

    const uint8_t expected[4][12] = {
        {0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30},
        {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x12, 0x30},
        {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB9, 0x30},
        {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xBD, 0x30},
    };
    ASSERT_EQ(device->writes.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(std::memcmp(device->writes[i].data(), expected[i], 12), 0) << "packet " << i;
    EXPECT_EQ(pendingPacketCount(), 0);

    EXPECT_EQ(runNextTick(), 100);
}

// Packets queued before or during the start-up sequence go out in its pauses, a tick's 50 ms
// from any other write, and move no start-up packet; what finds no room waits for the ticks.
TEST_F(Worker, PendingPacketsGoOutInTheStartupPauses) {
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::status);
    // The UI adds a status packet each time the device takes a start-up packet.
    writeHook = [n = uint8_t(2)](const uint8_t* sector) mutable {
        if (sector[9] != 0 || sector[5] == 0x33)
            queuePanelPacket(numberedPacket(n++), OutgoingPacketKind::status);
    };
    startLink();
    writeHook = nullptr;
    EXPECT_EQ(runNextTick(), 100);
    EXPECT_EQ(writesAt(), (std::vector<std::pair<uint64_t, uint8_t>>{{200, 0x33},
                                                                     {250, 1},
                                                                     {300, 0x12},
                                                                     {350, 2},
                                                                     {400, 0xB9},
                                                                     {450, 3},
                                                                     {500, 4},
                                                                     {700, 0xBD},
                                                                     {800, 5}}));
    EXPECT_EQ(pendingPacketCount(), 0);
}

// A refused start-up write looks for the mailbox again and goes on with the same packet.
TEST_F(Worker, RefusedStartupWriteResumesAfterTheNextFind) {
    device->failWrites = 1;
    startLink();
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(writesAt(), (std::vector<std::pair<uint64_t, uint8_t>>{
                              {400, 0x33}, {500, 0x12}, {600, 0xB9}, {900, 0xBD}}));
    EXPECT_EQ(runNextTick(), 100);
}

TEST_F(Worker, TickReadsByModeAndRearmsWithThatModesPeriod) {
    openLinkWindow();
    appState.shared.lcdStreaming = 1;
    linkPollTick();
    EXPECT_EQ(appState.link.linkRequest.sectorCount, 10u);
    EXPECT_EQ(runNextTick(), 50);

    // The mode is read once at the start of a tick; the period follows that tick's mode.
    appState.shared.lcdStreaming = 0;
    EXPECT_EQ(runNextTick(), 50);
    EXPECT_EQ(appState.link.linkRequest.sectorCount, 1u);
    EXPECT_EQ(runNextTick(), 200);
}

TEST_F(Worker, EventThatStopsStreamingKeepsThisTicksPeriod) {
    openLinkWindow();
    appState.shared.lcdStreaming = 1;
    fillSector(mailboxSector(*device, 3), ':', {1, 1, 1}, {0, 0, 0});
    linkPollTick();
    EXPECT_EQ(appState.shared.lcdStreaming, 0u);
    EXPECT_EQ(countReceived(WM_PANEL_EVENT), 1);
    EXPECT_EQ(runNextTick(), 50);
    EXPECT_EQ(appState.link.linkRequest.sectorCount, 1u);
}

TEST_F(Worker, EachTickSendsAtMostOnePacket) {
    openLinkWindow();
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::answer);
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::answer);
    int expectedWrites[] = {1, 2, 2};
    for (int written : expectedWrites) {
        linkPollTick();
        EXPECT_EQ(writeCount(), written);
    }
    EXPECT_EQ(device->writes[1][3], 2);
}

TEST_F(Worker, RepaintIsForcedFromTheEleventhQuietTick) {
    openLinkWindow();
    appState.shared.lcdStreaming = 1;
    for (int tick = 1; tick <= 10; tick++) linkPollTick();
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 0);
    linkPollTick();
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 1);
    linkPollTick();
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 2);

    // A changed frame resets the count; the next quiet tick is the first again.
    fillSector(mailboxSector(*device, 0), 0, {0x8E, 0x8E, 0x8E}, {0xFF, 0xFF, 0xFF});
    linkPollTick();
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 3);
    EXPECT_EQ(appState.shared.ticksSinceRepaint, 1u);
    linkPollTick();
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 3);
}

TEST_F(Worker, FailedStreamingReadRecoversAtOnceAndStillSends) {
    openLinkWindow();
    appState.shared.lcdStreaming = 1;
    queuePanelPacket(numberedPacket(9), OutgoingPacketKind::answer);
    device->failReads = 1;
    uint64_t start = platform::nowMs();
    linkPollTick();
    // Close, 200 ms, one successful pass, 200 ms.
    EXPECT_EQ(platform::nowMs() - start, 400u);
    EXPECT_EQ(appState.link.linkOpen, 1u);
    EXPECT_EQ(appState.link.discoveryFailures, 0u);
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(writeCount(), 1);
    EXPECT_EQ(runNextTick(), 50);
}

// A pause neither reads nor writes, keeps what is queued, and ends in a recovery that opens the
// device again before the queued packet goes out.
TEST_F(Worker, PauseStopsReadsAndWritesThenRecovers) {
    openLinkWindow();
    pauseLink(500);
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::answer);
    linkPollTick();
    EXPECT_EQ(runNextTick(), 200);
    EXPECT_EQ(runNextTick(), 200);
    EXPECT_TRUE(transfers.empty()) << "nothing reaches the device while paused";
    EXPECT_EQ(pendingPacketCount(), 1);
    EXPECT_EQ(runNextTick(), 100) << "the tick that ends the pause comes on time";
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(appState.shared.linkPausedUntilMs, 0u);
    EXPECT_EQ(appState.shared.linkState, LinkState::connected);
    EXPECT_EQ(writeCount(), 1);
    EXPECT_TRUE(readSector(kMailboxSector));
}

TEST_F(Worker, FailedWriteIsRecoveredOnTheNextTickInsteadOfReading) {
    openLinkWindow();
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::answer);
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::answer);
    device->failWrites = 1;
    linkPollTick();
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_EQ(pendingPacketCount(), 2); // the refused packet stays first

    transfers.clear();
    EXPECT_EQ(runNextTick(), 200);
    EXPECT_FALSE(readSector(kMailboxSector));
    EXPECT_TRUE(readSector(kSignatureSector));
    EXPECT_EQ(appState.link.linkOpen, 1u);
    ASSERT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(device->writes[0][3], 1);
    EXPECT_EQ(runNextTick(), 200);
    EXPECT_EQ(device->writes.size(), 2u);
}

TEST_F(Worker, RecoverySpendsThirtyOnePassesInAllThenOneEach) {
    openLinkWindow();
    device->vanished = true;
    appState.link.discoveryFailures = 0;
    uint64_t start = platform::nowMs();
    recoverLink();
    EXPECT_EQ(appState.link.discoveryFailures, 31u);
    EXPECT_EQ(platform::nowMs() - start, 200u + 31 * 200);
    EXPECT_EQ(appState.link.linkHandle, nullptr);

    // Each tick now runs one pass of its own and keeps its period, until the device is back.
    appState.shared.lcdStreaming = 1;
    for (uint32_t failures : {32u, 33u}) {
        start = platform::nowMs();
        linkPollTick();
        EXPECT_EQ(appState.link.discoveryFailures, failures);
        EXPECT_EQ(platform::nowMs() - start, 400u);
    }
    device->vanished = false;
    linkPollTick();
    EXPECT_EQ(appState.link.linkOpen, 1u);
    EXPECT_EQ(appState.link.discoveryFailures, 33u);
    transfers.clear();
    EXPECT_EQ(runNextTick(), 50);
    EXPECT_TRUE(readSector(kMailboxSector));
}

TEST_F(Worker, OtherMessagesToTheLinkWindowRunNoTick) {
    openLinkWindow();
    platform::Window* window = appState.link.linkWindow;
    EXPECT_EQ(platform::sendMessage(window, platform::msgUser + 9, 1, 2),
              platform::defaultWindowProc(window, platform::msgUser + 9, 1, 2));
    EXPECT_TRUE(transfers.empty());
}

} // namespace
