// Soak: the whole panel headless against the built-in simulator, whose radio changes the LCD on
// every frame, for FRONTPANEL_SOAK_SECONDS (60 by default). Reports the processor time per wall
// second and the peak resident memory of the process against their limits: under 1% of one core
// and under 20 MB. The ratios are the figures over the limits; below 1 is within them. The idle
// runs do the same with a static LCD, the panel shown and hidden, with the wake-up floor running
// beside it over the same seconds: the panel's figure over the floor's must stay within 1.1. The
// virtual-time runs put the panel on the simulated clock (--time virtual), the LCD static or
// streaming, and report simulated seconds per wall second against a floor of 50. The serve run
// streams the panel three ways in turn, not served, served to nobody and served to one viewer that
// reads every frame: served to nobody must stay within 1.1 of not served, the viewer within 1.5.
// The window runs (an X display: run under Xvfb) do the same in an SDL window: idle within 1.2 of
// the floor, the streaming soak within 0.35 of a minimal SDL program that presents whole frames at
// the panel's rate beside it (its presenting alone, not its start-up), and frames that change fewer
// rows cost less.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/startup.h"
#include "core/state.h"
#include "link/worker_internal.h"
#include "panel/artwork.h"
#include "panel/layout.h"
#include "panel/main_window.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/serve.h"
#include "platform/surfaces.h"
#include "resources/resources.h"
#include "sim/radio.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;

constexpr double kCpuLimit = 0.01; // of one core
constexpr double kRssLimitMb = 20;
constexpr double kIdleFloorLimit = 1.1;       // the idle panel's processor share over the floor's
constexpr double kIdleWindowFloorLimit = 1.2; // the same in a window
constexpr double kWindowSoakLimit = 0.35;     // over a minimal SDL program at the same rate
constexpr auto kSdlFloorWarmUp = std::chrono::milliseconds(500); // bench_sdl_floor's own
constexpr int kPanelWidth = 800, kPanelHeight = 480;             // the window's panel pixels
constexpr double kUnwatchedLimit = 1.1; // served to nobody, over not served
constexpr double kViewerLimit = 1.5;    // served to one viewer, over not served
constexpr uint32_t kRunOnUi = platform::msgUser + 79;
constexpr double kVirtualSpeedFloor = 50;  // simulated seconds per wall second, at least
constexpr uint64_t kVirtualRunMs = 600000; // simulated time measured
constexpr auto kVirtualPatience = std::chrono::seconds(300);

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

// Context switches of every thread of the process so far, voluntary and not.
double contextSwitches() {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atof(line.c_str() + line.find(':') + 1);
    }
    return total;
}

int soakSeconds() {
    const char* asked = std::getenv("FRONTPANEL_SOAK_SECONDS");
    return asked && std::atoi(asked) > 0 ? std::atoi(asked) : 60;
}

// The runs in a window need an X display; null when there is one, else why not.
const char* noWindowReason() {
    const char* display = std::getenv("DISPLAY");
    return display && *display ? nullptr : "no X display for the window runs: run under Xvfb";
}

std::atomic<uint64_t> gPresented{0}; // frames the display was given, in a window run
void countFrame(platform::Window*, const uint32_t*, int, int, const platform::PixelRect*, size_t) {
    gPresented.fetch_add(1, std::memory_order_relaxed);
}

// The whole panel, headless or in an SDL window, against the built-in simulator's radio, until
// stop().
struct RunningPanel {
    std::thread ui;
    std::atomic<platform::Window*> probe{nullptr};
    platform::Window* window = nullptr;

