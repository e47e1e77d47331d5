// The whole panel in-process against the simulator served by nbdkit as a process of its own, over
// a Unix socket: the plugin's packet log shows what reached the MCU side.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/startup.h"
#include "core/state.h"
#include "panel/artwork.h"
#include "panel/layout.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "resources/resources.h"
#include "sim/control.h"
#include "sim/sim.h"
#include "tests/support/support.h"

namespace {

using Packet = sim::Packet;

// A private message: probeProc answers it by calling the std::function whose address is in lParam.
constexpr uint32_t kRunOnUi = platform::msgUser + 78;

// The four packets the panel sends at start-up, in this order; other packets may come between them
// in the log.
const Packet kStartup[4] = {
    {0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x12, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB9, 0x30},
    {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xBD, 0x30},
};
// The packet that follows each key press in the log.
const Packet kRelease = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Builds a key packet that differs only in bytes 6 and 7; the taps on presets 2 to 5 are expected
// to send (0x10, 0x20), (0x10, 0x10), (0x20, 0x10) and (0x20, 0x20).
Packet preset(uint8_t byte6, uint8_t byte7) {
    return {0xA5, 0xE3, 0x30, 0, 0, 0, byte6, byte7, 0, 0, 0, 0};
}

intptr_t probeProc(platform::Window*, uint32_t msg, uintptr_t, intptr_t lParam) {
    // The function lives on onUi's stack, so this relies on sendMessage returning only after the
    // call has run.
    if (msg == kRunOnUi) (*reinterpret_cast<std::function<void()>*>(lParam))();
    return 0;
}

// One packet a line, as hex bytes.
std::vector<Packet> readLog(const std::string& path) {
    std::vector<Packet> packets;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream bytes(line);
        Packet packet{};
        unsigned value = 0;
        size_t n = 0;
        while (n < packet.size() && bytes >> std::hex >> value) packet[n++] = uint8_t(value);
        if (n == packet.size()) packets.push_back(packet);
    }
    return packets;
}

// Checks that wanted appears in log as a subsequence, searching for each packet after the previous
// match. With log A X B, {A, B} holds and {B, A} does not; a packet wanted twice needs two
// entries.
bool inOrder(const std::vector<Packet>& log, std::initializer_list<Packet> wanted) {
    auto at = log.begin();
    for (const Packet& packet : wanted) {
        at = std::find(at, log.end(), packet);
        if (at == log.end()) return false;
        ++at;
    }
    return true;
}

// A sanitizer build's plugin needs the sanitizer's runtime loaded first into nbdkit, which was
// built without it: the one this test runs with.
std::string sanitizerRuntime() {
    // Scans this process's mapped files for an ASan or TSan runtime and returns the first path
    // found, or an empty string when neither is loaded.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t path = line.find('/');
        if (path == std::string::npos) continue;
        std::string file = line.substr(path);
        for (const char* runtime : {"/libasan.so", "/libtsan.so"})
            if (file.find(runtime) != std::string::npos) return file;
    }
    return "";
}

std::string serverEnvironment() {
    std::string runtime = sanitizerRuntime();
    // A prefix for the shell command; leak checking is turned off inside nbdkit.
    return runtime.empty() ? "" : "LD_PRELOAD=" + runtime + " ASAN_OPTIONS=detect_leaks=0 ";
}

// Looks for an executable of that name in each directory of PATH; an unset PATH finds nothing.
bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef FRONTPANEL_SIM_PLUGIN
        GTEST_SKIP() << "the simulator's nbdkit plugin was not built (no nbdkit-plugin-dev)";
