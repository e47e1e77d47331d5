// The real link thread against the simulator and memory devices; the test thread plays the UI
// thread with its own message loop.
#include <functional>
#include <gtest/gtest.h>
#include <utility>

#include "link/worker_internal.h"
#include "platform/clock.h"
#include "sim/sim.h"
#include "tests/link/link_support.h"
#include "tests/support/support.h"

using namespace linktest;

namespace {

// The four sectors the link writes after it finds the mailbox; the tests compare only the first 12
// bytes of each.
const uint8_t kStartupPackets[4][12] = {
    {0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x12, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB9, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xBD, 0x30},
};

// Runs linkThreadMain on its own thread against the simulator backend and memory mailboxes. The
// test thread owns the panel window and pumps its messages.
class LinkThread : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registers the simulator backend and resets every simulator, so "sim" targets start empty
        // in each test.
        testsupport::freshState();
        platform::registerDeviceBackend(sim::simDeviceBackend());
        sim::resetSimulators();
        // The panel window is created on the test thread, so the link's repaint and event messages
        // reach this thread's loop.
        panel = makePanelWindow();
        appState.shared.lcdStreaming = 1; // as start-up leaves it
    }
    // stop() does nothing once the thread is gone, so tests that stop early are not joined twice.
    void TearDown() override { stop(); }

    void start() {
        thread = platform::startThread("link", linkThreadMain, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    // Asks the thread to stop, waits for it, then nulls the pointer so later calls return at once.
    void stop() {
        if (!thread) return;
        platform::requestStop(thread);
        platform::joinThread(thread);
        thread = nullptr;
    }

    // Runs the test thread's loop, answering the link's messages, until done() or the time is up.
    bool pumpUntil(const std::function<bool()>& done,
                   uint32_t timeoutMs = testsupport::kPatienceMs) {
        // The deadline is taken once; each pass checks done() before the clock.
        uint64_t end = platform::nowMs() + timeoutMs;
        while (!done()) {
            if (platform::nowMs() > end) return false;
            // Re-armed on every pass, so getMessage wakes about every 20 ms even when the link
            // posts nothing, and done() and the deadline keep getting checked.
            platform::setTimer(panel, 1, 20);
            platform::Message message;
            // A false from getMessage ends the wait as a failure.
            if (!platform::getMessage(message)) return false;
            platform::dispatchMessage(message);
        }
        return true;
    }

    // Copied under the device mutex because the link thread appends writes at the same time.
    static std::vector<std::vector<uint8_t>> writes(testsupport::MemoryDevice& device) {
        std::lock_guard lock(device.mutex);
        return device.writes;
    }
    // Compares only the packet's own bytes at the start of each recorded sector.
    static bool wrote(testsupport::MemoryDevice& device, const PanelPacket& packet) {
        for (const auto& sector : writes(device))
            if (std::memcmp(sector.data(), &packet, sizeof packet) == 0) return true;
        return false;
    }

    platform::Window* panel = nullptr;
    platform::Thread* thread = nullptr;
};

TEST_F(LinkThread, FindsTheSignedDeviceSendsStartupPacketsAndReleasesItAtStop) {
    // DSK1 is a mailbox with an empty signature, and DSK2 maps to the simulator. The link must
    // open DSK1 once, pass it by and use DSK2.
    auto unsigned1 = mailbox("DSK1:", "");
    platform::mapDevice("DSK2:", "sim:v2");
    sim::Simulator* simulator = sim::simulatorFor("sim:v2");
    start();

    ASSERT_GE(sim::waitForPackets(simulator, 4, testsupport::kPatienceMs), 4u);
    std::vector<sim::Packet> packets = sim::receivedPackets(simulator);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(std::memcmp(packets[i].data(), kStartupPackets[i], 12), 0) << "packet " << i;
    stop();

    EXPECT_EQ(appState.shared.linkVariant, 1);
    EXPECT_EQ(appState.link.discoveryFailures, 0u);
    EXPECT_EQ(unsigned1->opens, 1);
    EXPECT_EQ(appState.link.linkHandle, nullptr);
    // Opening DSK2 again after the stop shows the link let the device go.
    platform::Device* again = platform::openDevice("DSK2:");
    EXPECT_NE(again, nullptr) << "the link kept the device after it stopped";
    if (again) platform::closeDevice(again);
}

TEST_F(LinkThread, StreamingDeliversEventsAndFramesToTheUiThread) {
    platform::mapDevice("DSK1:", "sim");
    sim::Simulator* simulator = sim::simulatorFor("sim");
    start();
    ASSERT_GE(sim::waitForPackets(simulator, 4, testsupport::kPatienceMs), 4u);

    // Two lit pixels: (100, 16) and (312, 119).
    std::vector<uint8_t> lcd(kLcdWidth * kLcdHeight, 0);
    lcd[16 * kLcdWidth + 100] = 1;
    lcd[119 * kLcdWidth + 312] = 1;
    sim::setLcdImage(simulator, lcd.data());
    sim::pushEvent(simulator, 0x83);

    // The link writes the image before it asks for the repaint, so both are waited for.
    std::vector<uint8_t> image(lcd.size());
    // Polls the panel image while pumping, and waits for three things: event 0x83 logged by
    // panelProc, at least one repaint, and both pixels shown as 255.
    bool shown = pumpUntil([&] {
        appState.shared.panelImage.snapshot(image.data());
        bool event = false;
        for (const Received& r : received()) event |= r.msg == WM_PANEL_EVENT && r.event == 0x83;
        return event && countReceived(WM_PANEL_REPAINT) >= 1 &&
               image[16 * kLcdWidth + 100] == 255 && image[119 * kLcdWidth + 312] == 255;
    });
    EXPECT_TRUE(shown) << "event, repaint and both pixels";
    // Every pixel must match: lit source pixels become 255, all others 0.
    for (size_t i = 0; i < image.size(); i++)
        ASSERT_EQ(image[i], lcd[i] ? 255 : 0) << "pixel " << i % kLcdWidth << "," << i / kLcdWidth;
}

TEST_F(LinkThread, RecoversFromARefusedWrite) {
    auto box = mailbox("DSK1:");
    start();
    // Waits for the four start-up writes before the device starts refusing.
    ASSERT_TRUE(pumpUntil([&] { return writes(*box).size() >= 4; }));
    {
        std::lock_guard lock(box->mutex);
        box->failWrites = 1;
    }
    queuePanelPacket(numberedPacket(1), OutgoingPacketKind::answer);
    queuePanelPacket(numberedPacket(2), OutgoingPacketKind::answer);
    // The refused packet stays first and goes once the mailbox is found again.
    EXPECT_TRUE(pumpUntil([&] { return wrote(*box, numberedPacket(2)); }));
    EXPECT_TRUE(wrote(*box, numberedPacket(1)));
    stop();
    // Two opens: the first, and the one after the refused write.
    EXPECT_EQ(box->opens, 2);
}

TEST_F(LinkThread, RecoversWhenTheDeviceComesBack) {
    auto box = mailbox("DSK1:");
    start();
    ASSERT_TRUE(pumpUntil([&] { return writes(*box).size() >= 4; }));
    {
        std::lock_guard lock(box->mutex);
        box->vanished = true;
    }
    // A second look in vain: the link has lost the device and counted a failed pass.
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(box->mutex);
        return box->refusedOpens >= 2;
    }));
    queuePanelPacket(numberedPacket(5), OutgoingPacketKind::answer);
    // While the device is gone, the queued packet must not reach it.
    EXPECT_FALSE(wrote(*box, numberedPacket(5)));
    {
        std::lock_guard lock(box->mutex);
        box->vanished = false;
    }
    EXPECT_TRUE(pumpUntil([&] { return wrote(*box, numberedPacket(5)); }));
    stop();
    // At least one failed discovery pass was counted.
    EXPECT_GE(appState.link.discoveryFailures, 1u);
}

