// The minimal SDL program bench_soak's window soak is held against: bench_sdl_floor FPS SECONDS
// opens a window of the panel's size on SDL's software renderer and presents a whole new frame
// every 1/FPS s, its events taken. A program of its own, so bench_soak's headless runs map no SDL.
#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kPanelWidth = 800, kPanelHeight = 480;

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
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds);
         ++n) {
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
    SDL_Quit();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atof(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) return 2;
    return runSdlFloor(std::atof(argv[1]), std::atoi(argv[2]));
}
