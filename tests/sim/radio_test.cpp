// The radio model on its own clock: decoding from the packet bytes, keys with hold and release,
// the timed tuner and CD behaviour, and what the glass shows.
#include "sim/radio.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

#include "platform/clock.h"
#include "sim/control.h"
#include "sim/model.h"
#include "sim/radio_internal.h"
#include "tests/support/support.h"

namespace {

using sim::DecodedPacket;
using sim::Packet;
using sim::Radio;
using sim::RadioKey;
using sim::ReceivedPacketKind;
using sim::Source;

// Bytes 3 to 8 of each key's packet as the panel sends them; byte 5 of VOL and FILE is the pair
// value, 1 here.
struct KeyRow {
    RadioKey key;
    // packet() copies this into bytes 3 to 8, so field[2] lands in byte 5, the pair value the
    // decode test varies.
    std::array<uint8_t, 6> field;
};
// Each row names a different key. keyPacket takes the first row that matches, and the decode test
// walks every row.
constexpr KeyRow kKeys[] = {
    {RadioKey::power, {0, 0, 0, 0x10, 0x80, 0}},   {RadioKey::preset1, {0, 0, 0, 0x10, 0x40, 0}},
    {RadioKey::preset2, {0, 0, 0, 0x10, 0x20, 0}}, {RadioKey::preset3, {0, 0, 0, 0x10, 0x10, 0}},
    {RadioKey::preset4, {0, 0, 0, 0x20, 0x10, 0}}, {RadioKey::preset5, {0, 0, 0, 0x20, 0x20, 0}},
    {RadioKey::preset6, {0, 0, 0, 0x20, 0x40, 0}}, {RadioKey::volUp, {0x11, 0, 1, 0, 0, 0}},
    {RadioKey::volDown, {0x88, 0, 1, 0, 0, 0}},    {RadioKey::fileUp, {0, 0x22, 1, 0, 0, 0}},
    {RadioKey::fileDown, {0, 0x44, 1, 0, 0, 0}},   {RadioKey::seekDown, {0, 0, 0, 0x20, 0x08, 0}},
    {RadioKey::seekUp, {0, 0, 0, 0x10, 0x01, 0}},  {RadioKey::folderDown, {0, 0, 0, 0, 0x20, 0}},
    {RadioKey::folderUp, {0, 0, 0, 0, 0x10, 0}},   {RadioKey::scan, {0, 0, 0, 0, 0x80, 0}},
    {RadioKey::aux, {0, 0, 0, 0x10, 0x02, 0}},     {RadioKey::info, {0, 0, 0, 0, 0x40, 0}},
    {RadioKey::setup, {0, 0, 0, 0, 0x08, 0}},      {RadioKey::cd, {0, 0, 0, 0x20, 0x04, 0}},
    {RadioKey::fm, {0, 0, 0, 0x10, 0x08, 0}},      {RadioKey::am, {0, 0, 0, 0x10, 0x04, 0}},
    {RadioKey::bsm, {0, 0, 0, 0, 0x04, 0}},        {RadioKey::eject, {0, 0, 0, 0, 0, 0x42}},
    {RadioKey::enter, {0, 0, 0, 0x20, 0x80, 0}},
};

// Fills bytes 0 and 1 with the sync pair (the wrong-sync case changes byte 1), byte 2 with the
// tag, 3 to 8 with the field, then group, code and trailer in 9 to 11. The defaults give a plain
// key packet with tag 0x30 and no command or trailer.
Packet packet(std::array<uint8_t, 6> field, uint8_t tag = 0x30, uint8_t group = 0, uint8_t code = 0,
              uint8_t trailer = 0) {
    Packet p{0xA5, 0xE3, tag};
    std::copy(field.begin(), field.end(), p.begin() + 3);
    p[9] = group;
    p[10] = code;
    p[11] = trailer;
    return p;
}

// A key with no row marks the test failed but still returns an empty packet, so the rest of the
// test runs on.
Packet keyPacket(RadioKey key) {
    for (const KeyRow& row : kKeys)
        if (row.key == key) return packet(row.field);
    ADD_FAILURE() << "no row for key " << int(key);
    return {};
}

// Empty field with tag 0x00; the decode test expects this to read as a release, not as a key.
const Packet kRelease = packet({}, 0x00);
// The start-up sequence in the order the radio must see it. Only the first carries a field byte;
// the other three carry a group and code, and all four end in trailer 0x30. Both fixtures expect
// exactly one 'S' after all four.
const Packet kStartup[4] = {
    packet({0, 0, 0x33, 0, 0, 0}, 0, 0, 0, 0x30),
    packet({}, 0, 0x01, 0x12, 0x30),
    packet({}, 0, 0x03, 0xB9, 0x30),
    packet({}, 0, 0x03, 0xBD, 0x30),
};

// Both tags must give the same key. A row whose pair byte is 1 must also decode with 2 and report
// it in pair, while 0, 3 and 0x80 must be refused.
TEST(RadioDecode, EveryKeyFromItsBytesWithEitherTagAndPairValue) {
    for (const KeyRow& row : kKeys) {
        for (uint8_t tag : {0x00, 0x30}) {
            DecodedPacket d = sim::decodePacket(packet(row.field, tag));
            EXPECT_EQ(d.kind, ReceivedPacketKind::key) << int(row.key);
            EXPECT_EQ(d.key, row.key) << int(row.key) << " tag " << int(tag);
        }
        // Only the VOL and FILE rows have field[2] set, so only they get the pair checks; second
        // is reused for the refused values.
        if (row.field[2] == 1) {
            std::array<uint8_t, 6> second = row.field;
            second[2] = 2;
            EXPECT_EQ(sim::decodePacket(packet(second)).key, row.key);
            EXPECT_EQ(sim::decodePacket(packet(second)).pair, 2);
            for (uint8_t bad : {0, 3, 0x80}) {
                second[2] = bad;
                EXPECT_EQ(sim::decodePacket(packet(second)).kind, ReceivedPacketKind::unknown)
                    << int(row.key) << " pair " << int(bad);
            }
        }
    }
}

// Every case expects no key. Group and code are expected only for command packets and must stay 0
// for everything refused.
TEST(RadioDecode, ReleaseStatusAndStartupPacketsAndWhatIsRefused) {
    struct Case {
        const char* what;
        Packet bytes;
        ReceivedPacketKind kind;
        uint8_t group, code;
    };
    // badSync differs from a good power packet in byte 1 alone, so the refusal comes from the sync
    // check.
    Packet badSync = keyPacket(RadioKey::power);
    badSync[1] = 0xE2;
    // Byte 8 is field[5], which power leaves 0, so this packet carries power's bits plus one more
    // and must be refused as two keys.
    Packet extraBit = keyPacket(RadioKey::power);
    extraBit[8] = 0x01;
    const Case cases[] = {
        {"release", kRelease, ReceivedPacketKind::release, 0, 0},
        {"hello", kStartup[0], ReceivedPacketKind::hello, 0, 0},
        {"start-up command", kStartup[1], ReceivedPacketKind::command, 1, 0x12},
        {"status not in front", kStartup[3], ReceivedPacketKind::command, 3, 0xBD},
        {"status in front", packet({}, 0, 3, 0xB8, 0x30), ReceivedPacketKind::command, 3, 0xB8},
        {"event answer", packet({}, 0x30, 2, 0xA8, 0x30), ReceivedPacketKind::command, 2, 0xA8},
        {"wrong sync", badSync, ReceivedPacketKind::unknown, 0, 0},
        {"unknown tag", packet({0, 0, 0, 0x10, 0x80, 0}, 0x10), ReceivedPacketKind::unknown, 0, 0},
        {"two keys at once", extraBit, ReceivedPacketKind::unknown, 0, 0},
        {"key with a command", packet({0, 0, 0, 0x10, 0x80, 0}, 0x30, 2, 0x08, 0x30),
         ReceivedPacketKind::unknown, 0, 0},
        {"key with a trailer", packet({0, 0, 0, 0x10, 0x80, 0}, 0x30, 0, 0, 0x30),
         ReceivedPacketKind::unknown, 0, 0},
        {"command without trailer", packet({}, 0, 3, 0xB8, 0), ReceivedPacketKind::unknown, 0, 0},
        {"group 4", packet({}, 0, 4, 0xB8, 0x30), ReceivedPacketKind::unknown, 0, 0},
        {"code without group", packet({}, 0, 0, 0x12, 0), ReceivedPacketKind::unknown, 0, 0},
    };
    for (const Case& c : cases) {
        DecodedPacket d = sim::decodePacket(c.bytes);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(d.key, RadioKey::none) << c.what;
        EXPECT_EQ(d.group, c.group) << c.what;
        EXPECT_EQ(d.code, c.code) << c.what;
    }
}

// Each test gets a fresh radio from makeRadio and a clock at 100000 ms. Every helper advances now
// before sending, so packet times only ever grow.
class RadioTest : public ::testing::Test {
  protected:
    void SetUp() override { r = sim::makeRadio(); }

