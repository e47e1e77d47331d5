// Timing shared by the benches that measure work against a memcpy of the bytes it moves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Times `work` and a memcpy of `bytes` in the same iterations, after an untimed `prepare`, and
// reports work_ns, memcpy_ns and their ratio. Medians, as other builds share the machine and a
// preempted iteration says nothing about the code.
template <typename Prepare, typename Work>
void timeAgainstMemcpy(benchmark::State& state, Prepare prepare, Work work, size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    std::vector<double> workNs, copyNs;
    workNs.reserve(1 << 16);
    copyNs.reserve(1 << 16);
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        work();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        workNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        copyNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    const double workMedian = median(workNs), copyMedian = median(copyNs);
    state.counters["work_ns"] = workMedian;
    state.counters["memcpy_ns"] = copyMedian;
    state.counters["ratio"] = copyMedian > 0 ? workMedian / copyMedian : 0;
}

} // namespace benchsupport
