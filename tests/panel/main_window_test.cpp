/*
 * Drives the main panel window through its messages and simulated time (runFor) to check its
 * timers and pen handling. This covers the status tick's packets, the settings save tick on a card
 * folder, key repeat while the pen is held, taps in wallpaper view, pen-up releases, ignored
 * messages, the settings request and the close-then-end sequence. Queued packets are collected
 * with takePackets and compared byte for byte, and drawing messages are checked with seenCount and
 * seenDrawing. Table tests call SetUp again inside their loop so that each case starts from fresh
 * state.
 */
#include "panel/main_window.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "panel/settings.h"
#include "platform/files.h"
#include "tests/panel/panel_test_window.h"

namespace {

using paneltest::Bytes;
using paneltest::PanelTest;
using paneltest::runFor;

// The packet the tests expect whenever a key or a colour tap is released.
const Bytes kRelease = {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Builds a status packet. Only the code at index 10 varies between cases.
Bytes status(uint8_t code) {
    return {0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 3, code, 0x30};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, because the stream's buffer yields
    // end of file at once.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MainWindowTest : public PanelTest {
  protected:
    // Passes the message to the main window and returns the window's result, which several tests
    // compare.
    intptr_t send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) {
        return platform::sendMessage(mainWindow, msg, wParam, lParam);
    }
    void penDown(uint16_t x, uint16_t y) {
        // Pen coordinates travel packed into lParam, the way the window reads them.
        send(platform::msgPenDown, 0, platform::packPoint(x, y));
    }
    void penUp(uint16_t x, uint16_t y) { send(platform::msgPenUp, 0, platform::packPoint(x, y)); }

    // Status ticks queue nothing from here on, so only the pen's packets show.
    void silenceStatus() { appState.packets.statusRepeat = 10; }

    // Settings on a card folder of this test.
    std::string useCard() {
        // Each test gets its own folder, so no settings file from another test can be found there.
        std::string card = testsupport::makeTempDir("card");
        platform::setStorageCardFolder(card);
        return card;
    }
};

TEST_F(MainWindowTest, StatusTickPacketsByFrontAndSettings) {
    struct StatusCase {
        bool panelInFront;
        int32_t usbNavi, auxAutoOff;
        std::optional<uint8_t> code;
        uint8_t usbBitAfter; // it starts at 3
    };
    // In front with usbNavi set, no packet is queued and the USB bit keeps its starting 3. Every
    // other row queues one packet with the listed code.
    const StatusCase cases[] = {
        {false, 0, 0, 0xBD, 8}, {false, 1, 0, 0xB5, 0}, {false, 0, 1, 0xB9, 8},
        {false, 1, 1, 0xB1, 0}, {true, 0, 0, 0xB8, 8},  {true, 1, 0, std::nullopt, 3},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "front " << c.panelInFront << " usbNavi " << c.usbNavi
                                        << " auxAutoOff " << c.auxAutoOff);
        // Calling SetUp again gives each row a fresh window, fresh state and a fresh clock.
        SetUp();
        if (c.panelInFront) putPanelInFront();
        appState.view.settings.usbNavi = c.usbNavi;
        appState.view.settings.auxAutoOff = c.auxAutoOff;
        appState.shared.statusUsbBit = 3;
        // The first tick falls at 400 ms, so nothing is queued by 390 ms and one packet is queued
        // by 400 ms.
        runFor(390);
        EXPECT_TRUE(paneltest::takePackets().empty());
        runFor(10);
        std::vector<Bytes> expected;
        if (c.code) expected.push_back(status(*c.code));
        EXPECT_EQ(paneltest::takePackets(), expected);
        EXPECT_EQ(appState.shared.statusUsbBit, c.usbBitAfter);
        // One tick has passed, so the counter stands at 1 in every row.
        EXPECT_EQ(appState.packets.statusRepeat, 1u);
    }
}