    // A tap: the key's packet, then the release at the next link tick.
    void tap(RadioKey key) {
        press(key);
        release();
    }
    void press(RadioKey key) {
        now += 50;
        sim::radioPacket(r, keyPacket(key), now);
    }
    // One auto-repeat of the key being held.
    void repeat(RadioKey key) {
        now += 270;
        sim::radioPacket(r, keyPacket(key), now);
    }
    void release() {
        now += 50;
        sim::radioPacket(r, kRelease, now);
    }
    // Ticks every 50 ms until at least ms have passed. A value that is not a multiple of 50
    // overshoots to the next multiple, and runFor(100) is exactly two ticks.
    void runFor(uint64_t ms) {
        for (uint64_t end = now + ms; now < end;) {
            now += 50;
            sim::radioTick(r, now, true);
        }
    }
    // The tests set and check FM tuning through frequency[0]; the FILE test shows one tuning step
    // there as 10.
    uint16_t fm() const { return r.frequency[0]; }

    Radio r;
    uint64_t now = 100000;
};

TEST_F(RadioTest, StartupPacketsInOrderAskForThePanelOnce) {
    for (const Packet& p : kStartup) sim::radioPacket(r, p, now);
    EXPECT_EQ(r.events, std::vector<uint8_t>{'S'});

    // Status packets of the panel may come in between, even ones equal to the last two.
    r.events.clear();
    // kStartup[3] status packets are slipped between the expected ones and repeated after the
    // last, and the sequence must still count once.
    sim::radioPacket(r, kStartup[0], now);
    sim::radioPacket(r, kStartup[3], now);
    sim::radioPacket(r, kStartup[1], now);
    sim::radioPacket(r, kStartup[3], now);
    sim::radioPacket(r, kStartup[2], now);
    sim::radioPacket(r, kStartup[3], now);
    sim::radioPacket(r, kStartup[3], now);
    EXPECT_EQ(r.events, std::vector<uint8_t>{'S'});

    // Without the first packet it is only status.
    r.events.clear();
    for (int i = 1; i < 4; i++) sim::radioPacket(r, kStartup[i], now);
    EXPECT_TRUE(r.events.empty());
}

TEST_F(RadioTest, StatusPacketsTellThePanelsSettings) {
    // With tag 0, code 0xB5 sets usbNavi and clears auxAutoOff, and 0xB9 does the reverse.
    sim::radioPacket(r, packet({}, 0, 3, 0xB5, 0x30), now);
    EXPECT_TRUE(r.usbNavi);
    EXPECT_FALSE(r.auxAutoOff);
    sim::radioPacket(r, packet({}, 0, 3, 0xB9, 0x30), now);
    EXPECT_FALSE(r.usbNavi);
    EXPECT_TRUE(r.auxAutoOff);
    // In front the code carries no AUX bit.
    sim::radioPacket(r, packet({}, 0x30, 3, 0xB8, 0x30), now);
    EXPECT_FALSE(r.usbNavi);
    EXPECT_TRUE(r.auxAutoOff);
    // Under tag 0x30, auxAutoOff keeps what the last tag-0 packet left while usbNavi still follows
    // the code.
    sim::radioPacket(r, packet({}, 0x30, 3, 0xB0, 0x30), now);
    EXPECT_TRUE(r.usbNavi);
    EXPECT_TRUE(r.auxAutoOff);
}

TEST_F(RadioTest, VolumeStepsPerPressRampsWhileHeldAndStaysInRange) {
    uint8_t start = r.volume;
    // A single tap moves the volume by exactly one.
    tap(RadioKey::volUp);
    EXPECT_EQ(r.volume, start + 1);

    press(RadioKey::volUp);
    std::vector<int> steps;
    // Each repeat's step is recorded; the expected 1, 2, 2, 3, 3, 4 grows with how long the key
    // has been held.
    for (int i = 0; i < 6; i++) {
        uint8_t before = r.volume;
        repeat(RadioKey::volUp);
        steps.push_back(r.volume - before);
    }
    release();
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 2, 3, 3, 4}));

    // Knob steps come without a release; slow ones do not ramp.
    uint8_t before = r.volume;
    // Knob-style packets arrive 1000 ms apart with no release between, and each must count as its
    // own one-step press.
    for (int i = 0; i < 3; i++) {
        now += 1000;
        sim::radioPacket(r, keyPacket(RadioKey::volDown), now);
    }
    EXPECT_EQ(r.volume, before - 3);
    // Quick ones that answer the knob's own steps are a press each too.
    for (int i = 0; i < 3; i++) {
        // radioKnobStep before each packet marks it as answering a knob step, so the 300 ms gaps
        // are not taken as a hold.
        sim::radioKnobStep(r);
        now += 300;
        sim::radioPacket(r, keyPacket(RadioKey::volUp), now);
    }
    EXPECT_EQ(r.volume, before);

    // Forty repeats exceed the whole range, so volume pins at kMaxVolume. The down hold pins at 0
    // even without a release.
    press(RadioKey::volUp);
    for (int i = 0; i < 40; i++) repeat(RadioKey::volUp);
    release();
    EXPECT_EQ(r.volume, sim::kMaxVolume);
    press(RadioKey::volDown);
    for (int i = 0; i < 40; i++) repeat(RadioKey::volDown);
    EXPECT_EQ(r.volume, 0);
}

