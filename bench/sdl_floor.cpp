// The minimal SDL program bench_soak's window soak is held against: bench_sdl_floor FPS SECONDS
// opens a window of the panel's size on SDL's software renderer and presents a whole new frame
// every 1/FPS s, its events taken, for SECONDS after a short warm-up. A program of its own, so
// bench_soak's headless runs map no SDL. It prints what those SECONDS took, "CPU WALL FRAMES":
// SDL's and X's start-up is no part of what presenting costs.
#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kPanelWidth = 800, kPanelHeight = 480;
// The first frames map the window and its shared memory: not yet what presenting costs.
constexpr auto kWarmUp = std::chrono::milliseconds(500);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int runSdlFloor(double fps, int seconds) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("sdl-floor", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, kPanelWidth, kPanelHeight, 0);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     kPanelWidth, kPanelHeight)
                 : nullptr;
    if (!texture) return 1;
    std::vector<uint32_t> frame(size_t(kPanelWidth) * kPanelHeight);
    const auto period = std::chrono::duration<double>(1.0 / fps);
    const auto start = std::chrono::steady_clock::now(), warm = start + kWarmUp,
               end = warm + std::chrono::seconds(seconds);
    double cpuStart = 0;
    uint32_t measured = 0;
    for (uint32_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
        if (cpuStart == 0 && std::chrono::steady_clock::now() >= warm) cpuStart = cpuSeconds();
        measured += cpuStart > 0;
        frame[n % frame.size()] = n; // a new frame
        SDL_UpdateTexture(texture, nullptr, frame.data(), kPanelWidth * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        std::this_thread::sleep_until(
            start +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * (n + 1)));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - warm).count();
    std::printf("%.6f %.6f %u\n", cpuSeconds() - cpuStart, wall, measured);
    SDL_Quit();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atof(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) return 2;
    return runSdlFloor(std::atof(argv[1]), std::atoi(argv[2]));
}
