// What the panel's packets say and what the MCU's event codes mean: tags, command groups and codes,
// the start-up packets and the events with the packets that answer them. The packet builders, the
// event rules and the packet log all read these tables; the byte layout itself is in wire.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/wire.h"

// Byte 2: plain until the MCU has sent its first event, the event tag from then on.
constexpr uint8_t kPlainTag = 0x00;
constexpr uint8_t kEventTag = 0x30;

// Byte 9; a packet with a command carries the trailer in byte 11.
constexpr uint8_t kNoCommandGroup = 0;
constexpr uint8_t kSetupGroup = 1;
constexpr uint8_t kEventAnswerGroup = 2;
constexpr uint8_t kStatusGroup = 3;
constexpr uint8_t kCommandTrailer = 0x30;

// Status codes: away from the front plus the bits below, in front, or shown by an MCU event plus
// the USB bit of the last status.
constexpr uint8_t kStatusAway = 0xB1;
constexpr uint8_t kStatusInFront = 0xB8;
constexpr uint8_t kStatusShown = 0xB0;
constexpr uint8_t kStatusUsbAudioBit = 0x08;
constexpr uint8_t kStatusAuxOnBit = 0x04;

// Byte 3 of the VOL keys, which the knob's step answers carry as well.
constexpr uint8_t kVolumeUpBits = 0x11;
constexpr uint8_t kVolumeDownBits = 0x88;

constexpr PanelPacket commandPacket(uint8_t tag, uint8_t group, uint8_t code) {
    PanelPacket packet = makePanelPacket(tag);
    packet.commandGroup = group;
    packet.commandCode = code;
    packet.commandTrailer = kCommandTrailer;
    return packet;
}

// The link's greeting: no command, byte 5 set, and still the trailer.
constexpr PanelPacket makeHelloPacket() {
    PanelPacket packet = commandPacket(kPlainTag, kNoCommandGroup, 0);
    packet.keyField[2] = 0x33;
    return packet;
}
constexpr PanelPacket kHelloPacket = makeHelloPacket();

// Pen-up after a key: every key bit clear.
constexpr PanelPacket kReleasePacket = makePanelPacket(kPlainTag);

// What the link writes, in this order, once it has found the mailbox.
constexpr PanelPacket kLinkStartPackets[] = {
    kHelloPacket,
    commandPacket(kPlainTag, kSetupGroup, 0x12),
    commandPacket(kPlainTag, kStatusGroup, kStatusAway | kStatusUsbAudioBit),
    commandPacket(kPlainTag, kStatusGroup, kStatusAway | kStatusUsbAudioBit | kStatusAuxOnBit),
};

enum class AnswerKind : uint8_t {
    none,
    step,    // byte 3 = stepBits, byte 5 = 1 after the same event, else 2
    command, // group and one of the codes, with the trailer
};

struct McuEvent {
    uint8_t code;
    const char* name; // as logs and scripts write it: the character, or 0xNN
    const char* meaning;
    AnswerKind answer;
    uint8_t stepBits;
    uint8_t group;
    uint8_t codes[2]; // with the navigation application in front, and without
};

constexpr McuEvent silentEvent(uint8_t code, const char* name, const char* meaning) {
    return {code, name, meaning, AnswerKind::none, 0, 0, {}};
}
constexpr McuEvent stepEvent(uint8_t code, const char* name, const char* meaning, uint8_t bits) {
    return {code, name, meaning, AnswerKind::step, bits, 0, {}};
}
constexpr McuEvent commandEvent(uint8_t code, const char* name, const char* meaning, uint8_t group,
                                uint8_t navigationCode, uint8_t otherCode) {
    return {code, name, meaning, AnswerKind::command, 0, group, {navigationCode, otherCode}};
}

// In order of code, the order in which messages list them.
constexpr McuEvent kMcuEvents[] = {
    commandEvent('4', "4", "command request", kEventAnswerGroup, 0x08, 0x28),
    commandEvent('5', "5", "command request", kEventAnswerGroup, 0xC8, 0x48),
    commandEvent('7', "7", "command request", kEventAnswerGroup, 0xA8, 0xA8),
    silentEvent(':', ":", "hide the panel"),
    stepEvent('Q', "Q", "knob left", kVolumeDownBits),
    stepEvent('R', "R", "knob right", kVolumeUpBits),
    commandEvent('S', "S", "show the panel", kStatusGroup, kStatusShown, kStatusShown),
    commandEvent('V', "V", "hide the panel for navigation", kEventAnswerGroup, 0xB8, 0x88),
    commandEvent(0x81, "0x81", "command request", kEventAnswerGroup, 0x00, 0x00),
    commandEvent(0x82, "0x82", "show or hide the panel", kStatusGroup, kStatusShown, kStatusShown),
    silentEvent(0x83, "0x83", "switch the view"),
};

constexpr const McuEvent* mcuEventByCode(uint8_t code) {
    for (const McuEvent& event : kMcuEvents)
        if (event.code == code) return &event;
    return nullptr;
}

// Names are matched exactly: 'q' is another code than 'Q'.
constexpr const McuEvent* mcuEventByName(std::string_view name) {
    for (const McuEvent& event : kMcuEvents)
        if (name == event.name) return &event;
    return nullptr;
}

// Answered by a packet of the event-answer group (the others answer with a step or a status).
constexpr bool hasEventAnswer(const McuEvent& event) {
    return event.answer == AnswerKind::command && event.group == kEventAnswerGroup;
}

// The event that an event-answer packet with this code answers, or null.
constexpr const McuEvent* mcuEventAnswered(uint8_t code) {
    for (const McuEvent& event : kMcuEvents)
        if (hasEventAnswer(event) && (event.codes[0] == code || event.codes[1] == code))
            return &event;
    return nullptr;
}

// Codes rise through the table, and an event-answer code names one event only.
constexpr bool eventsAreDistinct() {
    for (size_t i = 1; i < std::size(kMcuEvents); ++i)
        if (kMcuEvents[i - 1].code >= kMcuEvents[i].code) return false;
    for (const McuEvent& event : kMcuEvents)
        if (hasEventAnswer(event) && (mcuEventAnswered(event.codes[0]) != &event ||
                                      mcuEventAnswered(event.codes[1]) != &event))
            return false;
    return true;
}
static_assert(eventsAreDistinct());
static_assert(mcuEventByName("V")->code == 'V' && mcuEventByCode(0x81)->codes[1] == 0x00);
static_assert(mcuEventAnswered(0x28)->code == '4' && !mcuEventAnswered(kStatusShown));
