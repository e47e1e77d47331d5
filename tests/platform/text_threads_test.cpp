/*
 * Checks that the shared face and glyph caches give the same pixels under concurrent drawing. Each
 * of four jobs is first rendered on its own, one after another, to make the reference pictures.
 * Then one thread per job renders it 20 times and counts the rounds whose pixels differ from that
 * reference.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/surfaces.h"

using namespace platform;

// The face and glyph caches are shared; drawing from several threads must give each the same
// picture it gets alone.
TEST(TextThreads, ParallelDrawingMatchesDrawingAlone) {
    struct Job {
        std::string family;
        int height;
        std::string text;
    };
    const std::vector<Job> jobs = {{"Arial", 26, "  Mar.7 Sat am 9:05  "},
                                   {"Arial", 14, "Jan.31 Sun pm12:59"},
                                   {"DejaVu Sans", 26, "Dec.1 Wed am12:00"},
                                   {"sans-serif", 20, "0123456789 -:."}};
    constexpr int kW = 320, kH = 40;
    // Each call creates its own surface and bitmap, so only library-internal state is shared
    // between threads.
    auto render = [&](const Job& job, std::vector<uint32_t>& out) {
        Surface* surface = createMemorySurface();
        Bitmap* bitmap = createCompatibleBitmap(kW, kH);
        selectBitmap(surface, bitmap);
        TextStyle style;
        style.family = job.family;
        style.height = job.height;
        // The width hint is a third of the height, 26 giving 8.
        style.width = job.height / 3;
        style.weight = 200;
        drawTextCentred(surface, 0, 0, kW, kH, job.text, style);
        // Row-major: pixel (x, y) goes to y * 320 + x.
        out.resize(kW * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) out[y * kW + x] = readPixel(surface, x, y);
        deleteSurface(surface);
        deleteBitmap(bitmap);
    };

    std::vector<std::vector<uint32_t>> alone(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) render(jobs[i], alone[i]);

    std::vector<int> mismatches(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            std::vector<uint32_t> picture;
            for (int round = 0; round < 20; ++round) {
                render(jobs[i], picture);
                // The bool comparison adds 1 for each round whose picture differs.
                mismatches[i] += picture != alone[i];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(mismatches[i], 0) << jobs[i].text;
}
