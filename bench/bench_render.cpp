// The mirror renderers and the whole repaint beside a memcpy of the bytes they write (the whole
// repaint: of the 800 x 480 x 4 back buffer), timed in the same iterations; "ratio" is work time
// over memcpy time (medians), "limit" the ratio the work must stay within.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/state.h"
#include "panel/artwork.h"
#include "panel/layout.h"
#include "panel/mirror.h"
#include "panel/screen.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/surfaces.h"
#include "resources/resources.h"

namespace {

using benchsupport::timeAgainstMemcpy;
constexpr double kRendererLimit = 2.0;
constexpr double kLargeRepaintLimit = 2.0;
constexpr double kSmallRepaintLimit = 1.5;
constexpr size_t kBackBufferBytes = 800 * 480 * 4; // the 32-bit back buffer

enum PanelKind { textPanel, allLitPanel };

// Four lines of bold text, as the head unit shows a station (about one pixel in five lit), or
// every pixel lit; returns the share lit.
double fillPanelImage(PanelKind kind) {
    platform::Surface* lcd = platform::createMemorySurface();
    platform::Bitmap* bitmap = platform::createCompatibleBitmap(kLcdWidth, kLcdHeight);
    platform::selectBitmap(lcd, bitmap);
    platform::TextStyle style;
    style.height = 30;
    style.weight = 700;
    const char* lines[] = {"FM1  P3  101.70MHz", "CLASSIC ROCK 24/7", "RDS TA ST LOUD EQ",
                           "VOL 18 BAS+2 TRE-1"};
    for (int i = 0; i < 4; ++i)
        platform::drawTextCentred(lcd, 0, 30 * i, kLcdWidth, 30 * i + 30, lines[i], style);
    size_t litCount = 0;
    appState.shared.panelImage.write([&](LcdImage::Pixels& pixels) {
        for (int y = 0; y < kLcdHeight; ++y)
            for (int x = 0; x < kLcdWidth; ++x) {
                const bool lit =
                    kind == allLitPanel || (platform::readPixel(lcd, x, y) & 0xFF) > 0x80;
                pixels[y * kLcdWidth + x] = lit ? 255 : 0;
                litCount += lit;
            }
    });
    platform::deleteSurface(lcd);
    platform::deleteBitmap(bitmap);
    return static_cast<double>(litCount) / LcdImage::kBytes;
}

void fillRandom(uint8_t* bytes, size_t size) {
    std::mt19937 random(7);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(random());
}

// Renders a width x height rectangle of the 32-bit mirror at (mirrorX, mirrorY) into a frame of
// the screen's size at (frameX, frameY), from a backdrop of the rectangle's size, against a
// memcpy of the rectangle's bytes. renderer: 0 large solid, 1 large dots, 2 small.
void timeRenderer(benchmark::State& state, int renderer, int mirrorX, int mirrorY, int frameX,
                  int frameY, int width, int height) {
    std::vector<uint8_t> backdrop(static_cast<size_t>(width) * height * 4);
    std::vector<uint8_t> frame(kBackBufferBytes);
    fillRandom(backdrop.data(), backdrop.size());
    takeMirrorImage();
    const MirrorArea area = {backdrop.data(),
                             width * 4,
                             frame.data() + (frameY * 800 + frameX) * 4,
                             800 * 4,
                             mirrorX,
                             mirrorY,
                             mirrorX + width,
                             mirrorY + height,
                             800,
                             480};
    timeAgainstMemcpy(
        state, [] {},
        [&] {
            if (renderer == 2)
                renderSmallMirror(area, 3);
            else
                renderLargeMirror(area, renderer == 0);
        },
        backdrop.size());
    state.counters["limit"] = kRendererLimit;
}

// args: renderer (as above), panel image (0 text, 1 all lit). The whole mirror surface, all but
// the rows above the large mirror's first.
void BM_Render(benchmark::State& state) {
    const int renderer = static_cast<int>(state.range(0));
    state.counters["lit_share"] = fillPanelImage(static_cast<PanelKind>(state.range(1)));
    const int top = renderer == 2 ? 0 : kLargeMirrorFirstRow;
    timeRenderer(state, renderer, 0, top, 0, top, 800, 480 - top);
}
BENCHMARK(BM_Render)->Name("BM_Render/largeSolid/text")->Args({0, textPanel});
BENCHMARK(BM_Render)->Name("BM_Render/largeDots/text")->Args({1, textPanel});
BENCHMARK(BM_Render)->Name("BM_Render/small/text")->Args({2, textPanel});
BENCHMARK(BM_Render)->Name("BM_Render/largeSolid/allLit")->Args({0, allLitPanel});
BENCHMARK(BM_Render)->Name("BM_Render/largeDots/allLit")->Args({1, allLitPanel});
BENCHMARK(BM_Render)->Name("BM_Render/small/allLit")->Args({2, allLitPanel});

// The same renderers straight into the shown rectangle, at its place in the frame, as the screen
// uses them. Args as above, and the renderers' vector bytes (0: the widest the CPU has).
void BM_RenderShown(benchmark::State& state) {
    const int renderer = static_cast<int>(state.range(0));
    appState.mirror.vectorBytes = static_cast<int>(state.range(2));
    state.counters["lit_share"] = fillPanelImage(static_cast<PanelKind>(state.range(1)));
    const ScreenRect rect = renderer == 2 ? kSmallMirrorRect : kLargeMirrorRect;
    const int mirrorX = renderer == 2 ? 0 : kLargeMirrorSourceX;
    const int mirrorY = renderer == 2 ? 0 : kLargeMirrorSourceY;
    timeRenderer(state, renderer, mirrorX, mirrorY, rect.x, rect.y, rect.w, rect.h);
    appState.mirror.vectorBytes = 0;
}
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/largeSolid/text")->Args({0, textPanel, 0});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/largeDots/text")->Args({1, textPanel, 0});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/small/text")->Args({2, textPanel, 0});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/largeSolid/allLit")->Args({0, allLitPanel, 0});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/small/allLit")->Args({2, allLitPanel, 0});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/largeSolid/text/16")->Args({0, textPanel, 16});
BENCHMARK(BM_RenderShown)->Name("BM_RenderShown/small/text/16")->Args({2, textPanel, 16});