TEST_F(MainWindowTest, StatusPacketsOnlyOnTheFirstThreeTicksAfterAReset) {
    // The counter rises by one on each 400 ms tick and stops at 10. Only ticks 1 to 3 queue a
    // packet.
    for (int tick = 1; tick <= 12; ++tick) {
        runFor(400);
        EXPECT_EQ(paneltest::takePackets().size(), tick <= 3 ? 1u : 0u) << "tick " << tick;
        EXPECT_EQ(appState.packets.statusRepeat, uint32_t(std::min(tick, 10)));
    }
    // Resetting the counter to 0 brings packets back. The next one carries 0xBD, the same as the
    // first table row, where the panel is not in front and both settings are off.
    appState.packets.statusRepeat = 0;
    runFor(400);
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{status(0xBD)});
}

// The navigation window is looked up afresh on every tick. It is found while it is shown and is
// null again once it is destroyed.
TEST_F(MainWindowTest, StatusTickLooksUpTheNavigationWindowEachTime) {
    runFor(400);
    EXPECT_EQ(appState.windows.navWindow, nullptr);
    platform::Window* nav = putNavigationInFront();
    runFor(400);
    EXPECT_EQ(appState.windows.navWindow, nav);
    platform::destroyWindow(nav);
    runFor(400);
    EXPECT_EQ(appState.windows.navWindow, nullptr);
}

TEST_F(MainWindowTest, SaveTickWritesOnlyChangedSettings) {
    std::string file = useCard() + "/tzSET.DAT";
    // The save check runs every 5100 ms and writes only when settings differ from savedSettings.
    runFor(5100);
    EXPECT_FALSE(std::filesystem::exists(file)); // nothing changed: nothing created

    // Toggled and toggled back between two checks: no write.
    appState.view.settings.solidPixels = 1;
    appState.view.settings.solidPixels = 0;
    runFor(5100);
    EXPECT_FALSE(std::filesystem::exists(file));

    appState.view.settings.usbNavi = 1;
    appState.view.settings.colourMode = 3;
    // Checks fell at 5100 and 10200 ms, so the next one comes at 15300 ms. After 5090 ms more the
    // clock stands at 15290 ms, which is 10 ms short of the write.
    runFor(5090);
    EXPECT_FALSE(std::filesystem::exists(file));
    runFor(10);
    EXPECT_EQ(readFile(file), "U_30");
    // savedSettings takes the new values only after a successful write, which keeps the next check
    // from writing the same change again.
    EXPECT_EQ(appState.view.savedSettings.usbNavi, 1);
    EXPECT_EQ(appState.view.savedSettings.colourMode, 3);
}

TEST_F(MainWindowTest, SaveIsRetriedEvery5100MsUntilTheCardTakesIt) {
    std::string card = useCard();
    std::string file = card + "/tzSET.DAT";
    // A card that cannot take the file: the settings name is held by a folder.
    std::filesystem::create_directory(file);
    appState.view.settings.auxAutoOff = 1;
    // Every check fails to create the file, so savedSettings keeps 0 and the change stays pending.
    for (int check = 0; check < 3; ++check) {
        runFor(5100);
        EXPECT_EQ(appState.view.savedSettings.auxAutoOff, 0) << "check " << check;
    }
    // Once the folder is gone, the next check can write the file.
    std::filesystem::remove(file);
    runFor(5100);
    EXPECT_EQ(readFile(file), "_A00");
    EXPECT_EQ(appState.view.savedSettings.auxAutoOff, 1);

    // The card taken out and put back.
    std::filesystem::rename(card, card + ".out");
    // The change is made while the card folder is missing, so that check's write fails and
    // savedSettings keeps 1.
    appState.view.settings.auxAutoOff = 0;
    runFor(5100);
    EXPECT_EQ(appState.view.savedSettings.auxAutoOff, 1);
    std::filesystem::rename(card + ".out", card);
    runFor(5100);
    // When the card is back, the change still pending is written on the next check.
    EXPECT_EQ(readFile(file), "__00");
}

