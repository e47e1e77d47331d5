/*
 * Drives one simulator through the platform device layer the way a host would. Reads of sector 629
 * return the LCD image in tagged chunks, each sector carrying one event code, and writes to that
 * sector are recorded as packets; sector 597 carries a signature. SetUp gives each test a fresh
 * state and simulator, maps DSK1: to "sim" and opens it, and read and write wrap deviceTransfer.
 * Tests build the expected bytes by hand, which pins down the sector layout: three 160-byte
 * chunks, tags at bytes 508 to 510 and the event at byte 506.
 */
#include "sim/sim.h"

#include <cstring>
#include <gtest/gtest.h>

#include "sim/model.h"
#include "tests/support/support.h"

namespace {

using platform::DeviceOp;
constexpr uint32_t kSector = 512;
constexpr uint32_t kFrame = 10 * kSector;

class MailboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resetting before the open binds the device to a new simulator, and simulatorFor then
        // returns that same one for pushEvent and setLcdImage.
        testsupport::freshState();
        sim::resetSimulators();
        platform::registerDeviceBackend(sim::simDeviceBackend());
        platform::mapDevice("DSK1:", "sim");
        device_ = platform::openDevice("DSK1:");
        ASSERT_NE(device_, nullptr);
        sim_ = sim::simulatorFor("sim");
    }
    void TearDown() override { platform::closeDevice(device_); }

    std::vector<uint8_t> read(uint32_t sector, uint32_t count) {
        // Filled with 0xEE first, so any byte the simulator did not write shows up in a
        // comparison; a short transfer fails the moved check.
        std::vector<uint8_t> bytes(count * kSector, 0xEE);
        uint32_t moved = 0;
        EXPECT_TRUE(platform::deviceTransfer(device_, DeviceOp::read, sector, count, bytes.data(),
                                             uint32_t(bytes.size()), &moved));
        EXPECT_EQ(moved, bytes.size());
        return bytes;
    }
    bool write(uint32_t sector, std::vector<uint8_t> bytes) {
        uint32_t moved = 0;
        // Always asks for one sector but passes the vector's own size, so a test can offer a
        // buffer shorter than a sector.
        return platform::deviceTransfer(device_, DeviceOp::write, sector, 1, bytes.data(),
                                        uint32_t(bytes.size()), &moved);
    }

    platform::Device* device_ = nullptr;
    sim::Simulator* sim_ = nullptr;
};

TEST_F(MailboxTest, SignatureSectorNamesTheVariant) {
    // A second device on "sim:v2" is read and closed before the fixture's own read of sector 597;
    // each variant's sector holds its name, zero-padded to 512 bytes.
    platform::mapDevice("DSK2:", "sim:v2");
    platform::Device* v2 = platform::openDevice("DSK2:");
    ASSERT_NE(v2, nullptr);
    std::vector<uint8_t> second(kSector, 0xEE);
    uint32_t moved = 0;
    ASSERT_TRUE(
        platform::deviceTransfer(v2, DeviceOp::read, 597, 1, second.data(), kSector, &moved));
    platform::closeDevice(v2);

    std::vector<uint8_t> first = read(597, 1);
    for (auto [sector, text] : {std::pair{first, "DARVENT0001"}, {second, "DARVENT0002"}}) {
        std::vector<uint8_t> expected(kSector, 0);
        std::memcpy(expected.data(), text, 11);
        EXPECT_EQ(sector, expected) << text;
    }
    // Only v1 and v2 exist, and v2 is a separate simulator from the plain "sim" one.
    EXPECT_EQ(sim::simulatorFor("sim:v3"), nullptr);
    EXPECT_NE(sim::simulatorFor("sim:v2"), sim_);
}