TEST_F(RadioTest, SeekTapFindsTheNextStationHoldStepsByHand) {
    r.frequency[0] = 9630; // RADIO 1
    // The tap only starts the seek; the frequency moves through later ticks.
    tap(RadioKey::seekUp);
    EXPECT_EQ(fm(), 9630) << "the seek runs in time, not at once";
    // 5000 ms of ticks is enough to finish the seek and return activity to none.
    runFor(5000);
    EXPECT_EQ(fm(), 9830) << "next station strong enough";
    EXPECT_EQ(r.activity, sim::Activity::none);

    // Down past the weak TALK at 94.80 to ROCK 93.
    r.frequency[0] = 9600;
    tap(RadioKey::seekDown);
    runFor(200);
    EXPECT_EQ(r.activity, sim::Activity::seek);
    runFor(5000);
    EXPECT_EQ(fm(), 9370);

    // Held: one channel per repeat, and no seek after the release.
    press(RadioKey::seekUp);
    for (int i = 0; i < 3; i++) repeat(RadioKey::seekUp);
    release();
    runFor(2000);
    EXPECT_EQ(fm(), 9400);

    // From the top of the band a seek wraps round.
    r.frequency[0] = 10800;
    tap(RadioKey::seekUp);
    runFor(5000);
    EXPECT_EQ(fm(), 8790);
}

