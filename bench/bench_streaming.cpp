// A streaming tick's decode and expansion beside a memcpy of the bytes it moves (ten sectors in,
// the panel image out), timed in the same iterations; "ratio" is decode time over memcpy time
// (medians), "limit" the ratio the decode must stay within.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "core/state.h"
#include "link/frames.h"

namespace {

constexpr size_t kFrameBytes = kSectorBytes * kFrameSectors;
constexpr double kDecodeLimit = 4.0;

// Thirty chunks cover pages 0 to 14, both halves, the last one tagged 0x8E; `seed` varies every
// byte so each frame differs from the one before.
std::vector<uint8_t> makeFrame(uint8_t seed) {
    std::vector<uint8_t> frame(kFrameBytes, 0);
    for (int i = 0; i < 3 * kFrameSectors; i++) {
        uint8_t* sector = frame.data() + (i / 3) * kSectorBytes;
        int c = i % 3;
        for (int b = 0; b < kChunkBytes; b++)
            sector[c * kChunkBytes + b] = uint8_t(seed ^ (i * 31 + b * 7));
        sector[kTagOffset + c] = uint8_t((i / 2) | (i % 2 ? 0x80 : 0));
    }
    return frame;
}

void BM_StreamingTick(benchmark::State& state) {
    resetAppStateForTests();
    const std::vector<uint8_t> frames[2] = {makeFrame(0x00), makeFrame(0xFF)};
    int flip = 0;
    benchsupport::timeAgainstMemcpy(
        state, [&] { flip ^= 1; },
        [&] {
            for (int k = 0; k < kFrameSectors; k++)
                decodeFrameSector(frames[flip].data() + k * kSectorBytes);
        },
        kFrameBytes + LcdImage::kBytes);
    state.counters["limit"] = kDecodeLimit;
}
BENCHMARK(BM_StreamingTick);

} // namespace

BENCHMARK_MAIN();