TEST_F(MailboxTest, StreamingReadIsOneWholeFrameOfTheImage) {
    // Every pixel different from its neighbours, including columns the pages cannot hold.
    std::vector<uint8_t> image(sim::kLcdWidth * sim::kLcdHeight);
    // Pixel 0 gives 0, which is below 2, so it is inked; pixel 1 gives 7 % 5 = 2, so it stays
    // clear.
    for (size_t i = 0; i < image.size(); i++) image[i] = (i * 7 + i / 340 * 3) % 5 < 2;
    // Single pixels set or cleared against the pattern, so a chunk that lands one page or one
    // column off fails the comparison.
    image[16 * 340 + 100] = 1;
    image[119 * 340 + 101] = 0;
    image[5 * 340 + 330] = 1; // beyond column 319: dropped
    sim::setLcdImage(sim_, image.data());

    read(629, 1); // an idle read leaves the sequence mid-frame
    // The idle read already took chunks 0x00, 0x80 and 0x01, yet the tags here still start at page
    // 0: a ten-sector read starts its own frame.
    std::vector<uint8_t> frame = read(629, 10);

    std::vector<uint8_t> tags, decoded(image.size(), 0);
    for (int s = 0; s < 10; s++) {
        const uint8_t* sector = frame.data() + s * kSector;
        for (int c = 0; c < 3; c++) {
            uint8_t tag = sector[508 + c];
            tags.push_back(tag);
            // The low nibble is the page of eight rows and the top bit picks columns 160 to 319.
            // Tag 0x83, for example, fills rows 24 to 31 from column 160, with bit n of each byte
            // being row page*8+n.
            int page = tag & 0x0F, first = tag & 0x80 ? 160 : 0;
            for (int i = 0; i < 160; i++)
                for (int bit = 0; bit < 8; bit++)
                    decoded[(page * 8 + bit) * 340 + first + i] = sector[c * 160 + i] >> bit & 1;
        }
    }
    std::vector<uint8_t> expectedTags;
    // Ten sectors hold thirty chunks: 15 pages of 8 rows cover the 120 rows, each page in two
    // halves.
    for (int page = 0; page < 15; page++) {
        expectedTags.push_back(uint8_t(page));
        expectedTags.push_back(uint8_t(0x80 | page));
    }
    EXPECT_EQ(tags, expectedTags);
    EXPECT_EQ(tags.back(), 0x8E);

    // Pages carry only 320 columns, so the expected image loses columns 320 to 339, including the
    // pixel set at column 330.
    for (int y = 0; y < 120; y++)
        for (int x = 320; x < 340; x++) image[y * 340 + x] = 0;
    EXPECT_EQ(decoded, image);
}

TEST_F(MailboxTest, EveryReadContinuesTheChunkSequence) {
    std::vector<uint8_t> tags;
    // Eleven single-sector reads give 33 tags: indices 0 to 29 are one frame and index 30 begins
    // the next.
    for (int i = 0; i < 11; i++) {
        std::vector<uint8_t> sector = read(629, 1);
        tags.insert(tags.end(), sector.begin() + 508, sector.begin() + 511);
    }
    EXPECT_EQ(std::vector<uint8_t>(tags.begin(), tags.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x80, 0x01, 0x81, 0x02, 0x82}));
    EXPECT_EQ(tags[29], 0x8E);
    EXPECT_EQ(tags[30], 0x00) << "after a whole frame the sequence starts again";
}

TEST_F(MailboxTest, EventsComeOnePerSectorInOrder) {
    // Four events are queued, and each mailbox sector takes one of them in push order.
    for (uint8_t code : {uint8_t('S'), uint8_t(0x83), uint8_t(':')}) sim::pushEvent(sim_, code);
    sim::pushEvent(sim_, 'V');

    std::vector<uint8_t> idle = read(629, 1);
    EXPECT_EQ(idle[506], 'S');
    // 'S' went to the idle read, so the frame's first three sectors carry the rest and the other
    // seven read 0, the value for no event.
    std::vector<uint8_t> frame = read(629, 10);
    std::vector<uint8_t> codes;
    for (int s = 0; s < 10; s++) codes.push_back(frame[s * kSector + 506]);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x83, ':', 'V', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read(629, 1)[506], 0);
    EXPECT_EQ(read(597, 1)[506], 0) << "only the mailbox sector carries events";
}