    // False when the panel did not come up (it is stopped again then). On `clock` when given;
    // `served`: the frames go to the web server too; `windowed`: in an SDL window.
    bool start(bool animate, platform::Clock* clock = nullptr, bool served = false,
               bool windowed = false) {
        std::string runtime = tempFolder("soak-run"), card = tempFolder("soak-card");
        if (runtime.empty() || card.empty()) return false;
        resetAppStateForTests(); // each run starts the program afresh in this process
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        size_t size = 0;
        const uint8_t* wallpaper = defaultWallpaperFile(&size);
        std::ofstream(card + "/" + kWallpaperFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(wallpaper), std::streamsize(size));
        platform::releaseEmbeddedPages(wallpaper,
                                       size); // as the program does once it wrote a fresh card
        platform::setStorageCardFolder(card);
        platform::registerDeviceBackend(sim::simDeviceBackend());
        sim::resetSimulators();
        platform::mapDevice("DSK1:", "sim");
        sim::attachRadio(sim::simulatorFor("sim"), animate);
        ui = std::thread([this, clock, served, windowed] {
            if (clock) platform::useClock(*clock); // before the link thread starts
            std::string error;
            platform::DisplayOptions options;
            if (served) options.frameObserved = platform::serveFrame;
            if (windowed) options.frameObserved = countFrame;
            options.scale = 1;
            if (windowed && !platform::selectDisplay("sdl", options, &error))
                std::fprintf(stderr, "bench_soak: no window: %s\n", error.c_str());
            if (!windowed || !error.empty()) platform::selectDisplay("headless", options, &error);
            platform::registerWindowClass("soak-probe", probeProc);
            probe.store(platform::createWindow("soak-probe", "soak-probe",
                                               platform::WindowStyle::popup, 0, 0, 1, 1));
            runPanel();
            platform::unregisterWindowClassesForTests();
            platform::shutdownDisplay();
            if (clock) platform::useClock(platform::wallClock());
        });
        // The radio asks for the panel once the start-up packets are through.
        for (int i = 0; i < 1000 && !(window && platform::isWindowShown(window)); i++) {
            std::this_thread::sleep_for(20ms);
            window = platform::findWindow("VELDT_VER120", "VELDT_VER120");
        }
        if (window && platform::isWindowShown(window)) return true;
        stop();
        return false;
    }
    void onUi(std::function<void()> work) {
        platform::sendMessage(probe.load(), kRunOnUi, 0, reinterpret_cast<intptr_t>(&work));
    }
    void stop() {
        if (!window || !platform::postMessage(window, platform::msgClose))
            platform::penDown(780, 5); // the exit corner
        ui.join();
    }
};

struct Usage {
    double cpu, wall, switches;
};

Usage operator-(const Usage& a, const Usage& b) {
    return {a.cpu - b.cpu, a.wall - b.wall, a.switches - b.switches};
}

// Processor seconds (the scheduler's own count, in ns) and context switches of the given threads
// of this process so far.
Usage threadsUsage(const std::vector<pid_t>& threads) {
    Usage usage{0, 0, 0};
    for (const pid_t tid : threads) {
        const std::string task = "/proc/self/task/" + std::to_string(tid);
        double ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        usage.cpu += ns / 1e9;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                usage.switches += std::atof(line.c_str() + line.find(':') + 1);
    }
    return usage;
}

Usage measure(int seconds) {
    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds(), switchStart = contextSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {cpuSeconds() - cpuStart,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(),
            contextSwitches() - switchStart};
}