TEST_F(LinkThread, QuietLinkForcesRepaints) {
    // Zero sectors carry no frame end, so only the forced repaint can reach the window.
    mailbox("DSK1:");
    start();
    // Three repaints show the forced repaint recurs on a quiet link.
    EXPECT_TRUE(pumpUntil([&] { return countReceived(WM_PANEL_REPAINT) >= 3; }));
}

// The ending sends a press and its release queued just before it, one a tick, then stops.
TEST_F(LinkThread, EndingSendsWhatIsQueuedThenStops) {
    auto box = mailbox("DSK1:");
    // With no output window set, panel messages are dropped.
    appState.link.output = {}; // as after the ending closed the UI queue: sends go nowhere
    // Not streaming, so each tick reads one sector.
    appState.shared.lcdStreaming = 0;
    start();
    // Waits without pumping; nothing is needed from the UI loop here.
    testsupport::waitUntil([&] { return writes(*box).size() >= 4; });
    ASSERT_EQ(writes(*box).size(), 4u) << "the start-up packets";
    // The release is a plain packet built with code 0x00.
    const PanelPacket press = numberedPacket(1), release = makePanelPacket(0x00);
    queuePanelPacket(press, OutgoingPacketKind::press);
    queuePanelPacket(release, OutgoingPacketKind::release);
    // Hands the thread to appState.link so stopLinkThread joins it, and nulls the fixture's copy
    // so TearDown does not stop it again.
    appState.link.thread = std::exchange(thread, nullptr);
    stopLinkThread();

    const auto sent = writes(*box);
    // Exactly six writes: the four start-up packets, then the press and the release, in order.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(std::memcmp(sent[4].data(), &press, sizeof press), 0);
    EXPECT_EQ(std::memcmp(sent[5].data(), &release, sizeof release), 0);
    EXPECT_EQ(appState.link.linkHandle, nullptr);
}

TEST_F(LinkThread, StopEndsTheSearchForAMissingDevice) {
    auto box = mailbox("DSK1:");
    // The device is gone from the start, so every open is refused.
    box->vanished = true;
    start();
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(box->mutex);
        return box->refusedOpens >= 2;
    }));
    stop();
    // After the stop the link is closed, at least one failed pass was counted, no link window
    // remains and the panel received nothing.
    EXPECT_EQ(appState.link.linkOpen, 0u);
    EXPECT_GE(appState.link.discoveryFailures, 1u);
    EXPECT_EQ(appState.link.linkWindow, nullptr);
    EXPECT_TRUE(received().empty());
}

} // namespace
