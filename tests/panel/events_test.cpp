/*
 * These tests cover how handleMcuEvent answers each event code read from appState.shared.mcuEvent.
 * The answer depends on what is in front, the previous event, navForeground and the USB status
 * bit. It shows up as the packet queued, lcdStreaming, whether the panel is shown and in front,
 * and whether statusRepeat is cleared. Every code other than 0 sets packetTag to 0x30, is stored
 * as lastMcuEvent, and is cleared from mcuEvent. PanelTest supplies the main window and collects
 * the queued packets through takePackets.
 */
#include "panel/events.h"

#include <optional>

#include "platform/display.h"
#include "tests/panel/panel_test_window.h"

namespace {

using paneltest::Bytes;
using paneltest::PanelTest;

// nothing leaves both windows as the fixture has them; panel brings the panel to the front;
// navigation puts the panel in front, then shows the navigation window in front of it.
enum class InFront { nothing, panel, navigation };

struct EventCase {
    const char* name;
    uint8_t code;
    InFront front;
    // Seeds appState.events.lastMcuEvent; the R and Q answers depend on it.
    uint8_t lastEvent;
    uint8_t navForeground;
    uint8_t statusUsbBit;
    // Packet bytes 3 to 11 follow the header A5 E3 30; a case with no value expects nothing to be
    // queued.
    std::optional<Bytes> answer; // packet bytes 3 to 11
    int streamingAfter;          // -1: unchanged
    bool shownAfter;
    bool statusRepeatCleared;
};

// The bits go to packet byte 3 and the pair to byte 5; R answers pair 1 only after R, and Q only
// after Q, with pair 2 otherwise.
const Bytes step(uint8_t bits, uint8_t pair) {
    return {bits, 0, pair, 0, 0, 0, 0, 0, 0};
}
// The group goes to packet byte 9 and the code to byte 10, the byte the later tests read as [10],
// followed by 0x30.
const Bytes command(uint8_t group, uint8_t code) {
    return {0, 0, 0, 0, 0, 0, group, code, 0x30};
}

// statusRepeat starts at 5 and lcdStreaming at the opposite of what the case sets (each value
// where it stays), so every change shows.
const EventCase kEventCases[] = {
    {"R first", 'R', InFront::nothing, 0, 0, 0, step(0x11, 2), -1, false, false},
    {"R after R", 'R', InFront::nothing, 'R', 0, 0, step(0x11, 1), -1, false, false},
    {"R after Q", 'R', InFront::panel, 'Q', 0, 0, step(0x11, 2), -1, true, false},
    {"R after unknown", 'R', InFront::nothing, 0x10, 0, 0, step(0x11, 2), -1, false, false},
    {"Q after Q", 'Q', InFront::nothing, 'Q', 0, 0, step(0x88, 1), -1, false, false},
    {"Q after R", 'Q', InFront::nothing, 'R', 0, 0, step(0x88, 2), -1, false, false},
    {"4 before any V", '4', InFront::nothing, 0, 0, 0, command(2, 0x28), -1, false, false},
    {"4 after nav V", '4', InFront::nothing, 'V', 1, 0, command(2, 0x08), -1, false, false},
    {"5 before any V", '5', InFront::nothing, 0, 0, 0, command(2, 0x48), -1, false, false},
    {"5 after nav V", '5', InFront::panel, 'V', 1, 0, command(2, 0xC8), -1, true, false},
    {"7", '7', InFront::nothing, 0, 0, 0, command(2, 0xA8), -1, false, false},
    {"0x81", 0x81, InFront::panel, 0, 0, 0, command(2, 0x00), -1, true, false},
    {"0x82 hidden, USB bit", 0x82, InFront::nothing, 0, 0, 8, command(3, 0xB8), 1, true, false},
    {"0x82 hidden", 0x82, InFront::nothing, 0, 0, 0, command(3, 0xB0), 1, true, false},
    {"0x82 behind nav", 0x82, InFront::navigation, 0, 0, 0, command(3, 0xB0), 1, true, false},
    {"0x82 in front", 0x82, InFront::panel, 0, 0, 8, std::nullopt, 0, false, true},
    {"S hidden", 'S', InFront::nothing, 0, 0, 8, command(3, 0xB8), 1, true, false},
    {"S in front", 'S', InFront::panel, 0, 0, 0, command(3, 0xB0), 1, true, false},
    {"colon in front", ':', InFront::panel, 0, 0, 0, std::nullopt, 0, false, true},
    {"colon hidden", ':', InFront::nothing, 0, 0, 0, std::nullopt, 0, false, false},
    {"V in front", 'V', InFront::panel, 0, 1, 0, command(2, 0x88), 0, false, true},
    {"V behind nav", 'V', InFront::navigation, 0, 0, 0, command(2, 0xB8), 0, true, false},
    {"V hidden", 'V', InFront::nothing, 0, 1, 0, command(2, 0x88), 0, false, false},
    {"0x83 behind nav", 0x83, InFront::navigation, 0, 0, 0, std::nullopt, -1, true, false},
    {"unknown", 0x10, InFront::panel, 0, 0, 0, std::nullopt, -1, true, false},
};

class EventsTest : public PanelTest {
  protected:
    void raise(uint8_t code) {
        appState.shared.mcuEvent = code;
        handleMcuEvent(mainWindow);
    }
};

TEST_F(EventsTest, EventCodesByWhatIsInFront) {
    for (const EventCase& c : kEventCases) {
        for (bool streamingBefore : {false, true}) {
            // A case that sets streaming to 1 runs only with streamingBefore false, and one that
            // sets it to 0 only with true; cases that leave it unchanged run both ways.
            if (c.streamingAfter >= 0 && streamingBefore == (c.streamingAfter == 1)) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", streaming before " << streamingBefore);
            // Runs SetUp again so each pass starts from the fixture's starting state.
            SetUp();
            // The navigation window exists in every case; it is in front only where the case says.
            platform::Window* nav =
                paneltest::makeWindow("nav", "Atlan", platform::defaultWindowProc);
            appState.windows.navWindow = nav;
            if (c.front != InFront::nothing) putPanelInFront();
            if (c.front == InFront::navigation) {
                platform::showWindow(nav, true);
                platform::setForegroundWindow(nav);
            }
            appState.events.lastMcuEvent = c.lastEvent;
            appState.events.navForeground = c.navForeground;
            appState.shared.statusUsbBit = c.statusUsbBit;
            // A non-zero start, so a handler that clears statusRepeat shows up as 0.
            appState.packets.statusRepeat = 5;
            appState.shared.lcdStreaming = streamingBefore;

            raise(c.code);

            std::vector<Bytes> queued = paneltest::takePackets();
            if (c.answer) {
                // Exactly one packet must be queued: the header followed by the case's nine bytes.
                Bytes expected = {0xA5, 0xE3, 0x30};
                expected.insert(expected.end(), c.answer->begin(), c.answer->end());
                EXPECT_EQ(queued, std::vector<Bytes>{expected});
            } else {
                EXPECT_TRUE(queued.empty());
            }
            EXPECT_EQ(appState.shared.lcdStreaming,
                      c.streamingAfter < 0 ? streamingBefore : c.streamingAfter == 1);
            EXPECT_EQ(platform::isWindowShown(mainWindow), c.shownAfter);
            // When the navigation window is in front, the panel may be shown behind it, so the
            // foreground is checked only in the other cases.
            if (c.shownAfter && c.front != InFront::navigation) {
                EXPECT_EQ(platform::foregroundWindow(), mainWindow);
            }
            EXPECT_EQ(appState.packets.statusRepeat, c.statusRepeatCleared ? 0u : 5u);
            EXPECT_EQ(appState.packets.packetTag, 0x30u);
            EXPECT_EQ(appState.events.lastMcuEvent, c.code);
            EXPECT_EQ(appState.shared.mcuEvent, 0);
            // None of these codes switches the view; only 0x83 does, with the panel in front.
            EXPECT_EQ(appState.view.fullPanelView, 1);
        }
    }
}