TEST_F(RadioTest, PresetTapRecallsHoldStoresBsmTakesTheStrongest) {
    uint16_t p2 = r.presets[0][1];
    tap(RadioKey::preset2);
    EXPECT_EQ(fm(), p2);

    // Preset6 is held for about 1.6 s, which stores the tuned 8980 into slot 5 of row 0 and leaves
    // the tuning alone.
    r.frequency[0] = 8980;
    press(RadioKey::preset6);
    for (int i = 0; i < 6; i++) repeat(RadioKey::preset6); // 1.6 s
    release();
    EXPECT_EQ(r.presets[0][5], 8980);
    EXPECT_EQ(fm(), 8980) << "a hold stores without recalling";
    EXPECT_EQ(r.presets[1], sim::makeRadio().presets[1]) << "FM2 keeps its own";

    // Row 0 is cleared so BSM must fill it. After 3000 ms it holds six stations in the expected
    // order, the first is tuned, and activity is back to none.
    r.presets[0] = {};
    tap(RadioKey::bsm);
    EXPECT_EQ(r.activity, sim::Activity::bsm);
    runFor(3000);
    EXPECT_EQ(r.presets[0], (std::array<uint16_t, 6>{9630, 10390, 9120, 9370, 9830, 8790}));
    EXPECT_EQ(fm(), 9630);
    EXPECT_EQ(r.activity, sim::Activity::none);
}

TEST_F(RadioTest, ScanDwellsOnEachStationUntilStopped) {
    // From 8750 the scan reaches 8790 within a second and stays there more than 3 s. By 7 s it is
    // on 8850, and a second tap stops it there for good.
    r.frequency[0] = 8750;
    tap(RadioKey::scan);
    runFor(1000);
    EXPECT_EQ(fm(), 8790);
    runFor(3000);
    EXPECT_EQ(fm(), 8790) << "still listening";
    runFor(3000);
    EXPECT_EQ(fm(), 8850);
    tap(RadioKey::scan);
    runFor(10000);
    EXPECT_EQ(fm(), 8850);
    EXPECT_EQ(r.activity, sim::Activity::none);
}

