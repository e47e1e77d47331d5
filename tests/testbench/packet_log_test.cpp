/*
 * Tests the packet log: how describePacket names each panel packet, how parsePacketPattern and
 * packetMatches find packets by bytes or by those names, and how the log keeps packets for scripts
 * and writes its file. EveryPanelPacket then drives the panel window of PanelTest and drains what
 * it queues with takeQueued. Through expectNamed it checks that every key, status, start-up and
 * event-answer packet is named from the protocol table and the touch map, and found again by that
 * name.
 */
#include "testbench/packet_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "core/protocol.h"
#include "panel/touch_map.h"
#include "platform/display.h"
#include "tests/panel/panel_test_window.h"
#include "tests/support/support.h"

namespace {

using namespace testbench;

// Copies at most a packet's worth of the given bytes; the rest stays zero from the
// value-initialised packet.
PanelPacket packetOf(std::initializer_list<uint8_t> bytes) {
    PanelPacket packet{};
    std::memcpy(&packet, bytes.begin(), std::min(bytes.size(), sizeof packet));
    return packet;
}

TEST(PacketLog, DescribesWhatThePanelSends) {
    struct Case {
        PanelPacket packet;
        const char* meaning;
    };
    const Case cases[] = {
        {packetOf({0xA5, 0xE3, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0x30}), "hello"},
        {packetOf({0xA5, 0xE3, 0x30}), "release"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0x10, 0x40}), "key PRESET1"},
        {packetOf({0xA5, 0xE3, 0x30, 0x11, 0, 2}), "key VOL+ (pair 2)"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0x42}), "key EJECT"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0x30, 0x30}), "unknown keys"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 3, 0xB8, 0x30}), "status B8"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 2, 0x28, 0x30}), "event-answer 4 (28)"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 2, 0xB8, 0x30}), "event-answer V (B8)"},
        {packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 2, 0x00, 0x30}), "event-answer 0x81 (00)"},
        {packetOf({0xA5, 0xE3, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x30}), "command 01 12"},
        {packetOf({0xA5, 0xE4, 0x30}), "no sync bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describePacket(c.packet), c.meaning);
        // A script finds each packet again by the meaning its log line shows.
        PacketPattern pattern;
        std::string error;
        ASSERT_TRUE(parsePacketPattern(c.meaning, &pattern, &error)) << c.meaning << ": " << error;
        EXPECT_TRUE(packetMatches(pattern, c.packet)) << c.meaning;
    }
    // The log line is the time right-aligned in eight columns, the direction, all twelve bytes in
    // hex and then the meaning.
    EXPECT_EQ(formatPacketLine(1234, cases[2].packet),
              "    1234 ms  out  A5 E3 30 00 00 00 10 40 00 00 00 00  key PRESET1");
    // 'S' shows as 0x53 with its character and its meaning, while 0x10 gets only its code.
    EXPECT_EQ(describeEvent('S'), "MCU event 0x53 'S': show the panel");
    EXPECT_EQ(describeEvent(0x10), "MCU event 0x10");
}

