// Bit tricks on eight bytes at once, for the mirror renderers.
#pragma once

#include <cstdint>

// Bit i set when byte i (in memory order) of v is not 0.
constexpr uint8_t nonzeroByteBits(uint64_t v) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kGather = 0x0102040810204080ULL; // byte i's low bit to bit 56 + i
    v = ((((v & kLow7) + kLow7) | v) >> 7) & kOnes;
    return static_cast<uint8_t>((v * kGather) >> 56);
}

static_assert(nonzeroByteBits(0x0100FF0000000080ULL) == 0b10100001);
