// Soak: the whole panel headless against the built-in simulator, whose radio changes the LCD on
// every frame, for FRONTPANEL_SOAK_SECONDS (60 by default). Reports the processor time per wall
// second and the peak resident memory of the process against their limits: under 3% of one core
// and under 32 MB. The ratios are the figures over the limits; below 1 is within them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "panel/screen.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "resources/resources.h"
#include "sim/radio.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;

constexpr double kCpuLimit = 0.03; // of one core
constexpr double kRssLimitMb = 32;
constexpr uint32_t kRunOnUi = platform::msgUser + 79;

intptr_t probeProc(platform::Window*, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg == kRunOnUi) (*reinterpret_cast<std::function<void()>*>(lParam))();
    return 0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::string tempFolder(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

void BM_Soak(benchmark::State& state) {
    const char* asked = std::getenv("FRONTPANEL_SOAK_SECONDS");
    const int seconds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 60;
    for (auto _ : state) {
        std::string runtime = tempFolder("soak-run"), card = tempFolder("soak-card");
        if (runtime.empty() || card.empty()) {
            state.SkipWithError("no temporary folders");
            return;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        size_t size = 0;
        const uint8_t* wallpaper = defaultWallpaperFile(&size);
        std::ofstream(card + "/VELDTIMAGE.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(wallpaper), std::streamsize(size));
        platform::setStorageCardFolder(card);
        platform::registerDeviceBackend(sim::simDeviceBackend());
        platform::mapDevice("DSK1:", "sim");
        sim::attachRadio(sim::simulatorFor("sim"), true);

        std::atomic<platform::Window*> probe{nullptr};
        std::thread ui([&] {
            std::string error;
            platform::selectDisplay("headless", {}, &error);
            platform::registerWindowClass("soak-probe", probeProc);
            probe.store(platform::createWindow("soak-probe", "soak-probe",
                                               platform::WindowStyle::popup, 0, 0, 1, 1));
            runPanel(nullptr);
            platform::shutdownDisplay();
        });
        auto onUi = [&](std::function<void()> work) {
            platform::sendMessage(probe.load(), kRunOnUi, 0, reinterpret_cast<intptr_t>(&work));
        };
        // The radio asks for the panel once the start-up packets are through.
        platform::Window* window = nullptr;
        for (int i = 0; i < 1000 && !(window && platform::isWindowShown(window)); i++) {
            std::this_thread::sleep_for(20ms);
            window = platform::findWindow("VELDT_VER120", "VELDT_VER120");
        }
        if (!window || !platform::isWindowShown(window)) {
            state.SkipWithError("the panel did not come up");
            platform::penDown(780, 5);
            ui.join();
            return;
        }

        auto wallStart = std::chrono::steady_clock::now();
        double cpuStart = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double cpu = cpuSeconds() - cpuStart;
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

        // Evidence that the mirror really changed frame by frame: samples a tick apart differ.
        int changed = 0;
        std::vector<uint32_t> last;
        constexpr int kSamples = 10;
        for (int i = 0; i <= kSamples; i++) {
            std::vector<uint32_t> area;
            onUi([&] {
                int width = 0, height = 0;
                const uint32_t* pixels = platform::windowPixels(window, &width, &height);
                const ScreenRect& a = kLargeMirrorRect;
                for (int y = a.y; pixels && y < a.y + a.h; y++)
                    area.insert(area.end(), pixels + y * width + a.x,
                                pixels + y * width + a.x + a.w);
            });
            if (i > 0 && area != last) changed++;
            last = std::move(area);
            std::this_thread::sleep_for(60ms);
        }
        platform::penDown(780, 5); // the exit corner
        ui.join();

        double share = cpu / wall, rss = peakRssMb();
        state.counters["cpu_per_wall_s"] = share;
        state.counters["cpu_ratio"] = share / kCpuLimit;
        state.counters["peak_rss_MB"] = rss;
        state.counters["rss_ratio"] = rss / kRssLimitMb;
        state.counters["mirror_changed"] = double(changed) / kSamples;
        std::printf("soak %d s: %.4f CPU s per wall s (limit %.2f, ratio %.2f), peak RSS %.1f MB "
                    "(limit %.0f, ratio %.2f), mirror changed in %d of %d samples\n",
                    seconds, share, kCpuLimit, share / kCpuLimit, rss, kRssLimitMb,
                    rss / kRssLimitMb, changed, kSamples);
    }
}

BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
