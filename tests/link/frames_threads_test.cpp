#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "tests/link/link_support.h"
#include "tests/support/support.h"

namespace {

// A paint that the link did not ask for must never show half of one frame and half of another.
TEST(FramesThreads, SnapshotNeverMixesTwoFrames) {
    testsupport::freshState();
    std::atomic<bool> done{false};
    std::thread link([&] {
        // No main window: the repaint requests go nowhere, the expansions still run.
        for (int i = 0; i < 400; i++) {
            std::memset(appState.lcd.pageMemory, i % 2 ? 0xFF : 0x00,
                        sizeof appState.lcd.pageMemory);
            expandPages();
        }
        done = true;
    });

    std::vector<uint8_t> image(kLcdWidth * kLcdHeight);
    bool torn = false;
    int snapshots = 0;
    while (!torn && (!done || snapshots == 0)) {
        appState.shared.panelImage.snapshot(image.data());
        snapshots++;
        uint8_t first = image[2];
        for (int y = 0; y < kLcdHeight && !torn; y++)
            for (int x = 2; x <= 312; x++) torn |= image[y * kLcdWidth + x] != first;
    }
    link.join();
    EXPECT_FALSE(torn) << "after " << snapshots << " snapshots";
}

} // namespace
