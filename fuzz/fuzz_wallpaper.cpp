// The wallpaper comes from a user's storage card: any bytes must decode or be refused cleanly,
// and whatever decodes is painted in both views, the small mirror over it included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/state.h"
#include "panel/artwork.h"
#include "panel/layout.h"
#include "panel/screen.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "platform/surfaces.h"

namespace {

platform::Window* window = nullptr;

// An off-screen panel window with the artwork and surfaces of a normal start; the card holds no
// wallpaper, so loading reports it once here and each input then takes its place.
void setUp() {
    platform::registerWindowClass("FuzzWallpaper", platform::defaultWindowProc);
    window = platform::createWindow("FuzzWallpaper", "FuzzWallpaper",
                                    platform::WindowStyle::bordered, 0, 0, 800, 480);
    appState.windows.mainWindow = window;
    // A hidden panel paints no mirror: shown, every input reaches the mirror code too.
    platform::showWindow(window, true);
    loadArtwork(window);
    if (!buildSurfaces(window)) std::abort();
    appState.shared.panelImage.write([](LcdImage::Pixels& pixels) {
        for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    platform::Bitmap* picture =
        platform::loadBitmapFromMemory(data, size, kScreenWidth, kScreenHeight);
    if (!picture) return 0;
    platform::Surface* wallpaper = appState.surfaces.wallpaperSurface;
    platform::Bitmap* empty = platform::selectBitmap(wallpaper, picture);
    for (uint8_t view : {0, 1}) {
        appState.view.fullPanelView = view;
        paintScreen(window);
        repaintMirror(window);
    }
    platform::selectBitmap(wallpaper, empty);
    platform::deleteBitmap(picture);
    return 0;
}