#endif
        // Each missing piece skips the test. Otherwise SetUp builds a work folder with a private
        // runtime folder and a storage card holding the default wallpaper, and maps DSK1: to the
        // server's socket before any server exists.
        if (!FRONTPANEL_NBD) GTEST_SKIP() << "built without NBD support: the panel cannot reach it";
        if (!onPath("nbdkit")) GTEST_SKIP() << "nbdkit is not installed";
        work = testsupport::makeTempDir("plugin");
        socket = work + "/mcu.sock";
        std::string runtime = work + "/run", card = work + "/card";
        mkdir(runtime.c_str(), 0700);
        mkdir(card.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        size_t size = 0;
        const uint8_t* wallpaper = defaultWallpaperFile(&size);
        std::ofstream(card + "/" + kWallpaperFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(wallpaper), std::streamsize(size));
        testsupport::freshState();
        platform::setStorageCardFolder(card);
        platform::mapDevice("DSK1:", "nbd+unix:///?socket=" + socket);
    }
    void TearDown() override {
        if (ui.joinable()) {
            // Quitting is posted from the UI thread itself, so runPanel returns and the thread can
            // be joined; the server is killed only after that.
            onUi([] { platform::postQuitMessage(0); });
            ui.join();
        }
        stopServer();
    }

    void startServer(const std::string& log, const std::string& settings = "") {
        std::string pidFile = work + "/nbdkit.pid";
        // The old socket and pid file are removed first, so the wait below can only see the new
        // server's pid file.
        unlink(socket.c_str());
        unlink(pidFile.c_str());
        // exec lets nbdkit replace the shell, so the forked pid is nbdkit's own and both SIGKILL
        // and SIGTERM reach it; --exit-with-parent ends it if the test process dies.
        std::string command = serverEnvironment() + "exec nbdkit --unix " + socket +
                              " --foreground --exit-with-parent -P " + pidFile + " " + plugin() +
                              " log=" + log + " " + settings;
        server = fork();
        if (server == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            // Reached only if the shell could not be started.
            _exit(127);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return access(pidFile.c_str(), F_OK) == 0; }))
            << "nbdkit did not come up";
    }
    void stopServer() {
        if (server <= 0) return;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        // Setting server to 0 makes a second call do nothing, as when TearDown follows a test that
        // already stopped the server.
        server = 0;
    }

    void startPanel() {
        // Everything window-related happens on this thread: the headless display, the probe
        // window, then runPanel until a quit message arrives.
        ui = std::thread([this] {
            std::string error;
            platform::selectDisplay("headless", {}, &error);
            platform::registerWindowClass("probe", probeProc);
            // Atomic because onUi reads it from the test thread.
            probe.store(
                platform::createWindow("probe", "probe", platform::WindowStyle::popup, 0, 0, 1, 1));
            runPanel();
            platform::shutdownDisplay();
        });
        // The main window appears only once runPanel is running, which is after the probe was
        // stored, so onUi is usable from here on.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return platform::findWindow("VELDT_VER120", "") != nullptr; }));
        mainWindow = platform::findWindow("VELDT_VER120", "VELDT_VER120");
    }
    void onUi(std::function<void()> work) {
        // Runs work on the UI thread and returns when it is done; work is passed by address and
        // lives as this call's parameter until then.
        platform::sendMessage(probe.load(), kRunOnUi, 0, reinterpret_cast<intptr_t>(&work));
    }
    // The display area of the window as the UI thread last drew it.
    std::vector<uint32_t> displayArea() {
        std::vector<uint32_t> area;
        onUi([&] {
            int width = 0, height = 0;
            const uint32_t* pixels = platform::windowPixels(mainWindow, &width, &height);
            // Copies the large mirror rectangle with the top byte masked off; the result is empty
            // while the window has no pixels.
            const ScreenRect& a = kLargeMirrorRect;
            for (int y = a.y; pixels && y < a.y + a.h; y++)
                for (int x = a.x; x < a.x + a.w; x++)
                    area.push_back(pixels[y * width + x] & 0xFFFFFF);
        });
        return area;
    }
    static size_t colours(const std::vector<uint32_t>& area) {
        std::vector<uint32_t> sorted = area;
        std::sort(sorted.begin(), sorted.end());
        // Counts distinct colours; sorting first lets std::unique remove every repeat.
        return size_t(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    }
    void tap(int x, int y) {
        platform::penDown(x, y);
        platform::penUp(x, y);
    }

    static std::string plugin() {
#ifdef FRONTPANEL_SIM_PLUGIN
        // Path of the built plugin; it is empty when the plugin was not built, and SetUp then
        // skips.
        return FRONTPANEL_SIM_PLUGIN;
#else
        return "";
#endif
    }

    std::string work, socket;
    pid_t server = 0;
    std::thread ui;
    std::atomic<platform::Window*> probe{nullptr};
    platform::Window* mainWindow = nullptr;
};