TEST_F(MainWindowTest, SaveIsRetriedWhileTheCardIsReadOnly) {
    // A root user bypasses folder permissions, so the failed write could not happen and the test
    // is skipped.
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
    std::string card = useCard();
    ::chmod(card.c_str(), 0500);
    appState.view.settings.colourMode = 2;
    runFor(5100);
    // The folder is read-only, so the write fails and savedSettings still shows the old colour
    // mode.
    EXPECT_EQ(appState.view.savedSettings.colourMode, 0);
    ::chmod(card.c_str(), 0700);
    runFor(5100);
    EXPECT_EQ(readFile(card + "/tzSET.DAT"), "__20");
}

TEST_F(MainWindowTest, HeldKeyRepeatsEvery270MsUntilPenUp) {
    // The packet sent by the key at (275, 390), whose key number is 13.
    const Bytes seekUp = {0xA5, 0xE3, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
    silenceStatus();
    penDown(275, 390);
    // The first packet is queued on pen-down itself, without waiting for a tick.
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{seekUp});
    EXPECT_EQ(appState.pen.pressedKey, 13u);
    // The repeat fires 270 ms after pen-down and then every 270 ms, so nothing is queued at 260 ms
    // and one packet is queued at 270 ms.
    runFor(260);
    EXPECT_TRUE(paneltest::takePackets().empty());
    runFor(10);
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{seekUp});
    runFor(270);
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{seekUp});
    penUp(275, 390);
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{kRelease});
    EXPECT_EQ(appState.pen.pressedKey, 0u);
    // Pen-up also stops the repeat: a further second of time queues nothing.
    runFor(1000);
    EXPECT_TRUE(paneltest::takePackets().empty());
}

TEST_F(MainWindowTest, HeldToggleKeyTogglesOnEveryRepeat) {
    // The tap at (200, 25) toggles auxAutoOff on pen-down, and each repeat toggles it again. That
    // gives three repaints: one for the press and one for each of the two repeats.
    penDown(200, 25);
    EXPECT_EQ(appState.view.settings.auxAutoOff, 1);
    runFor(270);
    EXPECT_EQ(appState.view.settings.auxAutoOff, 0);
    runFor(270);
    EXPECT_EQ(appState.view.settings.auxAutoOff, 1);
    EXPECT_EQ(paneltest::seenCount(WM_PANEL_REPAINT), 3);
}

