#include <gtest/gtest.h>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

class PacketQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        device = mailbox("DSK1:");
        openLink("DSK1:");
    }
    void TearDown() override {
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    }

    std::vector<std::vector<uint8_t>> writes() {
        std::lock_guard lock(device->mutex);
        return device->writes;
    }

    std::shared_ptr<testsupport::MemoryDevice> device;
};

TEST_F(PacketQueue, MadePacketHasSyncTagAndZeroes) {
    std::vector<uint8_t> expected = {0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(packetBytes(makePanelPacket(0x30)), expected);
}

TEST_F(PacketQueue, OnePendingIsSentAsWholeSectorAndLeavesQueueEmpty) {
    queuePanelPacket(numberedPacket(7));
    EXPECT_EQ(pendingPacketCount(), 1);
    ASSERT_TRUE(sendNextPacket());
    EXPECT_EQ(pendingPacketCount(), 0);

    auto written = writes();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].size(), size_t(kSectorBytes));
    std::vector<uint8_t> head(written[0].begin(), written[0].begin() + 12);
    EXPECT_EQ(head, packetBytes(numberedPacket(7)));
    for (int i = 12; i < kSectorBytes; i++) ASSERT_EQ(written[0][i], 0) << "byte " << i;
    // It landed in the mailbox sector.
    EXPECT_EQ(std::memcmp(mailboxSector(*device, 0), written[0].data(), kSectorBytes), 0);

    const LinkRequest& request = appState.link.linkRequest;
    EXPECT_EQ(request.startSector, kMailboxSector);
    EXPECT_EQ(request.sectorCount, 1u);
    EXPECT_EQ(request.bufferCount, 1u);
    EXPECT_EQ(request.status, 0u);
    EXPECT_EQ(request.completion, nullptr);
    EXPECT_EQ(request.bufferLength, uint32_t(kSectorBytes));
    EXPECT_EQ(appState.link.bytesReturned, uint32_t(kSectorBytes));
}

TEST_F(PacketQueue, ThirdPacketIsDroppedAndLaterOverwritten) {
    queuePanelPacket(numberedPacket(1));
    queuePanelPacket(numberedPacket(2));
    queuePanelPacket(numberedPacket(3));
    EXPECT_EQ(pendingPacketCount(), 2);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[2]), packetBytes(numberedPacket(3)));

    ASSERT_TRUE(sendNextPacket());
    // The dropped packet has moved to slot 1 but is not pending.
    EXPECT_EQ(pendingPacketCount(), 1);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[1]), packetBytes(numberedPacket(3)));
    queuePanelPacket(numberedPacket(4));
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[1]), packetBytes(numberedPacket(4)));

    ASSERT_TRUE(sendNextPacket());
    ASSERT_TRUE(sendNextPacket());
    EXPECT_EQ(pendingPacketCount(), 0);
    auto written = writes();
    ASSERT_EQ(written.size(), 3u);
    for (int i = 0; i < 3; i++) {
        uint8_t expected[] = {1, 2, 4};
        EXPECT_EQ(written[i][3], expected[i]) << "write " << i;
    }
}

TEST_F(PacketQueue, ClosedLinkLeavesQueueUntouched) {
    queuePanelPacket(numberedPacket(1));
    queuePanelPacket(numberedPacket(2));
    appState.link.linkOpen = 0;
    EXPECT_FALSE(sendNextPacket());
    EXPECT_EQ(pendingPacketCount(), 2);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[0]), packetBytes(numberedPacket(1)));
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[1]), packetBytes(numberedPacket(2)));
    EXPECT_TRUE(writes().empty());
}

TEST_F(PacketQueue, RefusedWriteLosesPacketAndClosesLink) {
    queuePanelPacket(numberedPacket(1));
    queuePanelPacket(numberedPacket(2));
    {
        std::lock_guard lock(device->mutex);
        device->failWrites = 1;
    }
    EXPECT_FALSE(sendNextPacket());
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_EQ(pendingPacketCount(), 1);
    EXPECT_EQ(packetBytes(appState.shared.txQueue.slots()[0]), packetBytes(numberedPacket(2)));
    EXPECT_TRUE(writes().empty());
}

TEST_F(PacketQueue, RequestWithoutDeviceOrWithUnknownCodeFails) {
    uint8_t sector[kSectorBytes] = {};
    EXPECT_EQ(submitLinkRequest(7, kMailboxSector, 1, sector, kSectorBytes), 0);
    platform::closeDevice(appState.link.linkHandle);
    appState.link.linkHandle = nullptr;
    EXPECT_EQ(submitLinkRequest(DISK_IOCTL_READ, kMailboxSector, 1, sector, kSectorBytes), 0);
    EXPECT_TRUE(writes().empty());
}

} // namespace