TEST_F(PluginTest, PanelRunsAgainstTheServedSimulatorAndRidesOutARestart) {
    const std::string firstLog = work + "/first.log", secondLog = work + "/second.log";
    startServer(firstLog);
    startPanel();

    // Discovery, the start-up packets, and the radio's 'S' answered with a status packet.
    // Status packets of the UI thread may go between them.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return inOrder(readLog(firstLog), {kStartup[0], kStartup[1], kStartup[2], kStartup[3]});
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::isWindowShown(mainWindow); }));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // A status packet with byte 9 equal to 3 and byte 10 equal to 0xB0 or 0xB8 counts as the
        // answer to 'S'.
        for (const Packet& p : readLog(firstLog))
            if (p[2] == 0x30 && p[9] == 3 && (p[10] == 0xB0 || p[10] == 0xB8)) return true;
        return false;
    })) << "no answer to 'S'";

    // LCD frames reach the mirror, and a touch's packet changes the radio's display.
    ASSERT_TRUE(testsupport::waitUntil([&] { return colours(displayArea()) >= 2; }))
        << "no LCD frame drawn";
    // On a slow run the start-up status packets may still be pending, and a full queue would
    // rightly drop the touch's packets; let them go out first.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        uint32_t repeat = 0;
        // statusRepeat is read on the UI thread that owns it, while txQueue's count is read here
        // directly.
        onUi([&] { repeat = appState.packets.statusRepeat; });
        return repeat >= 3 && appState.shared.txQueue.count() == 0;
    }));
    std::vector<uint32_t> before = displayArea();
    tap(250, 320); // preset 2
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // The key packet and its release must both reach the first server, in that order.
        return inOrder(readLog(firstLog), {preset(0x10, 0x20), kRelease});
    }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return displayArea() != before; }))
        << "display did not change";

    // The server goes away; every key pressed meanwhile waits with its release, in order (only
    // status reports give way). The status ticks after start-up are over first, and what they
    // queued is sent.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        uint32_t repeat = 0;
        onUi([&] { repeat = appState.packets.statusRepeat; });
        return repeat >= 3 && appState.shared.txQueue.count() == 0;
    }));
    stopServer();
    // The taps below come only after the link reports lost, so they are queued rather than sent.
    ASSERT_TRUE(testsupport::waitUntil([] {
        return appState.shared.linkState.load() == LinkState::lost;
    })) << "the link did not notice the server went";
    // The first log's size is kept to show that nothing more reaches the old server.
    size_t firstCount = readLog(firstLog).size();
    tap(350, 320); // preset 3
    tap(450, 320); // preset 4
    // Two key packets and their two releases.
    ASSERT_TRUE(testsupport::waitUntil([] { return appState.shared.txQueue.count() >= 4; }))
        << "the touches were not queued";

    startServer(secondLog);
    ASSERT_TRUE(testsupport::waitUntil([&] { return readLog(secondLog).size() >= 4; }))
        << "the panel did not come back";
    // The queued packets arrive exactly as queued, before anything else in the new log: press,
    // release, press, release.
    EXPECT_EQ(readLog(secondLog),
              (std::vector<Packet>{preset(0x10, 0x10), kRelease, preset(0x20, 0x10), kRelease}));
    EXPECT_EQ(readLog(firstLog).size(), firstCount);

    // And carries on: the new server's radio shows on the mirror and hears the next touch.
    before = displayArea();
    tap(550, 320); // preset 5
    EXPECT_TRUE(testsupport::waitUntil([&] { return readLog(secondLog).size() >= 6; }));
    // Index 4 is the first packet after the four queued ones.
    EXPECT_EQ(readLog(secondLog).at(4), preset(0x20, 0x20));
    EXPECT_TRUE(testsupport::waitUntil([&] { return displayArea() != before; }))
        << "display did not change";
    EXPECT_TRUE(platform::isWindowShown(mainWindow));
}

