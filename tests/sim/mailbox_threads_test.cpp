/*
 * Runs the link side on a second thread against the simulator the fixture opens on DSK1:, while
 * the test thread pushes events, updates the LCD image or waits for packets. The first test checks
 * that events cross from pushEvent to the mailbox sector exactly once and in order, however reads
 * and pushes interleave. The second checks that waitForPackets returns once five writes made from
 * the other thread are recorded.
 */
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/support.h"

namespace {

using platform::DeviceOp;
constexpr uint32_t kSector = 512;

class MailboxThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        sim::resetSimulators();
        platform::registerDeviceBackend(sim::simDeviceBackend());
        platform::mapDevice("DSK1:", "sim");
        device_ = platform::openDevice("DSK1:");
        ASSERT_NE(device_, nullptr);
        sim_ = sim::simulatorFor("sim");
    }
    void TearDown() override { platform::closeDevice(device_); }

    platform::Device* device_ = nullptr;
    sim::Simulator* sim_ = nullptr;
};

TEST_F(MailboxThreadsTest, EventsPushedWhileTheLinkReadsArriveOnceInOrder) {
    constexpr int kEvents = 300;
    std::vector<uint8_t> seen;
    std::thread link([&] {
        std::vector<uint8_t> frame(10 * kSector);
        uint32_t moved = 0;
        // Bounded by time, not by reads: on a loaded machine the pushing thread may not run for
        // many thousands of them.
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
        for (int tick = 0; seen.size() < kEvents && std::chrono::steady_clock::now() < deadline;
             tick++) {
            // Every third tick reads a whole ten-sector frame and the others read single sectors,
            // so both read paths take events.
            uint32_t sectors = tick % 3 == 0 ? 10 : 1;
            ASSERT_TRUE(platform::deviceTransfer(device_, DeviceOp::read, 629, sectors,
                                                 frame.data(), sectors * kSector, &moved));
            for (uint32_t s = 0; s < sectors; s++)
                if (uint8_t code = frame[s * kSector + 506]) seen.push_back(code);
        }
    });
    std::vector<uint8_t> pushed;
    std::vector<uint8_t> image(sim::kLcdWidth * sim::kLcdHeight);
    for (int i = 0; i < kEvents; i++) {
        // Codes run from 1 to 255 and wrap, with i = 255 giving 1 again, so no pushed code is 0
        // and each one is counted.
        pushed.push_back(uint8_t(1 + i % 255));
        sim::pushEvent(sim_, pushed.back());
        // The image changes with every event, so frame updates race the event queue too.
        image[(i % 120) * sim::kLcdWidth + i % 320] = i % 2 == 0;
        sim::setLcdImage(sim_, image.data());
    }
    link.join();
    EXPECT_EQ(seen, pushed);
}

TEST_F(MailboxThreadsTest, WaitForPacketsWakesWhenTheLinkWrites) {
    std::thread link([&] {
        std::vector<uint8_t> sector(kSector, 0);
        uint32_t moved = 0;
        for (uint8_t i = 0; i < 5; i++) {
            sector[3] = i;
            platform::deviceTransfer(device_, DeviceOp::write, 629, 1, sector.data(), kSector,
                                     &moved);
        }
    });
    EXPECT_EQ(sim::waitForPackets(sim_, 5, testsupport::kPatienceMs), 5u);
    link.join();
    std::vector<sim::Packet> packets = sim::receivedPackets(sim_);
    // Byte 3 numbers the writes, so the packets are checked in the order they were sent.
    for (uint8_t i = 0; i < 5; i++) EXPECT_EQ(packets[i][3], i);
}

} // namespace
