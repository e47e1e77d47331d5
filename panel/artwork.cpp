#include "panel/artwork_internal.h"

#include <cerrno>
#include <string>

#include "core/state.h"
#include "panel/clock_line.h"
#include "panel/layout.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

using SurfaceField = platform::Surface* AppState::Surfaces::*;

struct ResourceArtwork {
    int id;
    SurfaceField surface;
};

// Load order matters: a failure leaves every later surface null.
constexpr ResourceArtwork kResourceArtwork[] = {
    {kArtPanel, &AppState::Surfaces::panelArtSurface},
    {kArtKeyRowGlow, &AppState::Surfaces::keyRowGlowSurface},
    {kArtPresetGlow, &AppState::Surfaces::presetGlowSurface},
    {kArtSideGlow, &AppState::Surfaces::sideGlowSurface},
    {kArtTopGlow, &AppState::Surfaces::topGlowSurface},
    {kArtUsbIcon, &AppState::Surfaces::usbIconSurface},
    {kArtAuxIcon, &AppState::Surfaces::auxIconSurface},
    {kArtTimerIcon, &AppState::Surfaces::timerIconSurface},
    {kArtPhoto, &AppState::Surfaces::photoSurface},
    {kArtVariantIcon, &AppState::Surfaces::variantIconSurface},
};

// Only the 800 x 480 corner that is ever drawn is kept. The box says only what it always said;
// stderr names the file and the reason.
platform::Bitmap* loadWallpaper() {
    std::string why;
    platform::Bitmap* bitmap = nullptr;
    if (platform::OwnedFd file = platform::openCardInput(kWallpaperCardPath, &why)) {
        bitmap = platform::loadBitmapFd(file.get(), kScreenWidth, kScreenHeight);
        if (!bitmap) why = "not a BMP picture within the size limits";
    }
    if (!bitmap)
        platform::logWarning("wallpaper %s/%s: %s",
                             platform::printable(platform::storageCardFolder()).c_str(),
                             kWallpaperFileName, why.c_str());
    return bitmap;
}

} // namespace

bool loadArtwork(platform::Window* window) {
    assertUiThread();
    AppState::Surfaces& s = appState.surfaces;
    // Its font lookup reads fontconfig's configuration and caches for a moment: done now, that
    // passing memory never lies beside the back buffer and the pictures, as it did at the first
    // paint.
    prepareClockLineFace();
    s.wallpaperSurface = platform::createMemorySurface();
    if (platform::Bitmap* wallpaper = loadWallpaper())
        platform::selectBitmap(s.wallpaperSurface, wallpaper);
    else
        platform::showMessageBox(window, "Error in Load Bitmap 1 !", "Error");

    for (const ResourceArtwork& art : kResourceArtwork) {
        platform::Surface* surface = platform::createMemorySurface();
        s.*art.surface = surface;
        const ResourceBitmap* resource = findResourceBitmap(art.id);
        platform::Bitmap* bitmap =
            resource
                ? platform::loadEmbeddedBitmap(resource->width, resource->height, resource->pixels)
                : nullptr;
        if (!bitmap) {
            platform::showMessageBox(window, "Error in Load Bitmap !", "Error");
            return false;
        }
        platform::selectBitmap(surface, bitmap);
    }
    return true;
}

// The artwork lives for the whole run; only the clean stop frees it, so a second run in the same
// process (the tests) starts from nothing held.
void releaseArtwork() {
    assertUiThread();
    AppState::Surfaces& s = appState.surfaces;
    auto release = [](platform::Surface*& surface) {
        // A surface's own empty default is not deleted by this; the loaded picture is.
        platform::deleteBitmap(platform::selectedBitmap(surface));
        platform::deleteSurface(surface);
        surface = nullptr;
    };
    release(s.wallpaperSurface);
    for (const ResourceArtwork& art : kResourceArtwork) release(s.*art.surface);
}

bool drawingSurfacesReady() {
    return appState.surfaces.backBuffer != nullptr;
}

bool buildSurfaces(platform::Window* window) {
    assertUiThread();
    AppState::Surfaces& s = appState.surfaces;
    s.composed = {};
    s.backBufferBitmap = platform::createCompatibleBitmap(kScreenWidth, kScreenHeight);
    s.backBuffer = platform::createMemorySurface();
    s.backBufferOriginalBitmap = platform::selectBitmap(s.backBuffer, s.backBufferBitmap);
    // Large enough for the shown mirror of either view.
    s.mirrorBackdropBitmap =
        platform::createCompatibleBitmap(kLargeMirrorRect.w, kLargeMirrorRect.h);
    s.mirrorBackdrop = platform::createMemorySurface();
    platform::selectBitmap(s.mirrorBackdrop, s.mirrorBackdropBitmap);

    platform::blit(s.backBuffer, 0, 0, kScreenWidth, kScreenHeight, s.panelArtSurface, 0, 0);
    platform::blit(s.backBuffer, kFirstFrameAuxX, kFirstFrameAuxY, kAuxIconRect.w, kIconRowHeight,
                   s.auxIconSurface, 0, kIconRowHeight * appState.view.settings.auxAutoOff);
    platform::blit(s.backBuffer, kFirstFrameUsbX, kFirstFrameUsbY, kUsbIconRect.w, kIconRowHeight,
                   s.usbIconSurface, 0, kIconRowHeight * appState.view.settings.usbNavi);
    // The window's surface is never held past one operation.
    platform::Surface* screen = platform::getWindowSurface(window);
    platform::blit(screen, 0, 0, kScreenWidth, kScreenHeight, s.backBuffer, 0, 0);
    platform::releaseWindowSurface(window, screen);
    return true;
}

void releaseSurfaces() {
    assertUiThread();
    AppState::Surfaces& s = appState.surfaces;
    // A second call finds nulls.
    if (s.backBuffer) {
        platform::selectBitmap(s.backBuffer, s.backBufferOriginalBitmap);
        platform::deleteBitmap(s.backBufferBitmap);
        platform::deleteSurface(s.backBuffer);
    }
    if (s.mirrorBackdrop) platform::deleteSurface(s.mirrorBackdrop);
    if (s.mirrorBackdropBitmap) platform::deleteBitmap(s.mirrorBackdropBitmap);

    // The window lives on after this, and a late repaint must find nothing to draw through.
    s.backBuffer = nullptr;
    s.backBufferBitmap = nullptr;
    s.backBufferOriginalBitmap = nullptr;
    s.mirrorBackdrop = nullptr;
    s.mirrorBackdropBitmap = nullptr;
    s.composed = {};
}
