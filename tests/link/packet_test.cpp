/*
 * Tests the outgoing packet queue and single-sector link requests against an in-memory mailbox
 * mapped as "DSK1:". Each test starts from fresh state with the mailbox open as discovery would
 * leave it. It queues packets with queuePanelPacket and drives sendNextPacket, or the queue's
 * startHead/finishHead, directly on the test thread. It then checks the pending count, the order
 * of the queue slots and the sectors the device recorded.
 */
#include <gtest/gtest.h>
#include <string>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

class PacketQueue : public ::testing::Test {
  protected:
    // The mailbox has to be mapped before openLink, which opens the device by that name.
    void SetUp() override {
        testsupport::freshState();
        device = mailbox("DSK1:");
        openLink("DSK1:");
    }
    // Closes only a handle that is still set; the test that closes the handle itself also nulls
    // it, so nothing is closed twice.
    void TearDown() override {
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    }

    // Returns a copy taken under the device mutex, so later transfers cannot change what the test
    // is reading.
    std::vector<std::vector<uint8_t>> writes() {
        std::lock_guard lock(device->mutex);
        return device->writes;
    }

    std::shared_ptr<testsupport::MemoryDevice> device;
};

TEST_F(PacketQueue, MadePacketHasSyncTagAndZeroes) {
    // Two sync bytes, then the code passed to makePanelPacket, then nine zero bytes.
    std::vector<uint8_t> expected = {0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(packetBytes(makePanelPacket(0x30)), expected);
}

TEST_F(PacketQueue, OnePendingIsSentAsWholeSectorAndLeavesQueueEmpty) {
    queuePanelPacket(numberedPacket(7), OutgoingPacketKind::answer);
    EXPECT_EQ(pendingPacketCount(), 1);
    ASSERT_TRUE(sendNextPacket());
    EXPECT_EQ(pendingPacketCount(), 0);

    auto written = writes();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].size(), size_t(kSectorBytes));
    std::vector<uint8_t> head(written[0].begin(), written[0].begin() + 12);
    EXPECT_EQ(head, packetBytes(numberedPacket(7)));
    // Everything past the 12 packet bytes is zero padding up to a whole sector; ASSERT stops at
    // the first stray byte.
    for (int i = 12; i < kSectorBytes; i++) ASSERT_EQ(written[0][i], 0) << "byte " << i;
    // It landed in the mailbox sector.
    EXPECT_EQ(std::memcmp(mailboxSector(*device, 0), written[0].data(), kSectorBytes), 0);

    // The request record the send left behind: one sector at the mailbox, one buffer, no
    // completion callback.
    const LinkRequest& request = appState.link.linkRequest;
    EXPECT_EQ(request.startSector, kMailboxSector);
    EXPECT_EQ(request.sectorCount, 1u);
    EXPECT_EQ(request.bufferCount, 1u);
    EXPECT_EQ(request.status, 0u);
    EXPECT_EQ(request.completion, nullptr);
    EXPECT_EQ(request.bufferLength, uint32_t(kSectorBytes));
}

// The caller gets the device's answer and its byte count, short or failed ones included.
TEST_F(PacketQueue, RequestReturnsWhatTheTransferGot) {
    // shortBy is how many bytes the device holds back and failures how many reads it refuses; ok
    // and bytes are what the call must report.
    struct Case {
        uint32_t code;
        uint32_t shortBy;
        int failures;
        bool ok;
        uint32_t bytes;
    };
    // A read short by 3 still succeeds and reports kSectorBytes - 3 bytes; a refused read reports
    // failure with 0 bytes.
    const Case cases[] = {{DISK_IOCTL_WRITE, 0, 0, true, kSectorBytes},
                          {DISK_IOCTL_READ, 0, 0, true, kSectorBytes},
                          {DISK_IOCTL_READ, 3, 0, true, kSectorBytes - 3},
                          {DISK_IOCTL_READ, 0, 1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " short by " << c.shortBy);
        {
            // The device fields are set under its mutex, the same lock the test takes before
            // reading them.
            std::lock_guard lock(device->mutex);
            device->shortBy = c.shortBy;
            device->failReads = c.failures;
        }
        uint8_t sector[kSectorBytes] = {};
        const LinkTransfer got = submitLinkRequest(c.code, kMailboxSector, 1, sector, kSectorBytes);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.bytes, c.bytes);
    }
}