TEST_F(RadioTest, SourcesEjectAndPower) {
    tap(RadioKey::fm);
    EXPECT_EQ(r.source, Source::fm2);
    tap(RadioKey::cd);
    EXPECT_EQ(r.source, Source::cd);
    tap(RadioKey::fm);
    EXPECT_EQ(r.source, Source::fm2) << "FM returns to the FM band last used";
    // AM then CD, so AM is the last tuner when the eject below drops the disc.
    tap(RadioKey::am);
    tap(RadioKey::cd);

    tap(RadioKey::eject);
    EXPECT_FALSE(r.discIn);
    EXPECT_EQ(r.source, Source::am) << "back to the last tuner";
    EXPECT_STREQ(r.message, "EJECT");
    tap(RadioKey::cd);
    EXPECT_EQ(r.source, Source::am);
    EXPECT_STREQ(r.message, "NO DISC");

    // With the power off, FM, VOL, SETUP and SEEK taps must change nothing.
    tap(RadioKey::power);
    EXPECT_FALSE(r.power);
    for (RadioKey key : {RadioKey::fm, RadioKey::volUp, RadioKey::setup, RadioKey::seekUp})
        tap(key);
    EXPECT_EQ(r.source, Source::am);
    EXPECT_EQ(r.volume, sim::makeRadio().volume);
    EXPECT_FALSE(r.setupOpen);

    // A disc pushed in wakes the unit and plays.
    tap(RadioKey::eject);
    EXPECT_TRUE(r.power);
    EXPECT_EQ(r.source, Source::cd);
    tap(RadioKey::aux);
    EXPECT_EQ(r.source, Source::aux);
}

TEST_F(RadioTest, CdPlaysOnAndSeekAndFolderMoveThroughTheDisc) {
    tap(RadioKey::cd);
    // 218000 ms of play runs past the first track's end. track counts from 0, so 1 here is the
    // next track, about four seconds in.
    runFor(214000 + 4000); // past the end of track 1
    EXPECT_EQ(r.track, 1);
    // More than 3 s into a track, SEEK down restarts it. Inside the first second it goes back one
    // track, and from track 0 of folder 0 it wraps to the last track of the last folder.
    tap(RadioKey::seekDown);
    EXPECT_EQ(r.track, 1) << "more than three seconds in: the track starts again";
    EXPECT_LT(r.playedMs, 1000u);
    tap(RadioKey::seekDown);
    EXPECT_EQ(r.track, 0);
    tap(RadioKey::seekDown);
    EXPECT_EQ(r.folder, 1) << "back round to the last folder";
    EXPECT_EQ(r.track, 2);
    // FOLDER up from the last folder wraps to folder 0, track 0.
    tap(RadioKey::folderUp);
    EXPECT_EQ(r.folder, 0);
    EXPECT_EQ(r.track, 0);

    // About 1.1 s of hold (four repeats of 270 ms) must fast-forward at least 20 s of play without
    // a track change.
    press(RadioKey::seekUp);
    for (int i = 0; i < 4; i++) repeat(RadioKey::seekUp);
    release();
    EXPECT_EQ(r.track, 0) << "held: fast forward, no skip";
    EXPECT_GE(r.playedMs, 20000u);

    // ENTER pauses play, so five seconds of ticks leave playedMs unchanged.
    tap(RadioKey::enter);
    uint32_t paused = r.playedMs;
    runFor(5000);
    EXPECT_EQ(r.playedMs, paused);
}

TEST_F(RadioTest, SetupMenuMovesWithFolderFileAndEnterAndClosesWhenIdle) {
    uint16_t tunedBefore = fm();
    tap(RadioKey::setup);
    ASSERT_TRUE(r.setupOpen);
    // Inside the menu, FILE changes the current item's value and FOLDER moves between items.
    tap(RadioKey::fileUp);
    tap(RadioKey::fileUp);
    EXPECT_EQ(r.setupValues[0], 2);
    tap(RadioKey::folderUp);
    EXPECT_EQ(r.setupItem, 1);
    // Ten repeats of FILE down must stop at -6, the low end of item 1's range, rather than run
    // past it.
    press(RadioKey::fileDown);
    for (int i = 0; i < 10; i++) repeat(RadioKey::fileDown);
    release();
    EXPECT_EQ(r.setupValues[1], -6) << "held FILE runs to the end of the range";
    // From item 1, two FOLDER downs wrap to the last item, and ENTER returns to item 0.
    tap(RadioKey::folderDown);
    tap(RadioKey::folderDown);
    EXPECT_EQ(r.setupItem, sim::kSetupItems - 1);
    tap(RadioKey::enter);
    EXPECT_EQ(r.setupItem, 0);
    EXPECT_EQ(fm(), tunedBefore) << "FILE worked the menu, not the tuner";
    // Counting from the ENTER tap, the menu is still open after 9 s of no keys and closed by 11 s.
    runFor(9000);
    EXPECT_TRUE(r.setupOpen);
    runFor(2000);
    EXPECT_FALSE(r.setupOpen);
    tap(RadioKey::fileUp);
    EXPECT_EQ(fm(), tunedBefore + 10) << "outside the menu FILE tunes";
}