// The whole repaint of a shown panel on the headless display with the real artwork, a new frame
// each time (two text images in turn); args: fullPanelView, and 1 to leave the frame unchanged
// (the link's forced repaint of a static LCD), 2 to change one band of eight LCD rows only.
void BM_RepaintMirror(benchmark::State& state) {
    const std::filesystem::path card =
        std::filesystem::temp_directory_path() / ("bench-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(card);
    size_t size = 0;
    const uint8_t* wallpaper = defaultWallpaperFile(&size);
    std::ofstream(card / kWallpaperFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(wallpaper), static_cast<std::streamsize>(size));
    platform::setStorageCardFolder(card.string());

    static platform::Window* window = [] {
        std::string error;
        platform::selectDisplay("headless", {}, &error);
        platform::registerWindowClass("bench-render", platform::defaultWindowProc);
        platform::Window* w = platform::createWindow(
            "bench-render", "bench-render", platform::WindowStyle::bordered, 0, 0, 800, 480);
        loadArtwork(w);
        platform::showWindow(w, true); // a hidden panel presents nothing
        return w;
    }();
    if (!buildSurfaces(window)) state.SkipWithError("no surfaces");
    appState.view.fullPanelView = state.range(0) != 0;
    appState.view.settings.solidPixels = 1;
    const bool unchanged = state.range(1) == 1;
    const LcdImage::Bands bands = state.range(1) == 2 ? 1u << 5 : LcdImage::kAllBands;
    LcdImage::Pixels images[2];
    fillPanelImage(textPanel);
    images[0] = appState.shared.panelImage.snapshot();
    std::rotate(images[0].begin(), images[0].begin() + 7, images[0].end());
    images[1] = appState.shared.panelImage.snapshot();
    paintScreen(window);
    for (int i = 0; i < 3; ++i) repaintMirror(window); // the clock line settles
    int flip = 0;

    timeAgainstMemcpy(
        state,
        [&] {
            if (unchanged) return;
            flip ^= 1;
            appState.shared.panelImage.write([&](LcdImage::Pixels& p) {
                for (int b = 0; b < LcdImage::kBands; ++b) {
                    if (!(bands >> b & 1)) continue;
                    const size_t at = size_t(b) * LcdImage::kBandRows * kLcdWidth;
                    std::copy_n(images[flip].begin() + at, LcdImage::kBandRows * kLcdWidth,
                                p.begin() + at);
                }
                return bands;
            });
        },
        [&] { repaintMirror(window); }, kBackBufferBytes);
    state.counters["limit"] = unchanged        ? 0.01
                              : state.range(0) ? kLargeRepaintLimit
                                               : kSmallRepaintLimit;

    releaseSurfaces();
    std::filesystem::remove_all(card);
}
BENCHMARK(BM_RepaintMirror)->Name("BM_RepaintMirror/wallpaperView")->Args({0, 0});
BENCHMARK(BM_RepaintMirror)->Name("BM_RepaintMirror/fullPanelView")->Args({1, 0});
BENCHMARK(BM_RepaintMirror)->Name("BM_RepaintMirror/fullPanelView/unchanged")->Args({1, 1});
BENCHMARK(BM_RepaintMirror)->Name("BM_RepaintMirror/fullPanelView/oneBand")->Args({1, 2});

} // namespace

BENCHMARK_MAIN();