void BM_Soak(benchmark::State& state) {
    const int seconds = soakSeconds();
    for (auto _ : state) {
        RunningPanel panel;
        if (!panel.start(true)) {
            state.SkipWithError("the panel did not come up");
            return;
        }
        const Usage usage = measure(seconds);
        const double cpu = usage.cpu, wall = usage.wall;

        // Evidence that the mirror really changed frame by frame: samples a tick apart differ.
        int changed = 0;
        std::vector<uint32_t> last;
        constexpr int kSamples = 10;
        platform::Window* window = panel.window;
        for (int i = 0; i <= kSamples; i++) {
            std::vector<uint32_t> area;
            panel.onUi([&] {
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
        panel.stop();

        double share = cpu / wall, rss = peakRssMb();
        state.counters["cpu_per_wall_s"] = share;
        state.counters["cpu_ratio"] = share / kCpuLimit;
        state.counters["peak_rss_MB"] = rss;
        state.counters["rss_ratio"] = rss / kRssLimitMb;
        state.counters["switches_per_s"] = usage.switches / wall;
        state.counters["mirror_changed"] = double(changed) / kSamples;
        std::printf("soak %d s: %.4f CPU s per wall s (limit %.2f, ratio %.2f), peak RSS %.1f MB "
                    "(limit %.0f, ratio %.2f), mirror changed in %d of %d samples\n",
                    seconds, share, kCpuLimit, share / kCpuLimit, rss, kRssLimitMb,
                    rss / kRssLimitMb, changed, kSamples);
    }
}

// The wake-ups an idle panel cannot avoid, and no work beside them: a link thread ticking at the
// panel's pace, each tick a sector read (ten when shown) over a socket to a server thread, a
// hand-off to the UI thread on every tick once more than kForcedRepaintTicks passed without a
// repaint (the forced repaint does not restart that count), and the UI thread's status timer.
// It runs beside the panel, so both are measured over the same seconds of the same machine; its
// threads' own counts tell its share apart.
struct WakeupFloor {
    int pair[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable uiWake;
    bool handedOff = false;
    std::mutex tidsMutex;
    std::vector<pid_t> tids;
    std::vector<std::thread> threads;

    void named() {
        std::lock_guard lock(tidsMutex);
        tids.push_back(gettid());
    }
    std::vector<pid_t> threadIds() {
        std::lock_guard lock(tidsMutex);
        return tids;
    }
    bool start(bool shown) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        threads.emplace_back([this] { serve(); });
        threads.emplace_back([this] { ui(); });
        threads.emplace_back([this, shown] { link(shown); });
        for (int i = 0; i < 500 && threadIds().size() < 3; i++) std::this_thread::sleep_for(2ms);
        return threadIds().size() == 3;
    }
    void serve() {
        named();
        std::vector<uint8_t> sectors(kSectorBytes * kFrameSectors);
        uint32_t count = 0;
        while (read(pair[1], &count, sizeof count) == sizeof count && count <= kFrameSectors)
            if (write(pair[1], sectors.data(), count * kSectorBytes) < 0) break;
    }
    void ui() {
        named();
        auto status = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (!stop) {
            status += std::chrono::milliseconds(kStatusIntervalMs);
            while (!stop && uiWake.wait_until(lock, status) == std::cv_status::no_timeout)
                handedOff = false;
        }
    }
    void link(bool shown) {
        named();
        const uint32_t count = shown ? kFrameSectors : 1;
        std::vector<uint8_t> sectors(kSectorBytes * kFrameSectors);
        auto tick = std::chrono::steady_clock::now();
        for (uint32_t ticks = 1; !stop; ++ticks) {
            tick += std::chrono::milliseconds(shown ? kStreamingTickMs : kIdleTickMs);
            std::this_thread::sleep_until(tick);
            if (write(pair[0], &count, sizeof count) != sizeof count) break;
            for (size_t got = 0; got < count * kSectorBytes;) {
                const ssize_t n = read(pair[0], sectors.data() + got, count * kSectorBytes - got);
                if (n <= 0) return;
                got += size_t(n);
            }
            if (ticks <= kForcedRepaintTicks) continue;
            std::lock_guard handOff(mutex);
            handedOff = true;
            uiWake.notify_one();
        }
    }
    ~WakeupFloor() {
        stop = true;
        {
            std::lock_guard lock(mutex);
            uiWake.notify_one();
        }
        // The link and the UI first: the server's end goes only once nobody writes to it.
        for (size_t i = threads.size(); i-- > 0;) {
            if (i == 0 && pair[0] >= 0) shutdown(pair[0], SHUT_RDWR);
            threads[i].join();
        }
        for (int fd : pair)
            if (fd >= 0) close(fd);
    }
};

// A static LCD, the panel shown (arg 1) or hidden by the MCU (arg 0): processor share and
// context switches per second of the panel, from the kernel's own counts, and the same for the
// wake-up floor running beside it.
void BM_Idle(benchmark::State& state) {
    const bool shown = state.range(0) != 0, windowed = state.range(1) != 0;
    const double limit = windowed ? kIdleWindowFloorLimit : kIdleFloorLimit;
    const int seconds = soakSeconds();
    for (auto _ : state) {
        if (windowed && noWindowReason()) {
            state.SkipWithError(noWindowReason());
            return;
        }
        RunningPanel panel;
        if (!panel.start(false, nullptr, false, windowed)) {
            state.SkipWithError("the panel did not come up");
            return;
        }
        if (!shown) {
            // The MCU's own hide: ':' takes the panel out of the front and stops the stream.
            sim::pushEvent(sim::simulatorFor("sim"), ':');
            for (int i = 0; i < 250 && platform::isWindowShown(panel.window); i++)
                std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(2s); // the last frames and repaints settle
        const bool shownBefore = platform::isWindowShown(panel.window);
        bool inWindow = false;
        panel.onUi([&] { inWindow = platform::displayShowsWindows(); });
        auto floor = std::make_unique<WakeupFloor>();
        const bool floorRuns = floor->start(shown);
        const std::vector<pid_t> floorThreads = floor->threadIds();
        const Usage floorBefore = threadsUsage(floorThreads);
        const Usage whole = measure(seconds);
        const Usage floorUsage = threadsUsage(floorThreads) - floorBefore;
        floor.reset();
        const bool shownAfter = platform::isWindowShown(panel.window);
        panel.stop();
        if (inWindow != windowed) {
            state.SkipWithError("the panel did not open its window");
            return;
        }
        if (shownBefore != shown || shownAfter != shown) {
            state.SkipWithError(shown ? "the panel was not shown throughout"
                                      : "the panel was not hidden throughout");
            return;
        }
        if (!floorRuns || floorUsage.cpu <= 0) {
            state.SkipWithError("the wake-up floor did not run");
            return;
        }
        const Usage usage = whole - floorUsage;
        const double share = usage.cpu / whole.wall, floorShare = floorUsage.cpu / whole.wall;
        state.counters["cpu_per_wall_s"] = share;
        state.counters["floor_cpu_per_wall_s"] = floorShare;
        state.counters["floor_ratio"] = share / floorShare;
        state.counters["limit"] = limit;
        state.counters["switches_per_s"] = usage.switches / whole.wall;
        state.counters["floor_switches_per_s"] = floorUsage.switches / whole.wall;
        std::printf("idle %s%s %d s: %.5f CPU s per wall s, %.1f context switches/s; wake-up "
                    "floor beside it %.5f, %.1f/s; ratio %.2f (limit %.1f)\n",
                    shown ? "shown" : "hidden", windowed ? " in a window" : "", seconds, share,
                    usage.switches / whole.wall, floorShare, floorUsage.switches / whole.wall,
                    share / floorShare, limit);
    }
}

// The panel on simulated time: how many simulated seconds pass per wall second while the link
// polls, the radio draws (streaming: a new LCD every frame) and the panel mirrors it.
void BM_VirtualTime(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    for (auto _ : state) {
        platform::SimulatedClock clock;
        RunningPanel panel;
        if (!panel.start(streaming, &clock)) {
            state.SkipWithError("the panel did not come up on simulated time");
            return;
        }
        const uint64_t from = clock.now();
        const auto wallStart = std::chrono::steady_clock::now();
        while (clock.now() < from + kVirtualRunMs &&
               std::chrono::steady_clock::now() - wallStart < kVirtualPatience)
            std::this_thread::sleep_for(5ms);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const uint64_t simulated = clock.now() - from;
        const bool shown = platform::isWindowShown(panel.window);
        panel.stop();
        if (simulated < kVirtualRunMs || !shown) {
            state.SkipWithError(!shown ? "the panel was not shown throughout"
                                       : "simulated time did not reach its mark: nothing measured");
            return;
        }
        const double speed = double(simulated) / 1000.0 / wall;
        state.counters["simulated_s_per_wall_s"] = speed;
        state.counters["floor"] = kVirtualSpeedFloor;
        state.counters["ratio"] = kVirtualSpeedFloor / speed; // below 1: faster than the floor
        std::printf("virtual time, LCD %s: %.0f simulated s in %.2f wall s, %.0fx (floor %.0fx, "
                    "ratio %.3f)\n",
                    streaming ? "streaming" : "static", double(simulated) / 1000.0, wall, speed,
                    kVirtualSpeedFloor, kVirtualSpeedFloor / speed);
        if (speed < kVirtualSpeedFloor) state.SkipWithError("slower than the floor");
    }
}

// A viewer as a browser is one: a process of its own (this program again, with --viewer
// PORT), through the library's own client. It says hello and reads every frame until it is
// ended.
int runViewer(int port) {
    mg_init_library(0);
    char error[256] = "";
    // The library's client names no port in its Host line, so neither does the origin.
    mg_connection* connection = mg_connect_websocket_client(
        "127.0.0.1", port, 0, error, sizeof error, "/panel", "http://127.0.0.1",
        [](mg_connection*, int, char*, size_t, void*) { return 1; }, nullptr, nullptr);
    const char hello[] = "hello";
    if (!connection || mg_websocket_client_write(connection, MG_WEBSOCKET_OPCODE_TEXT, hello,
                                                 sizeof hello - 1) <= 0) {
        std::fprintf(stderr, "viewer: %s\n", error);
        return 1;
    }
    pause(); // the library's thread reads; the bench ends this process
    return 0;
}

// The streaming panel's processor share: not served, served to nobody, or served to a
// viewer.
enum class Serving { off, unwatched, watched };
Usage servedSoak(Serving serving, int seconds, uint64_t* frames) {
    std::string error;
    platform::ServeOptions options;
    if (serving != Serving::off && !platform::startServing(options, &error)) return {};
    RunningPanel panel;
    if (!panel.start(true, nullptr, serving != Serving::off)) {
        platform::stopServing();
        return {};
    }
    pid_t viewer = 0;
    if (serving == Serving::watched) {
        const std::string port = std::to_string(platform::servedPort());
        char* argv[] = {const_cast<char*>("bench_soak"), const_cast<char*>("--viewer"),
                        const_cast<char*>(port.c_str()), nullptr};
        if (posix_spawn(&viewer, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
            viewer = 0;
    }
    std::this_thread::sleep_for(2s); // the first whole frame goes out
    const uint64_t sentBefore = platform::servedFrames();
    const Usage usage = measure(seconds);
    *frames = platform::servedFrames() - sentBefore;
    if (viewer > 0) {
        kill(viewer, SIGTERM);
        waitpid(viewer, nullptr, 0);
    }
    panel.stop();
    platform::stopServing();
    return usage;
}

void BM_Serve(benchmark::State& state) {
    const int seconds = soakSeconds();
    for (auto _ : state) {
        uint64_t none = 0, unwatchedFrames = 0, watchedFrames = 0;
        const Usage off = servedSoak(Serving::off, seconds, &none);
        const Usage unwatched = servedSoak(Serving::unwatched, seconds, &unwatchedFrames);
        const Usage watched = servedSoak(Serving::watched, seconds, &watchedFrames);
        if (off.wall <= 0 || unwatched.wall <= 0 || watched.wall <= 0) {
            state.SkipWithError("a run did not start (panel, server or viewer)");
            return;
        }
        // A viewer that was sent no frames measured nothing of what it names.
        if (watchedFrames == 0) {
            state.SkipWithError("the viewer was sent no frames");
            return;
        }
        const double base = off.cpu / off.wall;
        const double unwatchedRatio = unwatched.cpu / unwatched.wall / base;
        const double watchedRatio = watched.cpu / watched.wall / base;
        state.counters["cpu_per_wall_s"] = base;
        state.counters["unwatched_ratio"] = unwatchedRatio;
        state.counters["watched_ratio"] = watchedRatio;
        state.counters["viewer_frames_per_s"] = double(watchedFrames) / watched.wall;
        std::printf("serve %d s each: not served %.4f CPU s per wall s; served to nobody ratio "
                    "%.2f "
                    "(limit %.1f); to one viewer ratio %.2f (limit %.1f), %.1f frames/s sent\n",
                    seconds, base, unwatchedRatio, kUnwatchedLimit, watchedRatio, kViewerLimit,
                    double(watchedFrames) / watched.wall);
        if (unwatchedRatio > kUnwatchedLimit || watchedRatio > kViewerLimit)
            state.SkipWithError("serving costs more than its limit");
    }
}

// The minimal SDL program, presenting at `fps` for `seconds` after its warm-up, running beside
// what is measured; it reports its own presenting's share.
struct SdlFloor {
    pid_t child = 0;
    int output = -1;

    bool start(double fps, int seconds) {
        const std::string rate = std::to_string(fps), length = std::to_string(seconds);
        std::error_code ignored;
        const std::string program =
            std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() /
            "bench_sdl_floor";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(rate.c_str()),
                        const_cast<char*>(length.c_str()), nullptr};
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        const bool spawned =
            posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipe[1]);
        output = pipe[0];
        if (!spawned) child = 0;
        return spawned;
    }
    // Its processor seconds per wall second and frames per second; 0 when it failed.
    double finish(double* fps) {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(n));
        close(output);
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 0;
        double cpu = 0, wall = 0, frames = 0;
        if (std::sscanf(text.c_str(), "%lf %lf %lf", &cpu, &wall, &frames) != 3 || wall <= 0)
            return 0;
        *fps = frames / wall;
        return cpu / wall;
    }
};

// The streaming panel in a window against the minimal SDL program at the panel's frame rate,
// the two running side by side over the same seconds.
void BM_WindowSoak(benchmark::State& state) {
    const int seconds = soakSeconds();
    for (auto _ : state) {
        if (noWindowReason()) {
            state.SkipWithError(noWindowReason());
            return;
        }
        RunningPanel panel;
        if (!panel.start(true, nullptr, false, true)) {
            state.SkipWithError("the panel did not come up");
            return;
        }
        bool inWindow = false;
        panel.onUi([&] { inWindow = platform::displayShowsWindows(); });
        std::this_thread::sleep_for(1s); // the first frames go out
        const uint64_t framesBefore = gPresented.load();
        const Usage rate = measure(2); // the panel's frame rate, for the floor to keep
        const double paceFps = double(gPresented.load() - framesBefore) / rate.wall;
        SdlFloor sdl;
        const bool floorRuns = paceFps >= 1 && sdl.start(paceFps, seconds);
        std::this_thread::sleep_for(kSdlFloorWarmUp);
        const uint64_t measuredFrom = gPresented.load();
        const Usage usage = measure(seconds);
        const double fps = double(gPresented.load() - measuredFrom) / usage.wall;
        double floorFps = 0;
        const double floor = floorRuns ? sdl.finish(&floorFps) : 0;
        panel.stop();
        if (!inWindow || fps < 1) {
            state.SkipWithError(!inWindow ? "the panel did not open its window"
                                          : "the window was given no frames");
            return;
        }
        if (floor <= 0) {
            state.SkipWithError("the minimal SDL program did not run");
            return;
        }
        // Shares at different rates say nothing of each other.
        if (std::abs(floorFps - fps) > 0.15 * fps) {
            state.SkipWithError("the panel's frame rate and the minimal SDL program's differ");
            return;
        }
        const double share = usage.cpu / usage.wall;
        state.counters["cpu_per_wall_s"] = share;
        state.counters["frames_per_s"] = fps;
        state.counters["sdl_floor_cpu_per_wall_s"] = floor;
        state.counters["sdl_floor_frames_per_s"] = floorFps;
        state.counters["ratio"] = share / floor;
        state.counters["limit"] = kWindowSoakLimit;
        std::printf("window soak %d s: %.4f CPU s per wall s at %.1f frames/s; a minimal SDL "
                    "program presenting whole frames beside it at %.1f frames/s %.4f; ratio %.2f "
                    "(limit %.2f)\n",
                    seconds, share, fps, floorFps, floor, share / floor, kWindowSoakLimit);
    }
}

// Frames that change `rows` rows (a band at the mirror's place, or all 480) presented to an SDL
// window as fast as they go: processor time per frame, which must fall with the rows.
void BM_WindowRows(benchmark::State& state) {
    const int rows = int(state.range(0));
    constexpr int kFrames = 400;
    for (auto _ : state) {
        if (noWindowReason()) {
            state.SkipWithError(noWindowReason());
            return;
        }
        std::string error;
        platform::DisplayOptions options;
        options.scale = 1;
        options.startShown = true;
        if (!platform::selectDisplay("sdl", options, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        platform::registerWindowClass("bench-rows", platform::defaultWindowProc);
        platform::Window* window =
            platform::createWindow("bench-rows", "bench-rows", platform::WindowStyle::bordered, 0,
                                   0, kPanelWidth, kPanelHeight);
        platform::showWindow(window, true);
        const int top = rows >= kPanelHeight ? 0 : kLargeMirrorRect.y;
        const platform::PixelRect changed = {0, top, kPanelWidth, std::min(rows, kPanelHeight)};
        const double cpuStart = cpuSeconds();
        for (int n = 0; n < kFrames; ++n) {
            platform::Surface* surface = platform::getWindowSurface(window);
            platform::fillRect(surface, changed.x, changed.y, changed.w, changed.h,
                               n % 2 ? 0x203040u : 0x405060u);
            platform::releaseWindowSurface(window, surface, &changed, 1);
        }
        const double cpuPerFrame = (cpuSeconds() - cpuStart) / kFrames;
        platform::destroyWindow(window);
        platform::unregisterWindowClassesForTests();
        platform::shutdownDisplay();
        state.counters["rows"] = changed.h;
        state.counters["cpu_us_per_frame"] = cpuPerFrame * 1e6;
        std::printf("window, %d rows changed a frame: %.1f us CPU per frame\n", changed.h,
                    cpuPerFrame * 1e6);
    }
}

BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Idle)
    ->Name("BM_Idle/hidden")
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Idle)
    ->Name("BM_Idle/shownStatic")
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Idle)
    ->Name("BM_Idle/hiddenWindow")
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Idle)
    ->Name("BM_Idle/shownStaticWindow")
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_WindowSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WindowRows)
    ->Arg(8)
    ->Arg(60)
    ->Arg(210)
    ->Arg(480)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_VirtualTime)
    ->Name("BM_VirtualTime/static")
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_VirtualTime)
    ->Name("BM_VirtualTime/streaming")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Serve)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--viewer") return runViewer(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
