// Bit tricks on eight bytes at once, shared by the frame decode and the mirror renderers.
#pragma once

#include <array>
#include <cstdint>

// Bit i set when byte i (in memory order) of v is not 0.
constexpr uint8_t nonzeroByteBits(uint64_t v) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kGather = 0x0102040810204080ULL; // byte i's low bit to bit 56 + i
    v = ((((v & kLow7) + kLow7) | v) >> 7) & kOnes;
    return static_cast<uint8_t>((v * kGather) >> 56);
}

// For each set of bits, eight bytes: byte i is 0xFF where bit i is set, else 0.
constexpr std::array<uint64_t, 256> makeByteSpans() {
    std::array<uint64_t, 256> spans{};
    for (int bits = 0; bits < 256; ++bits)
        for (int i = 0; i < 8; ++i)
            if (bits >> i & 1) spans[bits] |= uint64_t{0xFF} << (8 * i);
    return spans;
}
constexpr std::array<uint64_t, 256> kByteSpans = makeByteSpans();

// The 8 x 8 bit matrix turned over: bit k of byte i becomes bit i of byte k.
constexpr uint64_t transposeBits8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}
static_assert(transposeBits8x8(0x0000000000000001ULL) == 0x0000000000000001ULL);
static_assert(transposeBits8x8(0x0000000000000002ULL) == 0x0000000000000100ULL);
static_assert(transposeBits8x8(0x8000000000000000ULL) == 0x8000000000000000ULL);
static_assert(transposeBits8x8(0x0000000000000080ULL) == 0x0100000000000000ULL);
static_assert(nonzeroByteBits(0x0100FF0000000080ULL) == 0b10100001);
