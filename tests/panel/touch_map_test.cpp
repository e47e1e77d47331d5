#include "panel/touch_map_internal.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/panel/panel_test_window.h"

namespace {

using paneltest::Bytes;
using paneltest::PanelTest;

enum class Toggle { none, auxAutoOff, usbNavi, colourMode, fullPanelView, solidPixels };

struct TouchCase {
    uint16_t x, y;
    uint32_t indicator;        // pressedKey afterwards (it starts at 0)
    std::optional<Bytes> keys; // packet bytes 3 to 8; none: nothing queued
    Toggle toggle;
};

const Bytes kNoKeys = {0, 0, 0, 0, 0, 0};

// A point inside each of the 32 rows, then the edge points and dead lines between keys.
const TouchCase kTouchCases[] = {
    {60, 450, 1, Bytes{0, 0, 0, 0x10, 0x80, 0}, Toggle::none},  // POWER
    {160, 320, 2, Bytes{0, 0, 0, 0x10, 0x40, 0}, Toggle::none}, // preset 1
    {250, 320, 3, Bytes{0, 0, 0, 0x10, 0x20, 0}, Toggle::none},
    {350, 320, 4, Bytes{0, 0, 0, 0x10, 0x10, 0}, Toggle::none},
    {450, 320, 5, Bytes{0, 0, 0, 0x20, 0x10, 0}, Toggle::none},
    {550, 320, 6, Bytes{0, 0, 0, 0x20, 0x20, 0}, Toggle::none},
    {650, 320, 7, Bytes{0, 0, 0, 0x20, 0x40, 0}, Toggle::none},  // preset 6
    {135, 390, 8, Bytes{0x11, 0, 1, 0, 0, 0}, Toggle::none},     // VOL up
    {50, 390, 9, Bytes{0x88, 0, 1, 0, 0, 0}, Toggle::none},      // VOL down
    {635, 390, 10, Bytes{0, 0x22, 1, 0, 0, 0}, Toggle::none},    // FILE up
    {565, 390, 11, Bytes{0, 0x44, 1, 0, 0, 0}, Toggle::none},    // FILE down
    {205, 390, 12, Bytes{0, 0, 0, 0x20, 0x08, 0}, Toggle::none}, // SEEK down
    {275, 390, 13, Bytes{0, 0, 0, 0x10, 0x01, 0}, Toggle::none}, // SEEK up
    {425, 390, 14, Bytes{0, 0, 0, 0, 0x20, 0}, Toggle::none},    // FOLDER down
    {495, 390, 15, Bytes{0, 0, 0, 0, 0x10, 0}, Toggle::none},    // FOLDER up
    {350, 390, 16, Bytes{0, 0, 0, 0, 0x80, 0}, Toggle::none},    // SCAN
    {760, 110, 17, Bytes{0, 0, 0, 0x10, 0x02, 0}, Toggle::none}, // AUX
    {760, 180, 18, Bytes{0, 0, 0, 0, 0x40, 0}, Toggle::none},    // INFO
    {760, 260, 19, Bytes{0, 0, 0, 0, 0x08, 0}, Toggle::none},    // SETUP
    {40, 260, 20, Bytes{0, 0, 0, 0x20, 0x04, 0}, Toggle::none},  // CD
    {40, 110, 21, Bytes{0, 0, 0, 0x10, 0x08, 0}, Toggle::none},  // FM
    {40, 180, 22, Bytes{0, 0, 0, 0x10, 0x04, 0}, Toggle::none},  // AM
    {700, 40, 23, Bytes{0, 0, 0, 0, 0x04, 0}, Toggle::none},     // BSM
    {600, 40, 24, Bytes{0, 0, 0, 0, 0, 0x42}, Toggle::none},     // EJECT
    {100, 40, 25, std::nullopt, Toggle::none},                   // NAVI
    {200, 25, 26, std::nullopt, Toggle::auxAutoOff},
    {300, 25, 27, std::nullopt, Toggle::usbNavi},
    {400, 25, 29, std::nullopt, Toggle::colourMode},
    {500, 25, 0, std::nullopt, Toggle::fullPanelView},           // SCREEN
    {350, 25, 27, std::nullopt, Toggle::none},                   // between USB mode and colour keys
    {720, 390, 28, Bytes{0, 0, 0, 0x20, 0x80, 0}, Toggle::none}, // ENTER
    {400, 200, 0, std::nullopt, Toggle::solidPixels},            // LCD mirror

    {0, 431, 1, Bytes{0, 0, 0, 0x10, 0x80, 0}, Toggle::none},
    {119, 479, 1, Bytes{0, 0, 0, 0x10, 0x80, 0}, Toggle::none},
    {120, 450, 0, std::nullopt, Toggle::none},
    {121, 296, 2, Bytes{0, 0, 0, 0x10, 0x40, 0}, Toggle::none},
    {199, 344, 2, Bytes{0, 0, 0, 0x10, 0x40, 0}, Toggle::none},
    {120, 300, 0, std::nullopt, Toggle::none},
    {200, 320, 0, std::nullopt, Toggle::none},
    {150, 295, 0, std::nullopt, Toggle::none},
    {150, 345, 0, std::nullopt, Toggle::none},
    {1, 100, 21, Bytes{0, 0, 0, 0x10, 0x08, 0}, Toggle::none},
    {0, 100, 0, std::nullopt, Toggle::none},
    {40, 142, 0, std::nullopt, Toggle::none},
    {40, 225, 0, std::nullopt, Toggle::none},
    {100, 60, 25, std::nullopt, Toggle::none},
    {200, 60, 0, std::nullopt, Toggle::none},
    {350, 20, 27, std::nullopt, Toggle::none},
    {349, 20, 27, std::nullopt, Toggle::usbNavi},
    {351, 20, 29, std::nullopt, Toggle::colourMode},
    {600, 390, 0, std::nullopt, Toggle::none},
    {312, 390, 0, std::nullopt, Toggle::none},
    {545, 40, 0, std::nullopt, Toggle::none},
    {647, 40, 0, std::nullopt, Toggle::none},
    {0, 0, 0, std::nullopt, Toggle::none},
};

struct ViewValues {
    int32_t auxAutoOff, usbNavi, colourMode, solidPixels;
    uint8_t fullPanelView;
    bool operator==(const ViewValues&) const = default;
};

ViewValues currentSettings() {
    const AppState::View& v = appState.view;
    const Settings& s = v.settings;
    return {s.auxAutoOff, s.usbNavi, s.colourMode, s.solidPixels, v.fullPanelView};
}

ViewValues expectedAfter(Toggle toggle) {
    ViewValues s = {0, 0, 0, 0, 1};
    if (toggle == Toggle::auxAutoOff) s.auxAutoOff = 1;
    if (toggle == Toggle::usbNavi) s.usbNavi = 1;
    if (toggle == Toggle::colourMode) s.colourMode = 1;
    if (toggle == Toggle::solidPixels) s.solidPixels = 1;
    if (toggle == Toggle::fullPanelView) s.fullPanelView = 0;
    return s;
}

class TouchMapTest : public PanelTest {
  protected:
    void touch(uint32_t x, uint32_t y) { mapPanelTouch(nullptr, x, y); }
    // Whether a close for the panel window waits in the queue (the pending messages are taken).
    // What the touch asked of the one ending, through the request handed in.
    static inline std::vector<EndingReason> endingsAsked;
    std::vector<EndingReason> askedEndings() { return std::exchange(endingsAsked, {}); }
};

TEST_F(TouchMapTest, EachRowAndEdgeGivesItsIndicatorPacketAndToggle) {
    for (const TouchCase& c : kTouchCases) {
        SCOPED_TRACE(testing::Message() << "touch (" << c.x << ", " << c.y << ")");
        testsupport::freshState();
        appState.windows.mainWindow = nullptr;
        appState.view.fullPanelView = 1;
        appState.packets.packetTag = 0x30;

        touch(c.x, c.y);

        EXPECT_EQ(appState.pen.pressedKey, c.indicator);
        std::vector<Bytes> queued = paneltest::takePackets();
        if (c.keys) {
            Bytes expected = {0xA5, 0xE3, 0x30};
            expected.insert(expected.end(), c.keys->begin(), c.keys->end());
            expected.insert(expected.end(), {0, 0, 0});
            EXPECT_EQ(queued, std::vector<Bytes>{expected});
        } else {
            EXPECT_TRUE(queued.empty());
        }
        EXPECT_EQ(currentSettings(), expectedAfter(c.toggle));
    }
}

TEST_F(TouchMapTest, KeyPacketTagIsTheLowByteOfPacketTag) {
    touch(160, 320);
    const Bytes untagged = {0xA5, 0xE3, 0x00, 0, 0, 0, 0x10, 0x40, 0, 0, 0, 0};
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{untagged});
    appState.packets.packetTag = 0x30;
    touch(160, 320);
    const Bytes tagged = {0xA5, 0xE3, 0x30, 0, 0, 0, 0x10, 0x40, 0, 0, 0, 0};
    EXPECT_EQ(paneltest::takePackets(), std::vector<Bytes>{tagged});
}

