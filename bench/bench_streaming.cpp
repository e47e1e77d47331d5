// A streaming tick's decode and expansion beside a memcpy of the bytes it moves (ten sectors in,
// the panel image out), timed in the same iterations; "ratio" is decode time over memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/state.h"
#include "link/frames.h"

namespace {

constexpr size_t kFrameBytes = kSectorBytes * kFrameSectors;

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
    std::vector<uint8_t> copy(kFrameBytes + LcdImage::kBytes);
    using Clock = std::chrono::steady_clock;
    Clock::duration decodeTime{}, copyTime{};
    int flip = 0;

    for (auto _ : state) {
        const uint8_t* frame = frames[flip ^= 1].data();
        auto t0 = Clock::now();
        for (int k = 0; k < kFrameSectors; k++) decodeFrameSector(frame + k * kSectorBytes);
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        std::memcpy(copy.data(), frame, kFrameBytes);
        appState.shared.panelImage.snapshot(copy.data() + kFrameBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        decodeTime += t1 - t0;
        copyTime += t2 - t1;
    }

    double decodeNs = std::chrono::duration<double, std::nano>(decodeTime).count();
    double copyNs = std::chrono::duration<double, std::nano>(copyTime).count();
    double n = double(state.iterations());
    state.counters["decode_ns"] = decodeNs / n;
    state.counters["memcpy_ns"] = copyNs / n;
    state.counters["ratio"] = copyNs > 0 ? decodeNs / copyNs : 0;
}
BENCHMARK(BM_StreamingTick);

} // namespace

BENCHMARK_MAIN();
