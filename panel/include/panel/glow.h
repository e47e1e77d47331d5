// Key lamps: a 32 x 12 glow above each pictured key, lit for pressedKey; the artwork generator
// draws them from this table too.
#pragma once

#include <cstdint>

#include "core/indicator.h"
#include "resources/resources.h"

enum class GlowSheet : uint8_t {
    preset = kArtPresetGlow,
    keyRow = kArtKeyRowGlow,
    side = kArtSideGlow,
    top = kArtTopGlow,
};

struct GlowLamp {
    uint16_t x, y; // top left of the lamp in window pixels
    GlowSheet sheet;
};

constexpr int kLampWidth = 32;
constexpr int kLampHeight = 12;
constexpr int kGlowSheetWidth = 64; // lit half left, unlit half right

// Indexed by indicator id; id 0 is no lamp.
constexpr GlowLamp kGlowLamps[30] = {
    {0, 0, GlowSheet::top},        // 0: none
    {36, 431, GlowSheet::top},     // 1 POWER
    {135, 290, GlowSheet::preset}, // 2 preset 1
    {233, 290, GlowSheet::preset}, // 3 preset 2
    {332, 290, GlowSheet::preset}, // 4 preset 3
    {432, 290, GlowSheet::preset}, // 5 preset 4
    {530, 290, GlowSheet::preset}, // 6 preset 5
    {629, 290, GlowSheet::preset}, // 7 preset 6
    {131, 355, GlowSheet::keyRow}, // 8 VOL up
    {41, 355, GlowSheet::keyRow},  // 9 VOL down
    {632, 355, GlowSheet::keyRow}, // 10 FILE up
    {541, 355, GlowSheet::keyRow}, // 11 FILE down
    {182, 355, GlowSheet::keyRow}, // 12 SEEK down
    {272, 355, GlowSheet::keyRow}, // 13 SEEK up
    {398, 355, GlowSheet::keyRow}, // 14 FOLDER down
    {495, 355, GlowSheet::keyRow}, // 15 FOLDER up
    {337, 355, GlowSheet::keyRow}, // 16 SCAN
    {745, 67, GlowSheet::side},    // 17 AUX
    {745, 142, GlowSheet::side},   // 18 INFO
    {745, 215, GlowSheet::side},   // 19 SETUP
    {20, 215, GlowSheet::side},    // 20 CD
    {20, 67, GlowSheet::side},     // 21 FM
    {20, 142, GlowSheet::side},    // 22 AM
    {674, 1, GlowSheet::top},      // 23 BSM
    {579, 1, GlowSheet::top},      // 24 EJECT
    {89, 1, GlowSheet::top},       // 25 NAVI
    {187, 1, GlowSheet::top},      // 26 AUX loop key
    {287, 1, GlowSheet::top},      // 27 USB mode key
    {706, 355, GlowSheet::top},    // 28 ENTER
    {392, 1, GlowSheet::top},      // 29 colour scheme key
};