TEST_F(PluginTest, FaultOptionsFailTheirShareAndDropOff) {
    // Opens DSK1: afresh, makes count one-sector transfers at the mailbox sector and returns how
    // many failed.
    auto transfers = [&](platform::DeviceOp op, int count) {
        platform::Device* device = platform::openDevice("DSK1:");
        EXPECT_NE(device, nullptr);
        std::vector<uint8_t> sector(512);
        int failed = 0;
        for (int i = 0; device && i < count; i++) {
            uint32_t moved = 0;
            failed += !platform::deviceTransfer(device, op, 629, 1, sector.data(), 512, &moved);
        }
        platform::closeDevice(device);
        return failed;
    };
    using platform::DeviceOp;
    startServer(work + "/a.log", "fail-reads=100");
    // fail-reads=100 fails every read and leaves writes alone.
    EXPECT_EQ(transfers(DeviceOp::read, 5), 5);
    EXPECT_EQ(transfers(DeviceOp::write, 5), 0);
    stopServer();

    startServer(work + "/b.log", "fail-writes=30 seed=7");
    int failed = transfers(DeviceOp::write, 100);
    // With 30 per cent of writes failing, 100 writes are expected to lose between 10 and 50.
    EXPECT_GT(failed, 10);
    EXPECT_LT(failed, 50);
    // The log holds exactly the writes that succeeded, and fail-writes leaves reads untouched.
    EXPECT_EQ(readLog(work + "/b.log").size(), size_t(100 - failed)) << "only the writes taken";
    EXPECT_EQ(transfers(DeviceOp::read, 20), 0);
    stopServer();

    // Away from three to eight seconds after start: requests fail, new connections are refused.
    startServer(work + "/c.log", "drop-after=3 drop-for=5");
    // DSK2: points at the same socket, so a new connection can be tried during the drop.
    platform::mapDevice("DSK2:", "nbd+unix:///?socket=" + socket);
    platform::Device* device = platform::openDevice("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> frame(5120);
    uint32_t moved = 0;
    auto read = [&] {
        return platform::deviceTransfer(device, DeviceOp::read, 629, 10, frame.data(), 5120,
                                        &moved);
    };
    EXPECT_TRUE(read());
    // Polls until a read on the connection opened before the drop fails.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !read(); })) << "never dropped off";
    EXPECT_EQ(platform::openDevice("DSK2:"), nullptr);
    // The read lambda itself is the condition, so this waits until reads succeed again once the
    // drop is over.
    EXPECT_TRUE(testsupport::waitUntil(read)) << "back after the drop";
    platform::closeDevice(device);
}

TEST_F(PluginTest, BadConfigurationIsRefusedWithAReason) {
    struct Case {
        const char* setting;
        const char* reason;
    };
    // Each setting must make nbdkit exit with a non-zero status and print output containing the
    // reason text.
    const Case cases[] = {
        {"variant=3", "variant must be 1 or 2"},
        {"fail-reads=101", "percentage"},
        {"drop-after=5", "drop-after needs drop-for"},
        {"colour=red", "unknown parameter"},
    };
    for (const Case& c : cases) {
        // Run through popen without exec or a pid file, with stderr joined to stdout so the
        // plugin's error text is captured.
        std::string command = serverEnvironment() + "nbdkit --unix " + work +
                              "/x.sock --foreground " + plugin() + " " + c.setting + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // pclose waits for the command and returns its status; a non-zero status means nbdkit
        // refused the setting.
        int status = pclose(pipe);
        EXPECT_NE(status, 0) << c.setting;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.setting << ": " << output;
    }
}

// A control client that takes no answer neither holds up the panel's mcu line nor keeps the
// server from ending.
TEST_F(PluginTest, EndsOnSigtermWhileAControlClientTakesNoAnswer) {
    const std::string folder = work + "/control";
    mkdir(folder.c_str(), 0700);
    // The control socket goes in a folder of its own inside the work folder.
    const std::string control = folder + "/control.sock";
    startServer(work + "/a.log", "control=" + control);
    const int lazy = testsupport::connectRaw(control);
    ASSERT_GE(lazy, 0);
    EXPECT_TRUE(testsupport::floodUntilStuck(lazy));
    std::string error;
    // A second control client still gets its event through while the first one is stuck.
    EXPECT_TRUE(sim::sendMcuEvent(control, 0x53, &error)) << error;
    kill(server, SIGTERM);
    const bool ended =
        testsupport::waitUntil([&] { return waitpid(server, nullptr, WNOHANG) == server; });
    EXPECT_TRUE(ended) << "nbdkit did not end on SIGTERM";
    // Only a reaped server is cleared; any other is left for TearDown's stopServer to kill.
    if (ended) server = 0;
    close(lazy);
}

} // namespace
