/*
 * Tests how discoverLinkDevice chooses the link device. It opens the candidate names in turn,
 * reads the signature sector, and keeps the first device whose first eleven bytes match a known
 * signature and whose size covers the mailbox frame. It closes every device it passes over.
 * Candidates are memory mailbox devices that count their opens, reads and writes. A match sets
 * linkHandle, linkOpen, linkVariant and a request for the signature sector; no match leaves the
 * link closed. TearDown closes a kept handle so later opens of the name succeed.
 */
#include <gtest/gtest.h>
#include <string>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

// Fills the buffer, then reports failure, as a read that broke near its end can.
const platform::DeviceBackend kBrokenReadBackend = {
    "broken",
    [](const std::string& target) { return target.rfind("broken:", 0) == 0; },
    [](const std::string& target, std::string* error) {
        // substr(7) drops the seven-character prefix, so "broken:box2" opens "mem:box2".
        return testsupport::memoryDeviceBackend()->open("mem:" + target.substr(7), error);
    },
    [](void* ctx, platform::DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
       uint32_t* done) {
        testsupport::memoryDeviceBackend()->transfer(ctx, op, offset, buffer, count, done);
        return false;
    },
    [](void* ctx) { testsupport::memoryDeviceBackend()->close(ctx); },
    [](void* ctx, uint64_t* bytes) { return testsupport::memoryDeviceBackend()->size(ctx, bytes); },
};

class Discovery : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::freshState(); }
    void TearDown() override {
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    }

    // True when nothing holds the name: discovery closed what it did not keep.
    static bool isFree(const std::string& name) {
        // Opens are exclusive, so this succeeds only on a name nothing holds. It closes its own
        // handle at once.
        platform::Device* device = platform::openDevice(name);
        if (device) platform::closeDevice(device);
        return device != nullptr;
    }
};

TEST_F(Discovery, KeepsFirstSignedDeviceAndOpensNoFurther) {
    // DSK2 matches even though junk follows the signature, because only eleven bytes are compared.
    // DSK1 is opened and closed, and DSK3 is never opened.
    auto dsk1 = mailbox("DSK1:", "NOTHING");
    auto dsk2 = mailbox("DSK2:", std::string("DARVENT0002") + "\xFF junk");
    auto dsk3 = mailbox("DSK3:", "DARVENT0001");
    discoverLinkDevice();

    EXPECT_EQ(appState.link.linkOpen, 1u);
    // DARVENT0002 gives variant 1 and DARVENT0001 gives variant 0, as the variant test below
    // shows.
    EXPECT_EQ(appState.shared.linkVariant, 1);
    ASSERT_NE(appState.link.linkHandle, nullptr);
    EXPECT_EQ(platform::deviceName(appState.link.linkHandle), "DSK2:");
    EXPECT_EQ(dsk1->opens, 1);
    EXPECT_TRUE(isFree("DSK1:"));
    EXPECT_EQ(dsk3->opens, 0);

    const LinkRequest& request = appState.link.linkRequest;
    EXPECT_EQ(request.startSector, kSignatureSector);
    EXPECT_EQ(request.sectorCount, 1u);
    EXPECT_EQ(request.bufferLength, uint32_t(kSectorBytes));
    EXPECT_EQ(request.buffer, appState.link.signatureBuffer);
}

TEST_F(Discovery, SignedDeviceEndingInsideTheMailboxIsPassedOver) {
    // DSK1 ends one sector short of the mailbox frame and is closed with nothing written. DSK2
    // ends exactly at the frame's end and is kept.
    auto short1 = mailbox("DSK1:", kSignatureV1, kMailboxSector + kFrameSectors - 1);
    auto exact2 = mailbox("DSK2:", kSignatureV2, kMailboxSector + kFrameSectors);
    discoverLinkDevice();
    ASSERT_NE(appState.link.linkHandle, nullptr);
    EXPECT_EQ(platform::deviceName(appState.link.linkHandle), "DSK2:");
    EXPECT_TRUE(isFree("DSK1:"));
    EXPECT_TRUE(short1->writes.empty());
    EXPECT_EQ(appState.link.linkRequest.startSector, kSignatureSector);
}

// One read a device, the signature's, and nothing more of the device that matched: the size
// check costs the MCU no read.
TEST_F(Discovery, PassReadsOnlyTheSignatureSectors) {
    std::shared_ptr<testsupport::MemoryDevice> devices[5];
    // Each of the five devices is read once, the match included, so the size check adds no read.
    for (int i = 0; i < 4; i++) devices[i] = mailbox("DSK" + std::to_string(i + 1) + ":", "");
    devices[4] = mailbox("DSK5:", kSignatureV2);
    discoverLinkDevice();
    EXPECT_EQ(platform::deviceName(appState.link.linkHandle), "DSK5:");
    for (const auto& device : devices) EXPECT_EQ(device->reads, 1);
}