TEST_F(MailboxTest, PacketsAreRecordedByteExact) {
    std::vector<uint8_t> sector(kSector, 0x55);
    sim::Packet packet{0xA5, 0xE3, 0x30, 1, 2, 3, 4, 5, 6, 2, 9, 0xFF};
    std::memcpy(sector.data(), packet.data(), packet.size());
    EXPECT_TRUE(write(629, sector));
    // Writes to 597 and 630 are accepted but yield no packet; only sector 629 records one, which
    // is why just two are received.
    EXPECT_TRUE(write(597, std::vector<uint8_t>(kSector, 1)));
    EXPECT_TRUE(write(630, std::vector<uint8_t>(kSector, 2)));
    // A packet whose first byte is 0 is still recorded.
    sector[0] = 0;
    EXPECT_TRUE(write(629, sector));
    EXPECT_FALSE(write(629, std::vector<uint8_t>(12, 3))) << "the mailbox takes whole sectors";

    // packet now matches the second write: the same twelve bytes with byte 0 cleared.
    packet[0] = 0;
    // With both packets already in, a zero timeout returns 2 at once; asking for 3 waits out the
    // 20 and returns the 2 there are.
    EXPECT_EQ(sim::waitForPackets(sim_, 2, 0), 2u);
    std::vector<sim::Packet> received = sim::receivedPackets(sim_);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], packet);
    EXPECT_EQ(received[0][0], 0xA5);
    EXPECT_EQ(sim::waitForPackets(sim_, 3, 20), 2u);
}

TEST_F(MailboxTest, ReopenedDeviceReachesTheSameSimulatorUntilReset) {
    sim::pushEvent(sim_, 'S');
    // Closing and reopening DSK1: without a reset keeps the queued 'S'.
    platform::closeDevice(device_);
    device_ = platform::openDevice("DSK1:");
    ASSERT_NE(device_, nullptr);
    EXPECT_EQ(read(629, 1)[506], 'S');

    // An open device keeps its simulator through a reset; a new open gets a fresh one.
    sim::pushEvent(sim_, 'V');
    sim::resetSimulators();
    EXPECT_EQ(read(629, 1)[506], 'V');
    platform::closeDevice(device_);
    device_ = platform::openDevice("DSK1:");
    ASSERT_NE(device_, nullptr);
    // After the reopen the device uses the simulator now registered as "sim", not sim_.
    sim::pushEvent(sim::simulatorFor("sim"), ':');
    EXPECT_EQ(read(629, 1)[506], ':');
}

TEST_F(MailboxTest, ModelAnswersEachPacketBeforeItIsSeen) {
    // The model calls back into the simulator; under the mailbox lock this would deadlock.
    sim::attachModel(sim_, {nullptr, [](sim::Simulator* sim, void*, const sim::Packet& packet) {
                                sim::pushEvent(sim, packet[2]);
                                std::vector<uint8_t> image(sim::kLcdWidth * sim::kLcdHeight);
                                image[0] = 1;
                                sim::setLcdImage(sim, image.data());
                                EXPECT_TRUE(sim::receivedPackets(sim).empty());
                            }});
    std::vector<uint8_t> sector(kSector, 0);
    sector[2] = 0x30;
    ASSERT_TRUE(write(629, sector));
    EXPECT_EQ(sim::waitForPackets(sim_, 1, 0), 1u);
    std::vector<uint8_t> frame = read(629, 10);
    // frame[506] is the first sector's event, byte 2 of the written sector. Bit 0 of frame[0] is
    // page 0, row 0, column 0: the pixel the model set.
    EXPECT_EQ(frame[506], 0x30);
    EXPECT_EQ(frame[0], 0x01);
}

} // namespace