// What the glass shows: every state draws inside the part the panel shows in both views (columns
// 7 to 312, rows 14 to 119), and the keys that change the display change it.
TEST_F(RadioTest, DisplayChangesWithTheKeysAndStaysOnTheVisibleGlass) {
    std::vector<uint8_t> pixels(sim::kLcdWidth * sim::kLcdHeight);
    auto draw = [&] {
        sim::drawRadio(r, pixels.data());
        return pixels;
    };
    // Counts lit pixels left of column 7, right of column 312 or above row 14; rows below the
    // glass area are not checked here.
    auto outsideLit = [&](const std::vector<uint8_t>& image) {
        int lit = 0;
        for (int y = 0; y < sim::kLcdHeight; y++)
            for (int x = 0; x < sim::kLcdWidth; x++)
                if (image[y * sim::kLcdWidth + x] && (x < 7 || x > 312 || y < 14)) lit++;
        return lit;
    };
    std::vector<std::vector<uint8_t>> seen{draw()};
    // Each key must change the picture from the one before it. INFO and SETUP appear twice, so
    // their second press must change it again.
    const RadioKey keys[] = {RadioKey::volUp, RadioKey::info,    RadioKey::info,  RadioKey::cd,
                             RadioKey::info,  RadioKey::aux,     RadioKey::setup, RadioKey::setup,
                             RadioKey::am,    RadioKey::preset3, RadioKey::eject, RadioKey::power};
    for (RadioKey key : keys) {
        tap(key);
        runFor(100);
        std::vector<uint8_t> image = draw();
        EXPECT_NE(image, seen.back()) << "after key " << int(key);
        EXPECT_EQ(outsideLit(image), 0) << "after key " << int(key);
        // More than 50 pixels equal to 1 shows that each state draws something, not a blank
        // screen.
        EXPECT_GT(std::count(image.begin(), image.end(), 1), 50) << "after key " << int(key);
        seen.push_back(image);
    }

    // After another POWER tap and 3 s of ticks, setting animate means a single 50 ms tick must
    // give a different frame.
    tap(RadioKey::power);
    runFor(3000);
    r.animate = true;
    std::vector<uint8_t> first = draw();
    sim::radioTick(r, now + 50, true);
    EXPECT_NE(draw(), first) << "animated: every frame differs";
}

// Drawing only the rows whose steps changed gives the whole drawing's pixels, through a random
// walk of keys, holds, time, power, the clock and the level meter, and of single fields changed
// by hand, each of which the glass must notice alone.
TEST_F(RadioTest, DisplayChangesRedrawnRowByRowMatchWholeDrawings) {
    // A fixed seed makes the walk repeat exactly, so a failing step number can be replayed.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    // Changes one field directly, bypassing the keys, so the redraw must notice changes that no
    // packet caused.
    auto changeOneField = [&] {
        switch (pick(6)) {
        case 0:
            r.infoLine = uint8_t(pick(3));
            break;
        case 1:
            r.volume = uint8_t(pick(sim::kMaxVolume + 1));
            break;
        case 2:
            r.source = Source(pick(5));
            break;
        case 3:
            r.setupOpen = !r.setupOpen;
            break;
        case 4:
            r.power = !r.power;
            break;
        default:
            r.frame++;
            break;
        }
    };
    // screen keeps the pixels of the last redraw. redrawRadio updates them and returns the
    // half-open row range it rewrote.
    sim::RadioScreen screen;
    std::vector<uint8_t> whole(sim::kLcdWidth * sim::kLcdHeight);
    int redrawnRows = 0;
    for (int step = 0; step < 3000; step++) {
        const RadioKey key = kKeys[pick(int(std::size(kKeys)))].key;
        switch (pick(9)) {
        case 0:
        case 1:
            tap(key);
            break;
        case 2:
            press(key);
            break;
        case 3:
            // A repeat goes to the key already held, if there is one, so most repeats continue a
            // real hold.
            repeat(r.heldKey == RadioKey::none ? key : r.heldKey);
            break;
        case 4:
            release();
            break;
        case 5:
            runFor(50 + uint64_t(pick(4000)));
            break;
        case 6:
            r.animate = !r.animate;
            break;
        case 7:
            changeOneField();
            break;
        default:
            r.clockMinutes = uint16_t(pick(24 * 60));
            break;
        }
        // Half the steps also tick at the current time without advancing it.
        if (pick(2) == 0) sim::radioTick(r, now, true);
        // Snapshot before the redraw, to prove that rows outside [first, end) stay untouched.
        const std::vector<uint8_t> before = screen.pixels;
        const sim::LcdRows redrawn = sim::redrawRadio(screen, r);
        sim::drawRadio(r, whole.data());
        // The row-by-row result must equal a whole drawing at every step; ASSERT stops at the
        // first step that differs.
        ASSERT_EQ(screen.pixels, whole) << "step " << step;
        for (int y = 0; y < sim::kLcdHeight; y++) {
            if (y >= redrawn.first && y < redrawn.end) continue;
            ASSERT_TRUE(std::equal(before.begin() + y * sim::kLcdWidth,
                                   before.begin() + (y + 1) * sim::kLcdWidth,
                                   screen.pixels.begin() + y * sim::kLcdWidth))
                << "step " << step << ": row " << y << " changed outside the rows told";
        }
        // Sums the rows rewritten; the check below needs fewer than half of the 3000 × kLcdHeight
        // rows a full redraw every step would cost.
        redrawnRows += redrawn.end - redrawn.first;
    }
    // Had every step drawn the whole glass, nothing would have been saved.
    EXPECT_LT(redrawnRows, 3000 * sim::kLcdHeight / 2);
}