TEST_F(TouchMapTest, PairValueFollowsTheLastKeyOfThePair) {
    struct Step {
        uint16_t x;
        uint8_t byte5;
    };
    const uint16_t volUp = 135, volDown = 50, fileUp = 635, fileDown = 565;
    const std::vector<std::vector<Step>> sequences = {
        {{volUp, 1}, {volUp, 1}},
        {{volDown, 1}, {volUp, 2}, {volDown, 2}, {volDown, 1}},
        {{fileUp, 1}, {fileDown, 2}},
        // The pairs keep separate records.
        {{volDown, 1}, {fileUp, 1}, {volUp, 2}, {fileUp, 1}},
    };
    for (const auto& sequence : sequences) {
        testsupport::freshState();
        int stepIndex = 0;
        for (const Step& step : sequence) {
            SCOPED_TRACE(testing::Message() << "step " << stepIndex++ << " x " << step.x);
            touch(step.x, 390);
            std::vector<Bytes> queued = paneltest::takePackets();
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0][5], step.byte5);
        }
    }
    EXPECT_EQ(appState.pen.lastVolumeKey, 8u);
    EXPECT_EQ(appState.pen.lastFileKey, 10u);
}

// Only a queue the link stopped taking fills up; a press it drops still lights and is recorded.
TEST_F(TouchMapTest, FullQueueDropsThePacketButStillLightsAndRecords) {
    touch(160, 320);
    for (int i = 1; i < TxQueue::kCapacity - 1; ++i) touch(250, 320);
    touch(50, 390); // VOL down, dropped
    EXPECT_EQ(appState.shared.txQueue.count(), TxQueue::kCapacity - 1);
    EXPECT_EQ(appState.pen.pressedKey, 9u);
    EXPECT_EQ(appState.pen.lastVolumeKey, 9u);
    std::vector<Bytes> queued = paneltest::takePackets();
    EXPECT_EQ(queued[0][7], 0x40);
    EXPECT_EQ(queued.back()[7], 0x20);
}

