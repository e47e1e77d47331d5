/*
 * Tests the panel packet log together with the touch map it names keys from. They check that each
 * named key's touch region is found at the key's centre and named back from its field. They check
 * how packets and MCU events are turned into one-line descriptions, and that a pattern matches a
 * packet either byte by byte, with ".." as a wildcard, or by its description. The last test opens
 * a log file, writes a packet and an event, and reads both lines back. It also checks that closing
 * the log forgets the kept packets.
 */
#include "panel/packet_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "panel/touch_map.h"
#include "tests/support/support.h"

namespace {

// Copies at most sizeof(PanelPacket) bytes and leaves the rest zero, so {0xA5, 0xE3, 0x30} becomes
// A5 E3 30 followed by nine zero bytes, as the logged "release" line shows.
PanelPacket packetOf(std::initializer_list<uint8_t> bytes) {
    PanelPacket packet{};
    std::memcpy(&packet, bytes.begin(), std::min(bytes.size(), sizeof packet));
    return packet;
}

// A named key is tapped where it is and, when it sends a packet, named back from its bytes.
TEST(KeyNames, EveryNameReachesItsKeyAndComesBackFromItsPacket) {
    // Each entry must round-trip three ways: tapping the centre of its region finds its row,
    // looking up its name finds its row, and the region's key field names it back.
    for (const KeyName& key : kKeyNames) {
        int x = 0, y = 0;
        keyCentre(kTouchMap[key.row], &x, &y);
        EXPECT_EQ(findTouchRegion(x, y), key.row) << key.name;
        EXPECT_EQ(findKeyName(key.name), key.row);
        const TouchRegion& region = kTouchMap[key.row];
        uint8_t field[6];
        std::memcpy(field, region.keyField, 6);
        // Volume and file keys are named back with byte 2 of the field set to 2; other actions use
        // the table's field unchanged.
        if (region.action == TouchAction::volumeKey || region.action == TouchAction::fileKey)
            field[2] = 2;
        const bool sends = region.action == TouchAction::keyPacket ||
                           region.action == TouchAction::volumeKey ||
                           region.action == TouchAction::fileKey;
        // Only the three sending actions may be named back from their field; any other action must
        // give null, which is compared here as an empty string.
        const char* named = keyNameOf(field);
        EXPECT_EQ(named ? std::string(named) : "", sends ? key.name : "") << key.name;
    }
    // Name lookup ignores case, and an unknown name gives -1.
    EXPECT_EQ(findKeyName("vol+"), findKeyName("VOL+"));
    EXPECT_EQ(findKeyName("RADIO"), -1);
}

TEST(PacketLog, DescribesWhatThePanelSends) {
    struct Case {
        PanelPacket packet;
        const char* meaning;
    };
    // The descriptions depend on byte 9 (3 gives a status, 2 an event answer, 1 with byte 2 zero a
    // command) and on the byte after it. A packet without the A5 E3 start is reported as such.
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
    for (const Case& c : cases) EXPECT_EQ(describePacket(c.packet), c.meaning);
    // The time is right-aligned in eight columns and all twelve bytes are printed, zeros included.
    EXPECT_EQ(formatPacketLine(1234, cases[2].packet),
              "    1234 ms  out  A5 E3 30 00 00 00 10 40 00 00 00 00  key PRESET1");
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
    // Byte patterns must list all twelve bytes, and hex is matched without regard to case. Meaning
    // patterns must match the packet's kind as well as its name, so "key PRESET1" fails on a
    // status packet.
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
    };
    for (const Case& c : cases) {
        PacketPattern pattern;
        std::string error;
        ASSERT_TRUE(parsePacketPattern(c.pattern, &pattern, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(packetMatches(pattern, *c.packet), c.matches) << c.pattern;
    }
    // Each of these is rejected: empty text, too few or too many bytes, a non-hex digit, an
    // unknown or missing key name, a short or extra status argument, an event-answer of "S", and
    // two key names.
    const char* bad[] = {"",
                         "A5 E3",
                         "A5 E3 30 00 00 00 10 40 00 00 00 0G",
                         "key NAVI",
                         "key",
                         "status B",
                         "status B8 9",
                         "event-answer S",
                         "key PRESET1 PRESET2",
                         "A5 E3 30 00 00 00 10 40 00 00 00 00 00"};
    for (const char* text : bad) {
        PacketPattern pattern;
        std::string error;
        EXPECT_FALSE(parsePacketPattern(text, &pattern, &error)) << text;
        // A rejected pattern must always leave a message in error.
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(PacketLog, KeepsPacketsForScriptsAndWritesEveryLine) {
    const std::string path = testsupport::makeTempDir("packetlog") + "/p.log";
    std::string error;
    ASSERT_TRUE(openPacketLog(path, true, &error)) << error;
    logPacketWritten(packetOf({0xA5, 0xE3, 0x30}));
    logEventRead('S');
    // Only written packets are kept for scripts; the event read after the packet is logged but not
    // counted.
    ASSERT_EQ(packetCount(), 1u);
    PanelPacket packet;
    EXPECT_TRUE(packetAt(0, &packet));
    EXPECT_FALSE(packetAt(1, &packet));
    closePacketLog();
    // Closing the log forgets the kept packets, yet both lines are already in the file.
    EXPECT_EQ(packetCount(), 0u);
    std::ifstream in(path);
    std::string out, event;
    std::getline(in, out);
    std::getline(in, event);
    EXPECT_NE(out.find(" ms  out  A5 E3 30 00 00 00 00 00 00 00 00 00  release"), std::string::npos)
        << out;
    EXPECT_NE(event.find(" ms  in   MCU event 0x53 'S': show the panel"), std::string::npos)
        << event;
    // A path inside a missing directory cannot be opened, and the error names the packet log.
    EXPECT_FALSE(openPacketLog(path + ".missing/p.log", true, &error));
    EXPECT_NE(error.find("cannot write the packet log"), std::string::npos);
    closePacketLog();
}

} // namespace
