// The whole program in-process, headless, against the simulator with the real threads.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "core/state.h"
#include "panel/artwork.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "resources/resources.h"
#include "sim/sim.h"
#include "tests/support/support.h"

namespace {

using Packet = sim::Packet;

constexpr uint32_t kRunOnUi = platform::msgUser + 77;

// A message target on the UI thread: whatever the test wants to look at is read there, between
// two messages, never while the UI thread draws.
intptr_t probeProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == kRunOnUi) (*reinterpret_cast<std::function<void()>*>(lParam))();
    return 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime = testsupport::makeTempDir("runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        card = testsupport::makeTempDir("card");
        size_t size = 0;
        const uint8_t* wallpaper = defaultWallpaperFile(&size);
        std::ofstream(card + "/" + kWallpaperFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(wallpaper), static_cast<std::streamsize>(size));
    }
    void TearDown() override {
        // Whatever failed, end the program so the thread can be joined.
        if (ui.joinable()) {
            onUi([] { platform::postQuitMessage(0); });
            ui.join();
        }
    }

    // One run of the program on its own UI thread, as the entry point would start it.
    void start() {
        testsupport::freshState();
        sim::resetSimulators();
        platform::registerDeviceBackend(sim::simDeviceBackend());
        platform::mapDevice("DSK1:", "sim");
        platform::setStorageCardFolder(card);
        mcu = sim::simulatorFor("sim");
        probe = nullptr;
        ui = std::thread([this] {
            std::string error;
            platform::selectDisplay("headless", {}, &error);
            platform::registerWindowClass("probe", probeProc);
            platform::Window* window =
                platform::createWindow("probe", "probe", platform::WindowStyle::popup, 0, 0, 1, 1);
            probe.store(window);
            exitCode = runPanel();
            platform::shutdownDisplay();
        });
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return platform::findWindow("VELDT_VER120", "") != nullptr; }));
        mainWindow = platform::findWindow("VELDT_VER120", "VELDT_VER120");
        // The link has found the mailbox and sent its four start-up packets.
        ASSERT_GE(sim::waitForPackets(mcu, 4, testsupport::kPatienceMs), 4u);
    }
    int finish() {
        ui.join();
        return exitCode;
    }

    void onUi(std::function<void()> work) {
        platform::sendMessage(probe.load(), kRunOnUi, 0, reinterpret_cast<intptr_t>(&work));
    }
    uint32_t pixelAt(int x, int y) {
        uint32_t pixel = 0;
        onUi([&] {
            int width = 0, height = 0;
            const uint32_t* pixels = platform::windowPixels(mainWindow, &width, &height);
            if (pixels) pixel = pixels[y * width + x] & 0xFFFFFF;
        });
        return pixel;
    }
    // The packets the device received after the first `from`.
    std::vector<Packet> packetsFrom(size_t from) {
        std::vector<Packet> all = sim::receivedPackets(mcu);
        return std::vector<Packet>(all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())),
                                   all.end());
    }
    size_t packetCount() { return sim::receivedPackets(mcu).size(); }
    void tapAndWait(int x, int y) {
        size_t before = packetCount();
        platform::penDown(x, y);
        platform::penUp(x, y);
        // The pen-up release packet reaching the device shows both were handled.
        ASSERT_GE(sim::waitForPackets(mcu, before + 1, testsupport::kPatienceMs), before + 1);
    }

    std::string runtime, card;
    sim::Simulator* mcu = nullptr;
    std::thread ui;
    std::atomic<platform::Window*> probe{nullptr};
    platform::Window* mainWindow = nullptr;
    int exitCode = -1;
};

TEST_F(ProgramTest, RunsAgainstTheSimulatorAndEndsFromTheExitCorner) {
    start();
    EXPECT_FALSE(platform::isWindowShown(mainWindow));

    // Hidden, with the settings at 0: the first three status ticks each report 0xBD.
    ASSERT_GE(sim::waitForPackets(mcu, 7, testsupport::kPatienceMs), 7u);
    for (const Packet& packet : packetsFrom(4))
        EXPECT_EQ(packet, (Packet{0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 3, 0xBD, 0x30}));
    uint8_t usbBit = 0;
    onUi([&] { usbBit = appState.shared.statusUsbBit; });

    // The MCU asks for the panel.
    size_t before = packetCount();
    sim::pushEvent(mcu, 'S');
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::isWindowShown(mainWindow); }));
    ASSERT_GE(sim::waitForPackets(mcu, before + 1, testsupport::kPatienceMs), before + 1);
    EXPECT_EQ(packetsFrom(before)[0],
              (Packet{0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 3, uint8_t(0xB0 + usbBit), 0x30}));
    bool inFront = false;
    onUi([&] { inFront = platform::foregroundWindow() == mainWindow; });
    EXPECT_TRUE(inFront);

    // SEEK up, then the pen lifts.
    before = packetCount();
    platform::penDown(275, 390);
    ASSERT_GE(sim::waitForPackets(mcu, before + 1, testsupport::kPatienceMs), before + 1);
    platform::penUp(275, 390);
    const Packet seekUp = {0xA5, 0xE3, 0x30, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
    const Packet release = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(testsupport::waitUntil([&] { return packetsFrom(before).back() == release; }));
    std::vector<Packet> pressed = packetsFrom(before);
    EXPECT_EQ(pressed.front(), seekUp);
    // A slow machine may let the 270 ms repeat in before the pen-up; nothing else may come.
    for (size_t i = 0; i + 1 < pressed.size(); ++i) EXPECT_EQ(pressed[i], seekUp) << i;

    // Every LCD pixel lit; the SCREEN key switches to the wallpaper view with the small mirror.
    std::vector<uint8_t> lit(sim::kLcdWidth * sim::kLcdHeight, 1);
    sim::setLcdImage(mcu, lit.data());
    platform::penDown(500, 25);
    platform::penUp(500, 25);
    const uint32_t scheme0 = 0xFF1400, scheme1 = 0x0032FF;
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelAt(630, 420) == scheme0; }))
        << std::hex << pixelAt(630, 420);
    // The colour tap in the small mirror's corner moves to the next scheme.
    tapAndWait(630, 420);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelAt(630, 420) == scheme1; }))
        << std::hex << pixelAt(630, 420);

    // The save timer writes the changed scheme within about five seconds.
    EXPECT_TRUE(testsupport::waitUntil([&] { return readFile(card + "/tzSET.DAT") == "__10"; }));

    // Back to the full panel, then the exit corner.
    tapAndWait(100, 100);
    platform::penDown(780, 5);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(platform::windowTitle(mainWindow), "") << "gone";

    // A restart finds the scheme again.
    start();
    int32_t colourMode = -1;
    onUi([&] { colourMode = appState.view.settings.colourMode; });
    EXPECT_EQ(colourMode, 1);
    sim::pushEvent(mcu, 'S');
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::isWindowShown(mainWindow); }));
    platform::penDown(771, 29);
    EXPECT_EQ(finish(), 0);
}

// The window closed by someone else ends the program as cleanly as the exit corner does.
TEST_F(ProgramTest, ClosedWindowEndsWithZero) {
    start();
    onUi([&] { platform::postMessage(mainWindow, platform::msgClose); });
    EXPECT_EQ(finish(), 0);
}

} // namespace
