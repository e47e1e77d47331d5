// Touches on the pictured panel: which key, which packet, which toggle. The artwork generator
// draws the keys from this same table, so picture and touch regions always agree.
#pragma once

#include <cstdint>

#include "core/indicator.h"
#include "core/protocol.h"

enum class TouchAction : uint8_t {
    keyPacket,  // queue the key packet, light the indicator
    volumeKey,  // key packet with the VOL pair value in byte 5
    fileKey,    // key packet with the FILE pair value in byte 5
    naviKey,    // light only; pen-up acts
    auxLoopKey, // toggle auxAutoOff
    usbModeKey, // toggle usbNavi
    colourKey,  // advance colourMode
    screenKey,  // switch to the wallpaper view
    indicatorOnly,
    lcdMirror, // toggle solidPixels
};

struct TouchRegion {
    uint16_t x0, x1, y0, y1; // inclusive
    const char* label;       // as printed on the artwork; empty for unlabelled keys
    // What scripts (`key NAME`), the packet log and --list-keys call the key: the label users
    // read, or what an unlabelled key does; null for a row no one names.
    const char* name;
    IndicatorId indicator; // 0 = pressedKey unchanged
    TouchAction action;
    uint8_t keyField[6]; // packet bytes 3 to 8 (byte 5 of the pair keys is filled at run time)
};

constexpr uint16_t kToBottom = 0xFFFF;

// In test order: the first matching row wins.
constexpr TouchRegion kTouchMap[] = {
    {0, 119, 431, kToBottom, "POWER", "POWER", 1, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x80, 0}},
    {121, 199, 296, 344, "1", "PRESET1", 2, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x40, 0}},
    {201, 299, 296, 344, "2", "PRESET2", 3, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x20, 0}},
    {301, 399, 296, 344, "3", "PRESET3", 4, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x10, 0}},
    {401, 499, 296, 344, "4", "PRESET4", 5, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x10, 0}},
    {501, 599, 296, 344, "5", "PRESET5", 6, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x20, 0}},
    {601, 699, 296, 344, "6", "PRESET6", 7, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x40, 0}},
    {101, 169, 361, 419, "VOL+", "VOL+", 8, TouchAction::volumeKey, {kVolumeUpBits, 0, 0, 0, 0, 0}},
    {16, 99, 361, 419, "VOL-", "VOL-", 9, TouchAction::volumeKey, {kVolumeDownBits, 0, 0, 0, 0, 0}},
    {601, 670, 361, 419, "FILE+", "FILE+", 10, TouchAction::fileKey, {0, 0x22, 0, 0, 0, 0}},
    {532, 599, 361, 419, "FILE-", "FILE-", 11, TouchAction::fileKey, {0, 0x44, 0, 0, 0, 0}},
    {171, 239, 361, 419, "SEEK-", "SEEK-", 12, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x08, 0}},
    {241, 311, 361, 419, "SEEK+", "SEEK+", 13, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x01, 0}},
    {391, 459, 361, 419, "FOLDER-", "FOLDER-", 14, TouchAction::keyPacket, {0, 0, 0, 0, 0x20, 0}},
    {461, 530, 361, 419, "FOLDER+", "FOLDER+", 15, TouchAction::keyPacket, {0, 0, 0, 0, 0x10, 0}},
    {313, 389, 361, 419, "SCAN", "SCAN", 16, TouchAction::keyPacket, {0, 0, 0, 0, 0x80, 0}},
    {721, 799, 81, 141, "AUX", "AUX", 17, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x02, 0}},
    {721, 799, 143, 224, "INFO", "INFO", 18, TouchAction::keyPacket, {0, 0, 0, 0, 0x40, 0}},
    {721, 799, 226, 301, "SETUP", "SETUP", 19, TouchAction::keyPacket, {0, 0, 0, 0, 0x08, 0}},
    {1, 79, 226, 301, "CD", "CD", 20, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x04, 0}},
    {1, 79, 81, 141, "FM", "FM", 21, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x08, 0}},
    {1, 79, 143, 224, "AM", "AM", 22, TouchAction::keyPacket, {0, 0, 0, 0x10, 0x04, 0}},
    {651, 739, 1, 79, "BSM", "BSM", 23, TouchAction::keyPacket, {0, 0, 0, 0, 0x04, 0}},
    {546, 644, 1, 79, "EJECT", "EJECT", 24, TouchAction::keyPacket, {0, 0, 0, 0, 0, 0x42}},
    {51, 149, 1, 79, "NAVI", "NAVI", 25, TouchAction::naviKey, {}},
    {151, 249, 1, 49, "", "AUX-LOOP", 26, TouchAction::auxLoopKey, {}},
    {251, 349, 1, 49, "", "USB-MODE", 27, TouchAction::usbModeKey, {}},
    {351, 449, 1, 49, "", "COLOUR", 29, TouchAction::colourKey, {}},
    {451, 544, 1, 49, "SCREEN", "SCREEN", 0, TouchAction::screenKey, {}},
    {349, 449, 1, 49, "", nullptr, 27, TouchAction::indicatorOnly, {}},
    {672, 779, 361, 419, "ENTER", "ENTER", 28, TouchAction::keyPacket, {0, 0, 0, 0x20, 0x80, 0}},
    {201, 599, 101, 249, "", "LCD", 0, TouchAction::lcdMirror, {}},
};
constexpr int kTouchMapRows = sizeof(kTouchMap) / sizeof(kTouchMap[0]);
static_assert(kTouchMapRows == 32);

// The row of a key name (case matters not), or -1.
int findKeyName(const char* name);
// Where a tap reaches the key in the full panel view: the centre of its region.
void keyCentre(const TouchRegion& region, int* x, int* y);
// Where a tap reaches the named key in the full panel view; false for a name no key has.
bool keyPoint(const char* name, int* x, int* y);
// The name of the key whose packet bytes 3 to 8 these are (byte 5 of a pair key being any pair
// value), or null.
const char* keyNameOf(const uint8_t keyField[6]);

// The exit corner: tested on every run, after the glow.
constexpr uint32_t kExitCornerMinX = 771;
constexpr uint32_t kExitCornerMaxY = 29;