TEST_F(EventsTest, VRecordsWhetherNavigationWasInFront) {
    // With navigation in front, V sets navForeground to 1, so the next '4' answers code 0x08
    // instead of 0x28; with the panel in front, V sets it to 0 and '5' answers 0x48.
    platform::Window* nav = putNavigationInFront();
    appState.windows.navWindow = nav;
    raise('V');
    EXPECT_EQ(appState.events.navForeground, 1);
    raise('4');
    EXPECT_EQ(paneltest::takePackets().back()[10], 0x08);

    putPanelInFront();
    raise('V');
    EXPECT_EQ(appState.events.navForeground, 0);
    raise('5');
    EXPECT_EQ(paneltest::takePackets().back()[10], 0x48);
}

// Without any navigation window nothing can be the navigation window, even when nothing of ours
// is in front either.
TEST_F(EventsTest, VWithoutNavigationWindowAnswers0x88) {
    // Both passes build a fresh fixture and never set navWindow, so V always answers 0x88.
    for (bool panelInFront : {true, false}) {
        SetUp();
        if (panelInFront) putPanelInFront();
        raise('V');
        EXPECT_EQ(paneltest::takePackets().back()[10], 0x88);
        EXPECT_EQ(appState.events.navForeground, 0);
    }
}

TEST_F(EventsTest, ShowQueuesFirstThenShowsPaintsAndComesToFront) {
    appState.shared.lcdStreaming = 0;
    // S on a hidden panel queues its answer before showing the panel, then brings the panel to the
    // front with a single paint.
    raise('S');
    EXPECT_EQ(appState.shared.txQueue.count(), 1);
    EXPECT_TRUE(platform::isWindowShown(mainWindow));
    EXPECT_EQ(platform::foregroundWindow(), mainWindow);
    // updateWindow paints the newly shown window at once.
    EXPECT_EQ(paneltest::seenDrawing(), std::vector<uint32_t>{platform::msgPaint});
    // 'S' again on the shown panel answers, and leaves the glass as it is: no paint at all.
    paneltest::seenMessages().clear();
    raise('S');
    EXPECT_EQ(appState.shared.txQueue.count(), 2);
    EXPECT_TRUE(paneltest::seenDrawing().empty());
    // A second 0x82 hides it again and queues nothing.
    raise(0x82);
    EXPECT_FALSE(platform::isWindowShown(mainWindow));
    EXPECT_EQ(appState.shared.txQueue.count(), 2);
}

