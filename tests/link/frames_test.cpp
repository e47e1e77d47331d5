/*
 * Tests the link's frame path: mailbox reads (ten sectors when streaming, one when idle), decoding
 * of each sector's event byte and three tagged chunks into page memory, and expansion into the
 * panel image. Each page byte is a column of eight pixels, and bit k lights row 8 × page + k.
 * expandPages compares page memory with shownPages and rewrites only changed bytes of pages 0–14
 * within columns 2–312. It records them and sends one repaint if anything changed. Events and
 * repaints go to a panel window owned by the test thread and are collected in received().
 */
#include <gtest/gtest.h>
#include <random>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

// Decoding runs on the test thread; the panel window is ours too, so its messages nest.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        device = mailbox("DSK1:");
        openLink("DSK1:");
        makePanelWindow();
    }
    void TearDown() override {
        if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    }

    // The image is row-major, kLcdWidth bytes per row, with each pixel 0 or 255.
    uint8_t pixel(int x, int y) { return appState.shared.panelImage.snapshot()[y * kLcdWidth + x]; }
    // Pages are contiguous, so page(0) indexed up to kPageCount × kPageBytes covers all page
    // memory.
    uint8_t* page(int p) { return appState.lcd.pageMemory + p * kPageBytes; }

    std::shared_ptr<testsupport::MemoryDevice> device;
};

struct ByteCountCase {
    bool streaming;
    uint32_t shortBy;
    bool good;
    const char* lossReason; // for a read that does not count
};

TEST_F(Frames, ReadsCountAsGoodOnlyAboveTheByteCountLimits) {
    // 5119 and 511 bytes pass; 5118 and 510 fail and decode nothing.
    const ByteCountCase cases[] = {
        {true, 1, true, ""},
        {true, 2, false, "short read at sector 629 (5118 of 5120 bytes)"},
        {false, 1, true, ""},
        {false, 2, false, "short read at sector 629 (510 of 512 bytes)"}};
    // Each sector carries event 0x41 and chunks tagged 0x05 holding 9. shortBy shrinks the
    // returned byte count; for example, 5120 − 2 = 5118 when streaming.
    for (const ByteCountCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "streaming " << c.streaming << " short by " << c.shortBy);
        received().clear();
        std::memset(appState.lcd.pageMemory, 0, sizeof appState.lcd.pageMemory);
        {
            std::lock_guard lock(device->mutex);
            for (int k = 0; k < kFrameSectors; k++)
                fillSector(mailboxSector(*device, k), 0x41, {0x05, 0x05, 0x05}, {9, 9, 9});
            device->shortBy = c.shortBy;
        }
        appState.link.lossReason.clear();
        bool ok = c.streaming ? readFrameSectors() : readIdleSector();
        EXPECT_EQ(ok, c.good);
        EXPECT_EQ(appState.link.lossReason, c.lossReason);
        // The request is set for the mode even when the read fails: 10 sectors and 5120 bytes when
        // streaming, 1 and 512 when idle.
        EXPECT_EQ(appState.link.linkRequest.sectorCount, c.streaming ? 10u : 1u);
        EXPECT_EQ(appState.link.linkRequest.bufferLength, c.streaming ? 5120u : 512u);
        int events = c.good ? (c.streaming ? 10 : 1) : 0;
        EXPECT_EQ(countReceived(WM_PANEL_EVENT), events);
        // Only streaming reads take chunks.
        EXPECT_EQ(page(5)[0], c.good && c.streaming ? 9 : 0);
    }
}

TEST_F(Frames, FailedTransferDecodesNothing) {
    fillSector(mailboxSector(*device, 0), 0x41, {0x8E, 0, 0}, {0xFF, 0xFF, 0xFF});
    // Both reads fail, so no chunk or event may pass.
    device->failReads = 2;
    EXPECT_FALSE(readFrameSectors());
    EXPECT_FALSE(readIdleSector());
    EXPECT_EQ(appState.link.lossReason, "cannot read sector 629");
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(appState.shared.mcuEvent, 0);
    EXPECT_EQ(page(0)[0], 0);
}

struct TagCase {
    uint8_t tag;
    int page;
    int column;
};

