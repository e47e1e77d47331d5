#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

// Numbered 1 up; the rest of the packet repeats the number so a torn copy shows.
PanelPacket countedPacket(int n) {
    PanelPacket packet = makePanelPacket(0x30);
    packet.keyField[0] = uint8_t(n);
    packet.keyField[1] = uint8_t(n >> 8);
    for (int i = 2; i < 6; i++) packet.keyField[i] = uint8_t(n);
    packet.commandCode = uint8_t(n >> 8);
    return packet;
}

// The UI thread adds while the link thread takes: every packet written is whole, and they go out
// in the order they were added, none twice.
TEST(PacketQueueThreads, AddingAndTakingNeverInterleave) {
    testsupport::freshState();
    auto device = mailbox("DSK1:");
    openLink("DSK1:");
    constexpr int kPackets = 20000;

    std::atomic<bool> added{false};
    std::thread ui([&] {
        for (int n = 1; n <= kPackets; n++)
            queuePanelPacket(countedPacket(n), OutgoingPacketKind::answer);
        added = true;
    });
    while (!added || pendingPacketCount() > 0)
        if (pendingPacketCount() > 0) sendNextPacket();
    ui.join();
    platform::closeDevice(appState.link.linkHandle);

    int last = 0;
    ASSERT_FALSE(device->writes.empty());
    for (const std::vector<uint8_t>& sector : device->writes) {
        PanelPacket packet;
        std::memcpy(&packet, sector.data(), sizeof packet);
        int n = packet.keyField[0] | packet.keyField[1] << 8;
        ASSERT_EQ(packetBytes(packet), packetBytes(countedPacket(n))) << "torn packet " << n;
        ASSERT_GT(n, last) << "out of order or repeated";
        last = n;
    }
}

} // namespace
