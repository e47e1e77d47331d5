#include "panel/screen.h"

#include "core/state.h"
#include "panel/artwork.h"
#include "panel/clock_line.h"
#include "panel/glow.h"
#include "panel/mirror.h"

namespace {

void copyToBackBuffer(const ScreenRect& rect, platform::Surface* source, int sx, int sy) {
    platform::blit(appState.surfaces.backBuffer, rect.x, rect.y, rect.w, rect.h, source, sx, sy);
}

void copyWhole(platform::Surface* target, platform::Surface* source, int sx, int sy) {
    platform::blit(target, 0, 0, kScreenWidth, kScreenHeight, source, sx, sy);
}

void copyIcons() {
    const AppState::Surfaces& s = appState.surfaces;
    const AppState::View& view = appState.view;
    copyToBackBuffer(kAuxIconRect, s.auxIconSurface, 0, kIconRowHeight * view.settings.auxAutoOff);
    copyToBackBuffer(kUsbIconRect, s.usbIconSurface, 0, kIconRowHeight * view.settings.usbNavi);
    copyToBackBuffer(
        kVariantIconRect, s.variantIconSurface,
        kVariantCellWidth * appState.shared.linkVariant.load(std::memory_order_relaxed), 0);
}

void copyLargeMirror() {
    copyToBackBuffer(kLargeMirrorRect, appState.surfaces.mirrorSurface, kLargeMirrorSourceX,
                     kLargeMirrorSourceY);
}

void copySmallMirror() {
    copyToBackBuffer(kSmallMirrorRect, appState.surfaces.mirrorSurface, 0, 0);
}

} // namespace

void paintScreen(platform::Window* window) {
    assertUiThread();
    if (!drawingSurfacesReady()) return;
    const AppState::Surfaces& s = appState.surfaces;
    if (appState.view.fullPanelView) {
        copyWhole(s.backBuffer, s.panelArtSurface, 0, 0);
        copyIcons();
        copyLargeMirror();
    } else {
        copyWhole(s.backBuffer, s.wallpaperSurface, 0, 0);
        copySmallMirror();
    }
    platform::Surface* screen = platform::getWindowSurface(window);
    copyWhole(screen, s.backBuffer, 0, 0);
    platform::releaseWindowSurface(window, screen);
}

void repaintMirror(platform::Window* window) {
    assertUiThread();
    // A hidden panel shows nothing, and the link's forced repaints keep coming while it is hidden:
    // rendering them would only burn the head unit's processor. The paint that shows the window
    // and the first streamed frame after it bring the mirror up to date.
    if (!drawingSurfacesReady() || !platform::isWindowShown(window)) return;
    const AppState::Surfaces& s = appState.surfaces;
    platform::Surface* screen = platform::getWindowSurface(window);
    if (!appState.view.fullPanelView) {
        // The wallpaper already in the back buffer stays; only the mirror rectangle changes.
        copyWhole(s.mirrorBackground, s.wallpaperSurface, kWallpaperBackgroundX,
                  kWallpaperBackgroundY);
        renderSmallMirror();
        copySmallMirror();
        copyWhole(screen, s.backBuffer, 0, 0);
    } else {
        copyWhole(s.mirrorBackground, s.panelArtSurface, kPanelBackgroundX, kPanelBackgroundY);
        renderLargeMirror();
        copyLargeMirror();
        copyIcons();
        copyWhole(screen, s.backBuffer, 0, 0);
        drawKeyGlow(screen);
        // Drawn after the copy: the line reaches the screen with the next repaint.
        drawClockLine(s.backBuffer);
    }
    platform::releaseWindowSurface(window, screen);
}
