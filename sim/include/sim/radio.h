// A small head-unit radio behind the simulator's mailbox: it hears the panel's packets (decoded
// from their bytes alone), keeps power, source, tuner, CD, volume, info and setup state, answers
// with event codes and draws the 340 x 120 LCD. Plain data and free functions; time comes in as
// milliseconds so the behaviour is the same on any clock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace sim {

enum class RadioKey : uint8_t {
    none,
    power,
    preset1,
    preset2,
    preset3,
    preset4,
    preset5,
    preset6,
    volUp,
    volDown,
    fileUp,
    fileDown,
    seekDown,
    seekUp,
    folderDown,
    folderUp,
    scan,
    aux,
    info,
    setup,
    cd,
    fm,
    am,
    bsm,
    eject,
    enter,
};

// What a packet written to the mailbox is to the radio, from its bytes alone.
enum class ReceivedPacketKind : uint8_t {
    unknown, // not a packet this radio understands; ignored
    key,     // a key's bits, no command
    release, // all keys released
    hello,   // the first start-up packet (byte 5 = 0x33)
    command, // commandGroup 1 to 3 with the 0x30 trailer; group 3 is a status report
};

struct DecodedPacket {
    ReceivedPacketKind kind = ReceivedPacketKind::unknown;
    RadioKey key = RadioKey::none;
    uint8_t pair = 0; // VOL and FILE: the pair value of byte 5, 1 or 2
    uint8_t group = 0;
    uint8_t code = 0;
};

DecodedPacket decodePacket(const Packet& packet);

enum class Source : uint8_t { fm1, fm2, am, cd, aux };
enum class Activity : uint8_t { none, seek, scan, bsm };
enum class Overlay : uint8_t { none, volume, message };

constexpr int kPresets = 6;
constexpr int kTunerBands = 3; // FM1, FM2, AM: each with its own frequency and presets
constexpr int kSetupItems = 6;
constexpr uint8_t kMaxVolume = 40;

struct Radio {
    bool power = true;
    Source source = Source::fm1;
    Source lastFm = Source::fm1;    // where FM returns to from another source
    Source lastTuner = Source::fm1; // where the radio goes when the disc leaves
    // FM in 10 kHz steps (9830 = 98.30 MHz), AM in kHz.
    std::array<uint16_t, kTunerBands> frequency{8750, 8750, 531};
    std::array<std::array<uint16_t, kPresets>, kTunerBands> presets{};
    uint8_t volume = 12;

    Activity activity = Activity::none;
    int8_t direction = 1;
    uint64_t activityMs = 0;    // last step of a seek or sweep; end of a scan's dwell
    bool dwelling = false;      // scan: resting on a station
    uint16_t sweptChannels = 0; // a seek gives up after a whole band of nothing

    bool discIn = true;
    bool paused = false;
    uint8_t folder = 0;
    uint8_t track = 0;
    uint32_t playedMs = 0;
    uint64_t lastTickMs = 0;

    uint8_t infoLine = 0;
    bool setupOpen = false;
    uint8_t setupItem = 0;
    std::array<int8_t, kSetupItems> setupValues{0, 0, 0, 0, 1, 1};
    uint64_t setupUntilMs = 0;

    Overlay overlay = Overlay::none;
    char message[16] = {};
    uint64_t overlayUntilMs = 0;

    // The key whose packets are coming: repeats every 270 ms while the pen is held.
    RadioKey heldKey = RadioKey::none;
    uint64_t heldSinceMs = 0;
    uint64_t lastKeyMs = 0;
    uint16_t repeats = 0;
    bool heldActed = false; // a repeat already did the long-press action
    uint16_t knobSteps = 0; // knob steps sent to the panel whose VOL packets are still to come

    uint8_t startupStage = 0; // start-up packets seen in order, 0 to 3
    bool usbNavi = false;     // the panel's settings, from its status packets
    bool auxAutoOff = false;

    bool animate = false; // something on the glass changes with every frame read
    uint32_t frame = 0;
    uint16_t clockMinutes = 0; // local time of day, shown while the power is off

    std::vector<uint8_t> events; // event codes for the mailbox, oldest first

    bool operator==(const Radio&) const = default;
};

// A radio as it comes out of the box: presets set from the strongest stations, a disc inside.
Radio makeRadio();

void radioPacket(Radio& radio, const Packet& packet, uint64_t nowMs);
// The knob sent a step event: the VOL packet that answers it is a press of its own.
void radioKnobStep(Radio& radio);
// Time-driven work: seek and sweep steps, scan dwell, CD play time, overlays running out. A frame
// tick is one streaming read.
void radioTick(Radio& radio, uint64_t nowMs, bool frame);
// The LCD as the radio shows it: kLcdWidth x kLcdHeight bytes, 1 = lit.
void drawRadio(const Radio& radio, uint8_t* pixels);

// Puts a radio behind the simulator (replacing any model); with animate the LCD changes on every
// frame read, for load measurements.
void attachRadio(Simulator* sim, bool animate = false);

} // namespace sim