// ---- the radio behind a simulator's mailbox ----

class RadioMailboxTest : public ::testing::Test {
  protected:
    // Fresh support state and simulators, then the sim backend is registered and DSK1: is mapped
    // to it. simulator is the instance behind that name, which the tests also drive directly.
    void SetUp() override {
        testsupport::freshState();
        sim::resetSimulators(true);
        platform::registerDeviceBackend(sim::simDeviceBackend());
        platform::mapDevice("DSK1:", "sim");
        device = platform::openDevice("DSK1:");
        ASSERT_NE(device, nullptr);
        simulator = sim::simulatorFor("sim");
    }
    void TearDown() override {
        platform::closeDevice(device);
        sim::resetSimulators();
    }
    // One 512-byte sector with the packet at its start and zeros after it, written at the fixed
    // sector address these tests use.
    void write(const Packet& p) {
        std::vector<uint8_t> sector(512);
        std::copy(p.begin(), p.end(), sector.begin());
        uint32_t moved = 0;
        ASSERT_TRUE(platform::deviceTransfer(device, platform::DeviceOp::write, 629, 1,
                                             sector.data(), 512, &moved));
    }
    // Ten sectors (5120 bytes) read from the same address make one frame.
    std::vector<uint8_t> readFrame() {
        std::vector<uint8_t> frame(5120);
        uint32_t moved = 0;
        EXPECT_TRUE(platform::deviceTransfer(device, platform::DeviceOp::read, 629, 10,
                                             frame.data(), 5120, &moved));
        return frame;
    }
    // Byte 506 of each sector holds an event code, 0 for none; codes are collected in sector
    // order.
    static std::vector<uint8_t> events(const std::vector<uint8_t>& frame) {
        std::vector<uint8_t> codes;
        for (int s = 0; s < 10; s++)
            if (frame[s * 512 + 506]) codes.push_back(frame[s * 512 + 506]);
        return codes;
    }
    // Zeroes the event bytes so frames can be compared by picture alone.
    static std::vector<uint8_t> pages(std::vector<uint8_t> frame) {
        for (int s = 0; s < 10; s++) frame[s * 512 + 506] = 0;
        return frame;
    }

    platform::Device* device = nullptr;
    sim::Simulator* simulator = nullptr;
};

TEST_F(RadioMailboxTest, AnswersStartupWithSAndDrawsTheKeysItHears) {
    std::vector<uint8_t> first = readFrame();
    int lit = 0;
    // The first 480 bytes of each sector are the page memory checked here; more than 100 nonzero
    // bytes means the screen was drawn.
    for (int s = 0; s < 10; s++)
        for (int i = 0; i < 480; i++) lit += first[s * 512 + i] != 0;
    EXPECT_GT(lit, 100) << "the radio's screen is in the page memory";

    for (const Packet& p : kStartup) write(p);
    EXPECT_EQ(events(readFrame()), std::vector<uint8_t>{'S'});
    // All four packets are recorded even though together they raised a single event.
    EXPECT_EQ(sim::receivedPackets(simulator).size(), 4u) << "every packet is still recorded";

    std::vector<uint8_t> before = pages(readFrame());
    write(keyPacket(RadioKey::am));
    write(kRelease);
    EXPECT_NE(pages(readFrame()), before);
}