TEST_F(Frames, ChunkTagChoosesPageAndHalf) {
    const TagCase cases[] = {{0x7F, 15, 160}, {0x80, 0, 160}, {0x0E, 14, 0},
                             {0x8E, 14, 160}, {0x03, 3, 0},   {0xF3, 3, 160}};
    for (const TagCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tag " << int(c.tag));
        std::memset(appState.lcd.pageMemory, 0, sizeof appState.lcd.pageMemory);
        uint8_t sector[kSectorBytes];
        fillSector(sector, 0, {c.tag, 0x0A, 0x0A}, {0x5A, 0, 0});
        decodeFrameSector(sector);
        int placed = 0;
        // Exactly kChunkBytes bytes change in all of page memory.
        for (int i = 0; i < kPageCount * kPageBytes; i++) placed += page(0)[i] == 0x5A;
        EXPECT_EQ(placed, kChunkBytes);
        EXPECT_EQ(page(c.page)[c.column], 0x5A);
        EXPECT_EQ(page(c.page)[c.column + kChunkBytes - 1], 0x5A);
    }
}

TEST_F(Frames, ZeroSectorLeavesChunkTwoAtPageZero) {
    std::memset(page(0), 0x77, kPageBytes);
    uint8_t sector[kSectorBytes];
    // All three chunks are tagged 0, so each lands at page 0, column 0 in turn. The last one,
    // holding 0, wins, and bytes beyond one chunk stay 0x77.
    fillSector(sector, 0, {0, 0, 0}, {1, 2, 0});
    decodeFrameSector(sector);
    EXPECT_EQ(page(0)[0], 0);
    EXPECT_EQ(page(0)[159], 0);
    EXPECT_EQ(page(0)[160], 0x77);
    EXPECT_TRUE(received().empty());
}

TEST_F(Frames, FrameEndInChunkZeroExpandsBeforeTheRestIsCopied) {
    // Chunk 0 ends the frame (page 14, second half); chunk 1 would light page 0 if it came first.
    uint8_t sector[kSectorBytes];
    fillSector(sector, 0, {0x8E, 0x00, 0x00}, {0x01, 0xFF, 0xFF});
    decodeFrameSector(sector);
    // Chunk 0 puts 0x01 into page 14 from column 160, so only row 112 lights. Page 0 holds 0xFF
    // but stays unexpanded.
    EXPECT_EQ(pixel(200, 112), 255);
    EXPECT_EQ(pixel(200, 113), 0);
    EXPECT_EQ(pixel(100, 0), 0);
    EXPECT_EQ(page(0)[100], 0xFF);
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 1);
}

TEST_F(Frames, ChangedByteRewritesItsEightPixelsAndRepaints) {
    // With the image fully lit and shownPages all 0xFF, byte 0x81 (bits 0 and 7) keeps rows 16 and
    // 23 lit at column 100 and clears rows 17 to 22.
    appState.shared.panelImage.write([](LcdImage::Pixels& pixels) { pixels.fill(255); });
    std::memset(appState.lcd.shownPages, 0xFF, sizeof appState.lcd.shownPages);
    page(2)[100] = 0x81;
    appState.shared.ticksSinceRepaint = 7;
    expandPages();

    EXPECT_EQ(pixel(100, 16), 255);
    for (int y = 17; y <= 22; y++) EXPECT_EQ(pixel(100, y), 0) << "row " << y;
    EXPECT_EQ(pixel(100, 23), 255);
    EXPECT_EQ(appState.lcd.shownPages[2 * kPageBytes + 100], 0x81);
    EXPECT_EQ(countReceived(WM_PANEL_REPAINT), 1);
    EXPECT_EQ(appState.shared.ticksSinceRepaint, 0u);
}

TEST_F(Frames, FirstFrameLightsExactlyTheSetBitsWithinShownColumns) {
    // shownPages starts at zero, so every byte differs, and pixels light in all rows but only in
    // columns 2–312.
    std::memset(appState.lcd.pageMemory, 0xFF, sizeof appState.lcd.pageMemory);
    expandPages();
    const LcdImage::Pixels image = appState.shared.panelImage.snapshot();
    for (int y = 0; y < kLcdHeight; y++)
        for (int x = 0; x < kLcdWidth; x++)
            ASSERT_EQ(image[y * kLcdWidth + x], x >= 2 && x <= 312 ? 255 : 0) << x << "," << y;
}

TEST_F(Frames, IdenticalFrameSendsNothingAndKeepsTheCounter) {
    page(3)[50] = 0x10;
    expandPages();
    received().clear();
    // The second pass finds shownPages equal to page memory, so it sends nothing and leaves the
    // counter at 5.
    appState.shared.ticksSinceRepaint = 5;
    expandPages();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(appState.shared.ticksSinceRepaint, 5u);
}