TEST_F(EventsTest, ViewSwitchOnlyInFront) {
    putPanelInFront();
    appState.shared.ticksSinceRepaint = 7;
    // In front, 0x83 switches to the other view: a paint, then WM_PANEL_REPAINT 200 ms later by
    // the messages' times. It also resets ticksSinceRepaint, and a second 0x83 switches back.
    raise(0x83);
    EXPECT_EQ(appState.view.fullPanelView, 0);
    EXPECT_EQ(paneltest::seenDrawing(),
              (std::vector<uint32_t>{platform::msgPaint, WM_PANEL_REPAINT}));
    const auto& seen = paneltest::seenMessages();
    EXPECT_EQ(seen.back().atMs - seen.front().atMs, 200u);
    EXPECT_EQ(appState.shared.ticksSinceRepaint, 0u);
    raise(0x83);
    EXPECT_EQ(appState.view.fullPanelView, 1);

    platform::showWindow(mainWindow, false);
    // On a hidden panel the view stays as it is, but the code is still recorded.
    raise(0x83);
    EXPECT_EQ(appState.view.fullPanelView, 1);
    EXPECT_EQ(appState.events.lastMcuEvent, 0x83);
}

TEST_F(EventsTest, NoEventChangesNothing) {
    appState.events.lastMcuEvent = 'Q';
    // Code 0 means no event: packetTag keeps its fresh value and the previous event stays.
    raise(0);
    EXPECT_EQ(appState.packets.packetTag, 0u);
    EXPECT_EQ(appState.events.lastMcuEvent, 'Q');
    EXPECT_EQ(appState.shared.txQueue.count(), 0);
    // The event message reaches the handler through the window procedure too.
    appState.shared.mcuEvent = 0x10;
    // Sending WM_PANEL_EVENT runs the same handler, which returns 0 and records the pending code.
    EXPECT_EQ(platform::sendMessage(mainWindow, WM_PANEL_EVENT), 0);
    EXPECT_EQ(appState.events.lastMcuEvent, 0x10);
    EXPECT_EQ(appState.packets.packetTag, 0x30u);
}

} // namespace
