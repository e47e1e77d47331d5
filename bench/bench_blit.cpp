// The copies of a repaint beside a memcpy of the destination bytes, timed in the same iterations;
// "ratio" is blit time over memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/surfaces.h"

namespace {

using platform::Bitmap;
using platform::Surface;

struct Target {
    Surface* surface;
    Bitmap* bitmap;
};

Target makeTarget(bool dib, int width, int height) {
    Target target{platform::createMemorySurface(),
                  dib ? platform::createDibSection(width, height)
                      : platform::createCompatibleBitmap(width, height)};
    platform::selectBitmap(target.surface, target.bitmap);
    platform::fillRect(target.surface, 0, 0, width, height, 0x405060);
    return target;
}

void freeTarget(Target target) {
    platform::deleteSurface(target.surface);
    platform::deleteBitmap(target.bitmap);
}

// args: source is 24-bit, destination is 24-bit, width, height, source x, source y.
void BM_Blit(benchmark::State& state) {
    const bool srcDib = state.range(0) != 0;
    const bool dstDib = state.range(1) != 0;
    const int w = static_cast<int>(state.range(2));
    const int h = static_cast<int>(state.range(3));
    const int sx = static_cast<int>(state.range(4));
    const int sy = static_cast<int>(state.range(5));
    Target src = makeTarget(srcDib, 800, 480);
    Target dst = makeTarget(dstDib, 800, 480);
    platform::BitmapRecord record;
    platform::getBitmapRecord(dst.bitmap, &record);
    const size_t bytes = static_cast<size_t>(w) * h * (record.bitsPerPixel / 8);
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    using Clock = std::chrono::steady_clock;
    Clock::duration blitTime{}, copyTime{};

    for (auto _ : state) {
        auto t0 = Clock::now();
        platform::blit(dst.surface, 0, 0, w, h, src.surface, sx, sy);
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        blitTime += t1 - t0;
        copyTime += t2 - t1;
    }

    const double blitNs = std::chrono::duration<double, std::nano>(blitTime).count();
    const double copyNs = std::chrono::duration<double, std::nano>(copyTime).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["blit_ns"] = blitNs / n;
    state.counters["memcpy_ns"] = copyNs / n;
    state.counters["ratio"] = copyNs > 0 ? blitNs / copyNs : 0;
    freeTarget(src);
    freeTarget(dst);
}
// The back buffer to the window, the panel picture under the mirror, the mirror into the back
// buffer, and a 24-bit copy.
BENCHMARK(BM_Blit)->Name("BM_Blit/backBufferToWindow")->Args({0, 0, 800, 480, 0, 0});
BENCHMARK(BM_Blit)->Name("BM_Blit/panelToMirrorBackground")->Args({0, 1, 800, 480, 78, 29});
BENCHMARK(BM_Blit)->Name("BM_Blit/mirrorToBackBuffer")->Args({1, 0, 614, 210, 15, 32});
BENCHMARK(BM_Blit)->Name("BM_Blit/dibToDib")->Args({1, 1, 800, 480, 0, 0});

} // namespace

BENCHMARK_MAIN();