TEST_F(Frames, BytesOutsideTheShownAreaChangeNothing) {
    // Each place is outside what is shown: column 1, column 313, page 15, column 0 and column 319.
    const int places[][2] = {{0, 1}, {7, 313}, {15, 100}, {14, 0}, {3, 319}};
    for (const auto& place : places) page(place[0])[place[1]] = 0xFF;
    expandPages();
    EXPECT_TRUE(received().empty());
    for (uint8_t b : appState.shared.panelImage.snapshot()) ASSERT_EQ(b, 0);
}

// The vector expansion against the plain walk over every shown column, from random page
// memories (sparse changes and whole new frames), remembered pages and images: the same pixels,
// the same remembered bytes, the same answer, and the pages that changed told as changed bands;
// a column whose byte did not change keeps whatever its pixels held.
TEST_F(Frames, ExpansionMatchesThePlainColumnWalk) {
    std::mt19937 random(11);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        // Rounds divisible by 5 change nothing, rounds with remainder 1 mod 3 rewrite every byte
        // in order, and the rest change 1 to 400 random bytes. Round 10 goes to the first group
        // because that test comes first.
        const int changes = round % 5 == 0   ? 0
                            : round % 3 == 1 ? kPageCount * kPageBytes
                                             : 1 + static_cast<int>(random() % 400);
        for (int i = 0; i < changes; ++i) {
            const int at =
                changes == kPageCount * kPageBytes ? i : random() % (kPageCount * kPageBytes);
            page(0)[at] = static_cast<uint8_t>(random());
        }
        LcdImage::Pixels image = appState.shared.panelImage.snapshot();
        // Every seventh round scrambles the image, so unchanged columns must keep the scrambled
        // pixels.
        if (round % 7 == 0)
            for (uint8_t& px : image) px = static_cast<uint8_t>(random());
        appState.shared.panelImage.write([&](LcdImage::Pixels& pixels) { pixels = image; });
        uint8_t shown[sizeof appState.lcd.shownPages];
        std::memcpy(shown, appState.lcd.shownPages, sizeof shown);
        LcdImage::Bands bands = 0;
        for (int p = 0; p < 15; p++)
            for (int x = 2; x <= 312; x++) {
                const uint8_t b = page(p)[x];
                if (b == shown[p * kPageBytes + x]) continue;
                // The reference walk: each changed byte rewrites its eight pixels, updates the
                // remembered copy and sets page bit p in the band mask.
                for (int k = 0; k < 8; k++)
                    image[(8 * p + k) * kLcdWidth + x] = b >> k & 1 ? 255 : 0;
                shown[p * kPageBytes + x] = b;
                bands |= 1u << p;
            }
        const uint64_t before = appState.shared.panelImage.generation();
        received().clear();
        expandPages();
        EXPECT_EQ(countReceived(WM_PANEL_REPAINT), bands ? 1 : 0);
        LcdImage::Pixels now;
        LcdImage::Bands told = 0;
        // This also reports the bands changed since generation before, which must equal the
        // reference mask.
        appState.shared.panelImage.snapshot(now.data(), before, &told);
        EXPECT_TRUE(now == image);
        EXPECT_EQ(told, bands);
        EXPECT_EQ(std::memcmp(appState.lcd.shownPages, shown, sizeof shown), 0);
        if (HasFailure()) return;
    }
}

TEST_F(Frames, TenEventsArriveInSectorOrder) {
    for (int k = 0; k < kFrameSectors; k++)
        fillSector(mailboxSector(*device, k), uint8_t(0x80 + k), {1, 1, 1}, {0, 0, 0});
    ASSERT_TRUE(readFrameSectors());
    ASSERT_EQ(received().size(), 10u);
    for (int k = 0; k < kFrameSectors; k++) {
        EXPECT_EQ(received()[k].msg, WM_PANEL_EVENT);
        EXPECT_EQ(received()[k].event, 0x80 + k);
    }
}

TEST_F(Frames, IdleSectorDeliversOnlyItsEvent) {
    fillSector(mailboxSector(*device, 0), 0, {0x8E, 0x8E, 0x8E}, {0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(readIdleSector());
    // Idle reads skip chunks, so page 14 stays 0, and an event byte of 0 sends nothing.
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(page(14)[200], 0);

    mailboxSector(*device, 0)[kEventOffset] = 'S';
    ASSERT_TRUE(readIdleSector());
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].event, 'S');
    EXPECT_EQ(page(14)[200], 0);
}

} // namespace