TEST(PacketLog, PatternsMatchBytesOrMeaning) {
    const PanelPacket preset = packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0x10, 0x40});
    const PanelPacket volume = packetOf({0xA5, 0xE3, 0x30, 0x11, 0, 1});
    const PanelPacket status = packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 3, 0xB8, 0x30});
    const PanelPacket answer = packetOf({0xA5, 0xE3, 0x30, 0, 0, 0, 0, 0, 0, 2, 0x08, 0x30});
    const PanelPacket release = packetOf({0xA5, 0xE3, 0x30});
    struct Case {
        const char* pattern;
        const PanelPacket* packet;
        bool matches;
    };
    const Case cases[] = {
        {"A5 E3 30 00 00 00 10 40 00 00 00 00", &preset, true},
        {"a5 e3 .. .. .. .. 10 40 .. .. .. ..", &preset, true},
        {"A5 E3 30 00 00 00 10 20 00 00 00 00", &preset, false},
        {"key PRESET1", &preset, true},
        {"key preset2", &preset, false},
        {"key VOL+", &volume, true},
        {"key PRESET1", &status, false},
        {"release", &release, true},
        {"release", &preset, false},
        {"status B8", &status, true},
        {"status B0", &status, false},
        {"event-answer 4", &answer, true},
        {"event-answer 5", &answer, false},
        {"hello", &release, false},
        {"command 03 b8", &status, false},
        {"key VOL+ (pair 1)", &volume, true},
        {"key VOL+ (pair 2)", &volume, false},
        {"key VOL+", &volume, true},
    };
    // Byte patterns take either case, and .. stands for any one byte. A key name without a pair
    // matches any pair, and with a pair only that pair. A name matches only packets of its own
    // kind.
    for (const Case& c : cases) {
        PacketPattern pattern;
        std::string error;
        ASSERT_TRUE(parsePacketPattern(c.pattern, &pattern, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(packetMatches(pattern, *c.packet), c.matches) << c.pattern;
    }
    const char* bad[] = {"",
                         "A5 E3",
                         "A5 E3 30 00 00 00 10 40 00 00 00 0G",
                         "key NAVI",
                         "key",
                         "status B",
                         "status B8 9",
                         "event-answer S",
                         "key PRESET1 PRESET2",
                         "hello there",
                         "command 1 12",
                         "key NAVI (pair 1)",
                         "A5 E3 30 00 00 00 10 40 00 00 00 00 00"};
    // Refused: byte patterns of other than twelve bytes or with a non-hex digit, unknown key
    // names, missing or extra words, and a one-digit command byte.
    for (const char* text : bad) {
        PacketPattern pattern;
        std::string error;
        EXPECT_FALSE(parsePacketPattern(text, &pattern, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    PacketPattern pattern;
    std::string error;
    // Only events with a command answer can follow event-answer, and the error lists the ones that
    // have one.
    EXPECT_FALSE(parsePacketPattern("event-answer S", &pattern, &error));
    EXPECT_EQ(error, "MCU event 'S' has no command answer (4, 5, 7, V or 0x81)");
}

TEST(PacketLog, KeepsPacketsForScriptsAndWritesEveryLine) {
    const std::string path = testsupport::makeTempDir("packetlog") + "/p.log";
    std::string error;
    ASSERT_TRUE(openPacketLog(path, true, &error)) << error;
    logPacketWritten(packetOf({0xA5, 0xE3, 0x30}));
    logEventRead('S');
    // The event is logged but not counted: packetCount and packetAt cover packets only, and index
    // 1 is past the one kept.
    ASSERT_EQ(packetCount(), 1u);
    PanelPacket packet;
    EXPECT_TRUE(packetAt(0, &packet));
    EXPECT_FALSE(packetAt(1, &packet));
    EXPECT_FALSE(std::ifstream(path).good()) << "the log is put in place whole when it closes";
    // Closing writes the file and empties the kept packets, so the count is 0 again.
    ASSERT_TRUE(closePacketLog(&error)) << error;
    EXPECT_EQ(packetCount(), 0u);
    std::ifstream in(path);
    std::string out, event;
    std::getline(in, out);
    std::getline(in, event);
    EXPECT_NE(out.find(" ms  out  A5 E3 30 00 00 00 00 00 00 00 00 00  release"), std::string::npos)
        << out;
    EXPECT_NE(event.find(" ms  in   MCU event 0x53 'S': show the panel"), std::string::npos)
        << event;
    // A folder that does not exist fails the open with the path and the system's error text, and
    // closing afterwards still succeeds.
    EXPECT_FALSE(openPacketLog(path + ".missing/p.log", true, &error));
    EXPECT_EQ(error, "cannot write " + path + ".missing/p.log: No such file or directory");
    EXPECT_TRUE(closePacketLog(&error));
}

// Two upper-case hex digits; three chars leave room for the terminator.
std::string hex(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Every packet the panel sends, built by the code that sends it, is named back by the log from
// the protocol table and the touch map, and a script's pattern of that name finds it.
class EveryPanelPacket : public paneltest::PanelTest {
  protected:
    // Drains the transmit queue: each head is copied and then finished as sent, until startHead
    // finds none.
    std::vector<PanelPacket> takeQueued() {
        std::vector<PanelPacket> taken;
        TxQueue& queue = appState.shared.txQueue;
        for (PanelPacket head; queue.startHead(&head); queue.finishHead(true))
            taken.push_back(head);
        return taken;
    }
    // The one packet is described as name, and a script's pattern finds it by that meaning.
    void expectNamed(const std::vector<PanelPacket>& packets, const std::string& name,
                     const std::string& pattern = "") {
        // Exactly one packet must be queued. The pattern is optional, and when given it can be
        // looser than the name, such as a key without its pair.
        ASSERT_EQ(packets.size(), 1u) << name;
        EXPECT_EQ(describePacket(packets[0]), name);
        if (pattern.empty()) return;
        PacketPattern parsed;
        std::string error;
        ASSERT_TRUE(parsePacketPattern(pattern, &parsed, &error)) << error;
        EXPECT_TRUE(packetMatches(parsed, packets[0])) << pattern;
    }
    void tap(uint16_t x, uint16_t y, uint32_t msg) {
        platform::sendMessage(mainWindow, msg, 0, platform::packPoint(x, y));
    }
};

TEST_F(EveryPanelPacket, KeyPressesAndReleases) {
    // Each named key in the touch map is pressed under both packet tags.
    for (uint32_t tag : {kPlainTag, kEventTag}) {
        appState.packets.packetTag = tag;
        for (const TouchRegion& key : kTouchMap) {
            if (!key.name) continue;
            SCOPED_TRACE(key.name);
            int x = 0, y = 0;
            keyCentre(key, &x, &y);
            appState.view.fullPanelView = 1;
            tap(x, y, platform::msgPenDown);
            const std::vector<PanelPacket> pressed = takeQueued();
            const std::string named = std::string("key ") + key.name;
            // Volume and file keys are named with the pair from the third key byte and found by
            // the name without it. Other key packets are named and found by their plain name.
            // Every other action queues nothing on pen down.
            if (key.action == TouchAction::volumeKey || key.action == TouchAction::fileKey)
                expectNamed(pressed,
                            named + " (pair " + std::to_string(pressed.at(0).keyField[2]) + ")",
                            named);
            else if (key.action == TouchAction::keyPacket)
                expectNamed(pressed, named, named);
            else
                EXPECT_TRUE(pressed.empty());
            tap(x, y, platform::msgPenUp);
            const std::vector<PanelPacket> released = takeQueued();
            // Not every key sends a release, but a key that does sends exactly one, named release.
            if (!released.empty()) expectNamed(released, "release", "release");
        }
    }
}

TEST_F(EveryPanelPacket, StatusAndStartUpPackets) {
    for (bool inFront : {false, true}) {
        for (int32_t usbNavi : {0, 1}) {
            for (int32_t auxAutoOff : {0, 1}) {
                SCOPED_TRACE(testing::Message() << inFront << usbNavi << auxAutoOff);
                if (inFront) putPanelInFront();
                appState.view.settings.usbNavi = usbNavi;
                appState.view.settings.auxAutoOff = auxAutoOff;
                // Cleared before each timer tick so every combination starts from the same repeat
                // count.
                appState.packets.statusRepeat = 0;
                platform::sendMessage(mainWindow, platform::msgTimer, STATUS_TIMER_ID);
                // The away status starts from kStatusAway and gains a bit for each setting that is
                // off: usbNavi 0 adds the USB audio bit and auxAutoOff 0 adds the aux-on bit.
                const uint8_t away = kStatusAway + (usbNavi ? 0 : kStatusUsbAudioBit) +
                                     (auxAutoOff ? 0 : kStatusAuxOnBit);
                // With the panel in front and usbNavi on, the tick queues nothing. Otherwise it
                // queues one status packet, in-front or away.
                if (inFront && usbNavi)
                    EXPECT_TRUE(takeQueued().empty());
                else
                    expectNamed(takeQueued(), "status " + hex(inFront ? kStatusInFront : away),
                                "status " + hex(inFront ? kStatusInFront : away));
            }
        }
    }
    const char* startNames[] = {"hello", "command 01 12", "status B9", "status BD"};
    // Guards the loop below, which indexes both arrays together.
    ASSERT_EQ(std::size(kLinkStartPackets), std::size(startNames));
    for (size_t i = 0; i < std::size(kLinkStartPackets); ++i)
        expectNamed({kLinkStartPackets[i]}, startNames[i]);
}

// Each event in every state its answer depends on: what is in front (nothing, the panel, the
// navigation), the navigation flag, the USB bit and the event before it.
TEST_F(EveryPanelPacket, EventAnswers) {
    platform::Window* nav = paneltest::makeWindow("nav", "Atlan", platform::defaultWindowProc);
    appState.windows.navWindow = nav;
    for (const McuEvent& event : kMcuEvents) {
        // Gathers the command code of each answer over all 24 states for the check after the loop.
        // An event with two answer codes must have sent both and no other. Any other event sends
        // some code exactly when it has an answer kind.
        std::set<uint8_t> codesSeen;
        // Each state is a mix of four things. Front is state mod 3; the navigation flag, the USB
        // bit and the previous event take the next factors. So state 17 means the navigation is in
        // front, the flag is 1, the USB bit is clear and the previous event is this same one.
        for (int state = 0; state < 24; ++state) {
            const int front = state % 3;
            const uint8_t navForeground = state / 3 % 2;
            const uint8_t usbBit = state / 6 % 2 ? kStatusUsbAudioBit : 0;
            const uint8_t last = state / 12 ? event.code : 0;
            SCOPED_TRACE(testing::Message() << event.name << ", state " << state);
            // Both windows are hidden first, so each state sets what is in front from nothing.
            platform::showWindow(mainWindow, false);
            platform::showWindow(nav, false);
            if (front == 1) putPanelInFront();
            if (front == 2) {
                platform::showWindow(nav, true);
                platform::setForegroundWindow(nav);
            }
            appState.events.navForeground = navForeground;
            appState.shared.statusUsbBit = usbBit;
            appState.events.lastMcuEvent = last;
            appState.shared.mcuEvent = event.code;
            platform::sendMessage(mainWindow, WM_PANEL_EVENT); // as the link tells the window

            const std::vector<PanelPacket> answer = takeQueued();
            // A state with no answer is skipped. Any answer must come from an event that has an
            // answer kind, and must carry the event tag.
            if (answer.empty()) continue;
            ASSERT_NE(event.answer, AnswerKind::none);
            const PanelPacket& packet = answer[0];
            codesSeen.insert(packet.commandCode);
            EXPECT_EQ(packet.tag, kEventTag);
            const std::string code = hex(packet.commandCode);
            // A step answer is a key whose first key byte is the event's step bits. It is pair 1
            // when the previous event was this one and pair 2 otherwise.
            if (event.answer == AnswerKind::step) {
                const char* key = keyNameOf(packet.keyField);
                ASSERT_NE(key, nullptr);
                EXPECT_EQ(kTouchMap[findKeyName(key)].keyField[0], event.stepBits);
                const std::string pair = last == event.code ? "1" : "2";
                expectNamed(answer, std::string("key ") + key + " (pair " + pair + ")",
                            std::string("key ") + key);
            } else if (event.group == kStatusGroup) {
                // A status-group answer carries the shown status plus the USB bit set for this
                // state.
                EXPECT_EQ(packet.commandCode, kStatusShown + usbBit);
                expectNamed(answer, "status " + code, "status " + code);
            } else {
                // Other answers are named with the event and the code sent, and found by the name
                // alone.
                const std::string answered = std::string("event-answer ") + event.name;
                expectNamed(answer, answered + " (" + code + ")", answered);
            }
        }
        // Both codes of an answer that has two were sent, and nothing else.
        if (hasEventAnswer(event))
            EXPECT_EQ(codesSeen, (std::set<uint8_t>{event.codes[0], event.codes[1]})) << event.name;
        else
            EXPECT_EQ(codesSeen.empty(), event.answer == AnswerKind::none) << event.name;
    }
}

} // namespace