// The radio switched off shows the clock: a new minute reaches the glass on the next read though
// nothing else changed, and the same minute again draws the same picture.
TEST_F(RadioMailboxTest, SwitchedOffTheClockFollowsTheLocalTime) {
    platform::LocalTime now;
    now.hour = 12;
    now.minute = 34;
    platform::fixLocalTime(&now);
    for (const Packet& p : kStartup) write(p);
    write(keyPacket(RadioKey::power));
    write(kRelease);
    const std::vector<uint8_t> first = pages(readFrame());
    // Two reads within the same minute must give identical pages.
    EXPECT_EQ(pages(readFrame()), first);
    now.minute = 35;
    platform::fixLocalTime(&now);
    EXPECT_NE(pages(readFrame()), first);
    now.minute = 34;
    platform::fixLocalTime(&now);
    EXPECT_EQ(pages(readFrame()), first);
    platform::fixLocalTime(nullptr);
}

// The control socket's reset: the radio as it came out of the box (it greets the start-up packets
// again), nothing queued or heard, the glass as at first; an animated radio stays animated.
TEST_F(RadioMailboxTest, ResetPutsTheRadioAndTheMailboxBackToTheirStart) {
    const std::vector<uint8_t> first = pages(readFrame());
    for (const Packet& p : kStartup) write(p);
    write(keyPacket(RadioKey::am));
    write(kRelease);
    // Queues a 'V' so the reset has a pending event to drop.
    sim::pushEvent(simulator, 'V');
    ASSERT_NE(pages(readFrame()), first);

    ASSERT_EQ(sim::answerControl(simulator, "reset"), "ok");
    EXPECT_TRUE(sim::receivedPackets(simulator).empty());
    // After the reset: no events, the very first picture, and the start-up packets answered with
    // 'S' again.
    const std::vector<uint8_t> again = readFrame();
    EXPECT_TRUE(events(again).empty());
    EXPECT_EQ(pages(again), first);
    for (const Packet& p : kStartup) write(p);
    EXPECT_EQ(events(readFrame()), std::vector<uint8_t>{'S'});

    // attachRadio with true attaches an animated radio; after a reset it must still animate, so
    // two reads differ.
    sim::attachRadio(simulator, true);
    ASSERT_EQ(sim::answerControl(simulator, "reset"), "ok");
    EXPECT_NE(pages(readFrame()), pages(readFrame()));
    sim::servedClock().restart();
}

// A picture loaded from outside is replaced whole by the radio's next change, though only its
// info line changed: no page keeps the loaded picture's lit left edge, which the radio never
// lights.
TEST_F(RadioMailboxTest, ALoadedPictureIsReplacedWholeByTheRadiosNextChange) {
    for (const Packet& p : kStartup) write(p);
    readFrame();
    // Every pixel set to 1, including the left edges the radio never lights.
    std::vector<uint8_t> lit(sim::kLcdWidth * sim::kLcdHeight, 1);
    sim::setLcdImage(simulator, lit.data());
    // Page p starts at 160-byte slot 2p, with three slots in the first 480 bytes of each sector.
    // Page 2 is slot 4, so sector 1 at offset 160; page 14 is slot 28, so sector 9 at offset 160.
    auto leftEdgesLit = [](const std::vector<uint8_t>& frame) {
        int pages = 0;
        for (int page = 0; page < 15; page++)
            pages += frame[(2 * page / 3) * 512 + (2 * page % 3) * 160] != 0;
        return pages;
    };
    EXPECT_EQ(leftEdgesLit(readFrame()), 15) << "the radio's own state did not change";
    // INFO changes only the info line, yet every page's first byte must be cleared.
    write(keyPacket(RadioKey::info));
    write(kRelease);
    EXPECT_EQ(leftEdgesLit(readFrame()), 0);
}

TEST_F(RadioMailboxTest, KnobSendsItsStepsAndAHeldKnobWaitsUntilTheLastHasGone) {
    sim::turnKnob(simulator, 1, false);
    sim::turnKnob(simulator, 1, false);
    sim::turnKnob(simulator, 1, true); // two up steps still queued
    sim::turnKnob(simulator, -1, true);
    // The first read delivers two R and one Q; the held step sent after them shows as a single R
    // on the next read.
    EXPECT_EQ(events(readFrame()), (std::vector<uint8_t>{'R', 'R', 'Q'}));
    sim::turnKnob(simulator, 1, true);
    EXPECT_EQ(events(readFrame()), std::vector<uint8_t>{'R'});
}

TEST_F(RadioMailboxTest, AnimatedRadioChangesEveryFrameAndAReplacedModelIsFreed) {
    sim::attachRadio(simulator, true);
    std::vector<uint8_t> a = pages(readFrame()), b = pages(readFrame());
    EXPECT_NE(a, b);
    // The sanitizer build sees a leak if the replaced radios were not freed.
    sim::attachModel(simulator, {});
    // An empty model detaches the radio, so the pages stay at frame b.
    EXPECT_EQ(pages(readFrame()), b) << "a detached radio draws no more";
}

} // namespace