// Each letter adds a packet: S status, P press, R release, A answer; each numbered by its place.
TEST_F(PacketQueue, FullQueueDropsByKind) {
    struct Case {
        const char* added;
        const char* pending; // the numbers of the packets left, in order
    };
    // Past the two places only status reports give way; a stalled link fills the queue, whose
    // last place is a release's.
    const Case cases[] = {{"SSS", "12"},
                          {"SSP", "23"},
                          {"SSPR", "34"},
                          {"SPP", "23"},
                          {"PPP", "123"},
                          {"PPR", "123"},
                          {"PPRR", "123"},
                          {"PPRP", "1234"},
                          {"PRS", "12"},
                          {"AAP", "123"},
                          {"SAA", "23"},
                          {"RRR", "12"},
                          {"PRPR", "1234"},
                          {"APRP", "1234"},
                          {"AAR", "123"},
                          {"AAAAAAAAR", "12345679"},
                          {"PRPRPRPRPR", "12345678"}};
    // TearDown then SetUp gives each case an empty queue and a fresh mailbox.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        TearDown();
        SetUp();
        uint8_t n = 0;
        for (const char* k = c.added; *k; ++k) {
            OutgoingPacketKind kind = *k == 'S'   ? OutgoingPacketKind::status
                                      : *k == 'P' ? OutgoingPacketKind::press
                                      : *k == 'R' ? OutgoingPacketKind::release
                                                  : OutgoingPacketKind::answer;
            // Packets are numbered 1 up, in the order the letters add them.
            queuePanelPacket(numberedPacket(++n), kind);
        }
        // Drains the queue through startHead/finishHead(true) and records keyField[0] of each head
        // in order.
        std::string pending;
        // The table's cases trace the rule. "SSP" gives "23": the press pushes out status 1.
        // "SSPR" gives "34": both statuses give way. In "AAAAAAAAR" the release takes the last
        // place from answer 8, leaving "12345679". "PRPRPRPRPR" keeps only eight, "12345678".
        for (PanelPacket head; appState.shared.txQueue.startHead(&head);
             appState.shared.txQueue.finishHead(true))
            pending += char('0' + head.keyField[0]);
        EXPECT_EQ(pending, c.pending);
    }
}

// The head being written keeps its place: it neither gives way nor is lost to a refusal.
TEST_F(PacketQueue, HeadBeingWrittenNeverGivesWay) {
    // Status 1 is taken as the head before two presses arrive. In "SSP" a press pushes out a
    // status, but this one is mid-write. finishHead(false) then keeps it first, so three are
    // pending. The next send writes packet 1, and packet 2 moves up.
    TxQueue& queue = appState.shared.txQueue;
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::status);
    PanelPacket head;
    ASSERT_TRUE(queue.startHead(&head));
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::press);
    queuePanelPacket(numberedPacket(3), OutgoingPacketKind::press);
    queue.finishHead(false);
    EXPECT_EQ(pendingPacketCount(), 3);
    EXPECT_EQ(packetBytes(queue.slots()[0]), packetBytes(numberedPacket(1)));
    ASSERT_TRUE(sendNextPacket());
    EXPECT_EQ(packetBytes(queue.slots()[0]), packetBytes(numberedPacket(2)));
    EXPECT_EQ(pendingPacketCount(), 2);
}

TEST_F(PacketQueue, ClosedLinkLeavesQueueUntouched) {
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::answer);
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::answer);
    // With the link marked closed, sendNextPacket returns false before touching the queue or the
    // device.
    appState.link.linkOpen = 0;
    EXPECT_FALSE(sendNextPacket());
    EXPECT_EQ(pendingPacketCount(), 2);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[0]), packetBytes(numberedPacket(1)));
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[1]), packetBytes(numberedPacket(2)));
    EXPECT_TRUE(writes().empty());
}

TEST_F(PacketQueue, RefusedWriteKeepsThePacketFirstAndClosesLink) {
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::release);
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::status);
    {
        std::lock_guard lock(device->mutex);
        // Only the next write is refused.
        device->failWrites = 1;
    }
    EXPECT_FALSE(sendNextPacket());
    // The refusal closes the link and keeps both packets, release 1 still first, with nothing
    // recorded.
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_EQ(pendingPacketCount(), 2);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[0]), packetBytes(numberedPacket(1)));
    EXPECT_TRUE(writes().empty());
    // The link is still closed, so this call also fails and leaves the queue as it was.
    EXPECT_FALSE(sendNextPacket()); // closed: nothing moves
    EXPECT_EQ(pendingPacketCount(), 2);
}

TEST_F(PacketQueue, RequestWithoutDeviceOrWithUnknownCodeFails) {
    uint8_t sector[kSectorBytes] = {};
    // Code 7 is neither the read nor the write code, so the request fails with 0 bytes.
    const LinkTransfer unknown = submitLinkRequest(7, kMailboxSector, 1, sector, kSectorBytes);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.bytes, 0u);
    platform::closeDevice(appState.link.linkHandle);
    // Nulling the handle makes the next request fail for want of a device and keeps TearDown from
    // closing it again.
    appState.link.linkHandle = nullptr;
    const LinkTransfer closed =
        submitLinkRequest(DISK_IOCTL_READ, kMailboxSector, 1, sector, kSectorBytes);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.bytes, 0u);
    EXPECT_TRUE(writes().empty());
}

} // namespace