TEST_F(TouchMapTest, TogglesRepaintAndResetTheRepaintCountExceptTheLcd) {
    struct ToggleCase {
        uint16_t x, y;
        uint32_t ticksAfter;
    };
    const ToggleCase cases[] = {{200, 25, 0}, {300, 25, 0}, {400, 25, 0}, {400, 200, 7}};
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "touch (" << c.x << ", " << c.y << ")");
        paneltest::seenMessages().clear();
        appState.shared.ticksSinceRepaint = 7;
        appState.pen.pressedKey = 0;
        touch(c.x, c.y);
        EXPECT_EQ(paneltest::seenDrawing(), std::vector<uint32_t>{WM_PANEL_REPAINT});
        EXPECT_EQ(appState.shared.ticksSinceRepaint, c.ticksAfter);
    }
    // The LCD tap keeps the lit key.
    appState.pen.pressedKey = 13;
    touch(400, 200);
    EXPECT_EQ(appState.pen.pressedKey, 13u);
}

TEST_F(TouchMapTest, UsbModeKeyClearsStatusRepeatOnlyWhenSelectingUsbAudio) {
    appState.packets.statusRepeat = 6;
    touch(300, 25); // 0 -> 1
    EXPECT_EQ(appState.view.settings.usbNavi, 1);
    EXPECT_EQ(appState.packets.statusRepeat, 6u);
    touch(300, 25); // 1 -> 0
    EXPECT_EQ(appState.view.settings.usbNavi, 0);
    EXPECT_EQ(appState.packets.statusRepeat, 0u);
}