TEST_F(MainWindowTest, WallpaperViewPenDownColourCornerOrOpenPanel) {
    struct Case {
        uint16_t x, y;
        bool colourTap;
    };
    // The colour corner starts at x 471 and y 351, both included. The last two points each lie one
    // pixel outside it.
    const Case cases[] = {{471, 351, true}, {799, 479, true}, {470, 351, false}, {471, 350, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pen-down (" << c.x << ", " << c.y << ")");
        SetUp();
        appState.view.fullPanelView = 0;
        // ticksSinceRepaint is set to a nonzero value so the test can see pen-down reset it in
        // both branches.
        appState.shared.ticksSinceRepaint = 7;
        penDown(c.x, c.y);
        EXPECT_EQ(appState.shared.ticksSinceRepaint, 0u);
        EXPECT_TRUE(paneltest::takePackets().empty()); // no touch map run
        if (c.colourTap) {
            // A corner tap steps colourMode from 0 to 1 and lights key 29 while the view stays
            // wallpaper.
            EXPECT_EQ(appState.view.settings.colourMode, 1);
            EXPECT_EQ(appState.pen.pressedKey, 29u);
            EXPECT_EQ(appState.view.fullPanelView, 0);
            EXPECT_EQ(paneltest::seenDrawing(), std::vector<uint32_t>{WM_PANEL_REPAINT});
        } else {
            EXPECT_EQ(appState.view.settings.colourMode, 0);
            EXPECT_EQ(appState.pen.pressedKey, 0u);
            EXPECT_EQ(appState.view.fullPanelView, 1);
            // A tap outside the corner opens the full panel with a paint followed by a repaint,
            // and the last two messages seen are 50 ms apart.
            EXPECT_EQ(paneltest::seenDrawing(),
                      (std::vector<uint32_t>{platform::msgPaint, WM_PANEL_REPAINT}));
            const auto& seen = paneltest::seenMessages();
            EXPECT_EQ(seen.back().atMs - seen[seen.size() - 2].atMs, 50u);
        }
    }
}

// Held on a key's place or in the exit corner, the touch that opens the full panel presses
// nothing there; the next touch works as usual.
TEST_F(MainWindowTest, HeldTapThatOpensThePanelPressesNothing) {
    const Bytes seekUp = {0xA5, 0xE3, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0};
    // The touch is held for 1000 ms, well past the 270 ms repeat, yet no packet, close or usbNavi
    // toggle may follow.
    for (uint16_t x : {780, 60, 275}) {
        SCOPED_TRACE(testing::Message() << "held at (" << x << ", 10)");
        SetUp();
        silenceStatus();
        appState.view.fullPanelView = 0;
        penDown(x, 10);
        runFor(1000);
        penUp(x, 10);
        EXPECT_EQ(appState.view.fullPanelView, 1);
        EXPECT_TRUE(paneltest::takePackets().empty());
        EXPECT_EQ(paneltest::seenCount(platform::msgClose), 0);
        EXPECT_EQ(appState.view.settings.usbNavi, 0);

        // The next touch works normally: one packet on pen-down and one at the 270 ms repeat.
        penDown(275, 390);
        runFor(270);
        EXPECT_EQ(paneltest::takePackets(), (std::vector<Bytes>{seekUp, seekUp}));
        penUp(275, 390);
        EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{kRelease});
    }
}

TEST_F(MainWindowTest, ColourTapsInWallpaperViewEachQueueAReleaseAndKeepTheKey) {
    appState.view.fullPanelView = 0;
    // Starting at 4, a tap wraps colourMode to 0, and the second tap steps it to 1.
    appState.view.settings.colourMode = 4;
    penDown(600, 400);
    EXPECT_EQ(appState.view.settings.colourMode, 0);
    penUp(600, 400);
    // Pen-up in wallpaper view queues the release but leaves key 29 pressed, unlike pen-up in the
    // full panel view.
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{kRelease});
    EXPECT_EQ(appState.pen.pressedKey, 29u);
    penDown(600, 400);
    penUp(600, 400);
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{kRelease});
    EXPECT_EQ(appState.view.settings.colourMode, 1);
}

TEST_F(MainWindowTest, RepeatInWallpaperViewRunsNoTouchMapButStaysArmed) {
    silenceStatus();
    appState.view.fullPanelView = 0;
    penDown(500, 400);
    // A repeat tick in wallpaper view queues nothing, yet the repeat timer keeps running.
    runFor(270);
    EXPECT_TRUE(paneltest::takePackets().empty());
    // Still armed: once the view is the full panel, the next tick maps (500, 400): FOLDER up.
    appState.view.fullPanelView = 1;
    runFor(270);
    std::vector<Bytes> queued = paneltest::takePackets();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0][7], 0x10);
    penUp(500, 400);
    paneltest::takePackets();
    // After pen-up the repeat no longer runs.
    runFor(1000);
    EXPECT_TRUE(paneltest::takePackets().empty());
}