TEST_F(Discovery, AnyDifferenceInTheFirstElevenBytesFails) {
    // Each miss differs from a signature in one way: the last digit, letter case, one character
    // short, an embedded NUL, a leading space, or a letter O for a zero.
    const std::string misses[] = {"DARVENT0003",  "darvent0001",
                                  "DARVENT000",   std::string("DARV\0NT0001", 11),
                                  " DARVENT0001", "DARVENT0O01"};
    for (const std::string& sig : misses) {
        SCOPED_TRACE(sig);
        auto dsk1 = mailbox("DSK1:", sig);
        discoverLinkDevice();
        EXPECT_EQ(appState.link.linkOpen, 0u);
        EXPECT_EQ(appState.link.linkHandle, nullptr);
        EXPECT_TRUE(isFree("DSK1:"));
        // Each round starts from fresh memory devices.
        testsupport::removeMemoryDevices();
    }
}

TEST_F(Discovery, FailedSignatureReadIsNoMatch) {
    platform::registerDeviceBackend(&kBrokenReadBackend);
    auto dsk1 = mailbox("DSK1:", "DARVENT0001");
    // DSK1's read fails outright. DSK2 goes through the broken backend, which fills the buffer yet
    // reports failure. Neither is kept, and both are closed.
    dsk1->failReads = 1;
    // A failed read that still brought the sector in must not count either.
    auto dsk2 = mailbox("DSK2:", "DARVENT0002");
    platform::mapDevice("DSK2:", "broken:box2");
    discoverLinkDevice();
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_EQ(appState.link.linkHandle, nullptr);
    EXPECT_EQ(dsk2->opens, 1);
    EXPECT_TRUE(isFree("DSK1:"));
    EXPECT_TRUE(isFree("DSK2:"));
}

// On simulated time a simulator in another process is told the time before the link reaches it:
// the hook runs before each open and transfer, and when it fails the device is not reached.
struct TimeTold {
    std::shared_ptr<testsupport::MemoryDevice> device;
    bool refuse = false;
    std::vector<std::pair<int, int>> seen; // the device's opens and reads at each telling
};
TimeTold gTimeTold;

TEST_F(Discovery, TheTimeIsToldBeforeEachOpenAndTransferAndAFailureReachesNothing) {
    gTimeTold = TimeTold{};
    gTimeTold.device = mailbox("DSK1:", "DARVENT0001");
    appState.link.output.observers.tellDeviceTime = [](std::string* reason) {
        gTimeTold.seen.emplace_back(gTimeTold.device->opens, gTimeTold.device->reads);
        if (gTimeTold.refuse) *reason = "the simulator was not told the time";
        return !gTimeTold.refuse;
    };
    discoverLinkDevice();
    ASSERT_EQ(appState.link.linkOpen, 1u);
    // The hook is told once before the open, when there are no opens yet, and once after it,
    // before the signature read.
    EXPECT_EQ(gTimeTold.seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
    EXPECT_TRUE(readIdleSector());
    EXPECT_EQ(gTimeTold.seen.back(), std::make_pair(1, 1));

    gTimeTold.refuse = true;
    EXPECT_FALSE(readIdleSector());
    // The refused idle read fails and reads stays at 2, so the device was not reached.
    EXPECT_EQ(gTimeTold.device->reads, 2);
    discoverLinkDevice();
    EXPECT_EQ(appState.link.linkOpen, 0u);
    // Discovery closes the held handle, the hook refuses before the reopen, and opens stays at 1.
    EXPECT_EQ(gTimeTold.device->opens, 1);
    gTimeTold = {};
}

TEST_F(Discovery, NothingToOpenLeavesLinkClosed) {
    // With no device present, a stale linkOpen of 1 is cleared.
    appState.link.linkOpen = 1;
    discoverLinkDevice();
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_EQ(appState.link.linkHandle, nullptr);
}

TEST_F(Discovery, VariantFollowsMatchesAndSurvivesFailedPasses) {
    auto dsk4 = mailbox("DSK4:", "DARVENT0002");
    discoverLinkDevice();
    EXPECT_EQ(appState.shared.linkVariant, 1);

    // The held handle is closed first, or the exclusive reopen of DSK4: would fail.
    discoverLinkDevice();
    EXPECT_EQ(appState.link.linkOpen, 1u);

    // Edits the signature in place in device memory, at byte kSignatureSector × kSectorBytes.
    uint8_t* signature = dsk4->bytes.data() + kSignatureSector * kSectorBytes;
    std::memcpy(signature, "DARVENT0001", 11);
    discoverLinkDevice();
    EXPECT_EQ(appState.shared.linkVariant, 0);
    std::memcpy(signature, "DARVENT0002", 11);
    discoverLinkDevice();
    EXPECT_EQ(appState.shared.linkVariant, 1);

    dsk4->vanished = true;
    discoverLinkDevice();
    EXPECT_EQ(appState.link.linkOpen, 0u);
    // A vanished device closes the link but keeps the last matched variant, 1.
    EXPECT_EQ(appState.shared.linkVariant, 1);
}

} // namespace