TEST_F(TouchMapTest, ColourSchemeCycle) {
    const std::pair<int32_t, int32_t> steps[] = {{-3, 1}, {0, 1}, {1, 2}, {2, 3},
                                                 {3, 4},  {4, 0}, {9, 0}};
    for (auto [from, to] : steps) EXPECT_EQ(nextColourMode(from), to) << "from " << from;
    appState.view.settings.colourMode = 4;
    touch(400, 25);
    EXPECT_EQ(appState.view.settings.colourMode, 0);
}

TEST_F(TouchMapTest, ScreenKeyPaintsThenRepaintsAfterThePause) {
    appState.shared.ticksSinceRepaint = 7;
    touch(500, 25);
    EXPECT_EQ(appState.view.fullPanelView, 0);
    EXPECT_EQ(paneltest::seenDrawing(),
              (std::vector<uint32_t>{platform::msgPaint, WM_PANEL_REPAINT}));
    const auto& seen = paneltest::seenMessages();
    EXPECT_EQ(seen.back().atMs - seen.front().atMs, 200u);
    EXPECT_EQ(appState.shared.ticksSinceRepaint, 0u);
}

TEST_F(TouchMapTest, ExitCornerAsksForTheEnding) {
    const std::pair<uint16_t, uint16_t> ends[] = {{771, 29}, {780, 0}, {799, 10}};
    const std::pair<uint16_t, uint16_t> stays[] = {{770, 29}, {771, 30}};
    const auto handIn = [] {
        appState.ending.request = [](EndingReason reason) { endingsAsked.push_back(reason); };
    };
    for (auto [x, y] : ends) {
        SCOPED_TRACE(testing::Message() << "touch (" << x << ", " << y << ")");
        SetUp();
        handIn();
        touch(x, y);
        EXPECT_EQ(askedEndings(), std::vector<EndingReason>{EndingReason::exitCorner});
        EXPECT_NE(platform::windowTitle(mainWindow), ""); // the ending destroys it, not the touch
    }
    for (auto [x, y] : stays) {
        SCOPED_TRACE(testing::Message() << "touch (" << x << ", " << y << ")");
        SetUp();
        handIn();
        touch(x, y);
        EXPECT_TRUE(askedEndings().empty());
    }
}

// A named key is tapped where it is and, when it sends a packet, named back from its bytes.
TEST(KeyNames, EveryNameReachesItsKeyAndComesBackFromItsPacket) {
    for (int row = 0; row < kTouchMapRows; ++row) {
        const TouchRegion& region = kTouchMap[row];
        if (!region.name) continue;
        int x = 0, y = 0;
        keyCentre(region, &x, &y);
        EXPECT_EQ(findTouchRegion(x, y), row) << region.name;
        EXPECT_EQ(findKeyName(region.name), row);
        uint8_t field[6];
        std::memcpy(field, region.keyField, 6);
        if (region.action == TouchAction::volumeKey || region.action == TouchAction::fileKey)
            field[2] = 2;
        const bool sends = region.action == TouchAction::keyPacket ||
                           region.action == TouchAction::volumeKey ||
                           region.action == TouchAction::fileKey;
        const char* named = keyNameOf(field);
        EXPECT_EQ(named ? std::string(named) : "", sends ? region.name : "") << region.name;
    }
    EXPECT_EQ(findKeyName("vol+"), findKeyName("VOL+"));
    EXPECT_EQ(findKeyName("RADIO"), -1);
}

} // namespace