TEST_F(MainWindowTest, PenUpReleasePacketAndNavi) {
    struct Case {
        uint32_t key;
        bool navigationInFront;
        bool release;
        bool hides;
    };
    // Keys 0 and 27 queue no release, while 13, 29, 26 and 25 do. Key 25 hides the window only
    // when no navigation window is in front.
    const Case cases[] = {{0, false, false, false}, {27, false, false, false},
                          {13, false, true, false}, {29, false, true, false},
                          {26, false, true, false}, {25, false, true, true},
                          {25, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pressedKey " << c.key << " nav " << c.navigationInFront);
        SetUp();
        putPanelInFront();
        if (c.navigationInFront) putNavigationInFront();
        appState.pen.pressedKey = c.key;
        // These nonzero starting values show that pen-up resets statusRepeat only when it hides
        // the window, and never changes lcdStreaming.
        appState.packets.statusRepeat = 5;
        appState.shared.lcdStreaming = 1;
        penUp(100, 40);
        std::vector<Bytes> expected;
        if (c.release) expected.push_back(kRelease);
        EXPECT_EQ(paneltest::takePackets(), expected);
        EXPECT_EQ(platform::isWindowShown(mainWindow), !c.hides);
        EXPECT_EQ(appState.packets.statusRepeat, c.hides ? 0u : 5u);
        EXPECT_EQ(appState.shared.lcdStreaming, 1u);
        EXPECT_EQ(appState.pen.pressedKey, 0u); // full panel view: the glow goes out
        EXPECT_EQ(appState.pen.touchX, 100u);
        EXPECT_EQ(appState.pen.touchY, 40u);
    }
}

TEST_F(MainWindowTest, IgnoredMessagesChangeNothing) {
    // None of these messages is handled: a timer id the window does not use, ignored commands with
    // either high word, the quit key and a right-button release.
    EXPECT_EQ(send(platform::msgTimer, 7), 0);
    EXPECT_EQ(send(platform::msgCommand, kCommandIgnored), 0);
    EXPECT_EQ(send(platform::msgCommand, (1u << 16) | kCommandIgnored), 0);
    EXPECT_EQ(send(platform::msgCommand, kCommandQuitKey), 0);
    EXPECT_EQ(send(platform::msgRightUp, 0, platform::packPoint(275, 390)), 0);
    EXPECT_EQ(appState.shared.txQueue.count(), 0);
    EXPECT_EQ(appState.pen.touchX, 0u);
    // A non-empty title shows the window still exists after the quit key.
    EXPECT_NE(platform::windowTitle(mainWindow), "");
    // The quit key did not end the loop: a posted message still comes through.
    platform::postMessage(mainWindow, platform::msgUser);
    platform::Message message;
    EXPECT_TRUE(platform::getMessage(message));
}

// The test bench asks for the settings in use, which only the UI thread may read.
TEST_F(MainWindowTest, SettingsRequestFillsTheCallersRecord) {
    // Distinct field values make any field copied wrongly show in the comparison.
    appState.view.settings = Settings{true, false, 3, true};
    Settings asked;
    // The caller's record travels as a pointer in lParam, and the window fills it and returns 1.
    EXPECT_EQ(send(WM_PANEL_SETTINGS, 0, reinterpret_cast<intptr_t>(&asked)), 1);
    EXPECT_EQ(asked, appState.view.settings);
}

// The window's close asks for the one ending and leaves the window, the surfaces and the rest
// to it; the ending's own message then ends the loop with zero.
TEST_F(MainWindowTest, CloseAsksForTheEndingWhoseMessageEndsTheLoop) {
    // The vector is static so the captureless lambda can reach it, and it is cleared because it
    // outlives each run of the test.
    static std::vector<EndingReason> asked;
    asked.clear();
    appState.ending.request = [](EndingReason reason) { asked.push_back(reason); };
    // Close returns 0 and only records one request for windowClosed. The window still has its
    // title afterwards.
    EXPECT_EQ(send(platform::msgClose), 0);
    EXPECT_EQ(asked, std::vector<EndingReason>{EndingReason::windowClosed});
    EXPECT_NE(platform::windowTitle(mainWindow), "");

    // WM_PANEL_END stops the loop: getMessage returns false and carries an exit code of 0 in
    // wParam.
    EXPECT_EQ(send(WM_PANEL_END), 0);
    platform::Message message;
    EXPECT_FALSE(platform::getMessage(message));
    EXPECT_EQ(message.wParam, 0u);
}

} // namespace
