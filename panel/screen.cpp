#include "panel/screen.h"

#include <algorithm>
#include <bit>

#include "core/message_ids.h"
#include "core/state.h"
#include "panel/artwork_internal.h"
#include "panel/clock_line.h"
#include "panel/glow_internal.h"
#include "panel/layout.h"
#include "panel/mirror.h"
#include "platform/clock.h"

// Both entry points put on the glass what the plain composition would: the view's picture, the
// icons, the mirror rendered over the picture, the lamp on the window and the clock line drawn
// into the back buffer after the copy. What they skip is work whose result is already there:
// the composition record says what the back buffer and the window hold, and a repaint whose
// inputs have not changed renders and presents nothing.
namespace {

using SurfaceField = platform::Surface* AppState::Surfaces::*;

struct MirrorPlace {
    ScreenRect rect;      // on screen
    int mirrorX, mirrorY; // the mirror pixel shown at its top left
    SurfaceField picture; // the view's picture, which also lies under the mirror
};

// screen = mirror + (78, 29) and + (470, 360): the picture under a mirror pixel is the view's
// picture at the same screen point.
constexpr MirrorPlace kLargePlace = {kLargeMirrorRect, kLargeMirrorSourceX, kLargeMirrorSourceY,
                                     &AppState::Surfaces::panelArtSurface};
constexpr MirrorPlace kSmallPlace = {kSmallMirrorRect, 0, 0, &AppState::Surfaces::wallpaperSurface};
static_assert(kLargeMirrorRect.x - kLargeMirrorSourceX == kPanelBackgroundX &&
              kLargeMirrorRect.y - kLargeMirrorSourceY == kPanelBackgroundY);
static_assert(kSmallMirrorRect.x == kWallpaperBackgroundX &&
              kSmallMirrorRect.y == kWallpaperBackgroundY);

constexpr int kMaxAreas = 8 + 32; // mirror, icons, clock line, lamp and the lamps to cover

// The window areas one call changes, presented together.
struct Areas {
    ScreenRect list[kMaxAreas];
    size_t count = 0;
    void add(const ScreenRect& rect) { list[count++] = rect; }
};

const MirrorPlace& currentPlace() {
    return appState.view.fullPanelView ? kLargePlace : kSmallPlace;
}

void copyToBackBuffer(const ScreenRect& rect, platform::Surface* source, int sx, int sy) {
    platform::blit(appState.surfaces.backBuffer, rect.x, rect.y, rect.w, rect.h, source, sx, sy);
}

void copyWhole(platform::Surface* target, platform::Surface* source, int sx, int sy) {
    platform::blit(target, 0, 0, kScreenWidth, kScreenHeight, source, sx, sy);
}

Composition::Icons wantedIcons() {
    const Settings& settings = appState.view.settings;
    return {kIconRowHeight * settings.auxAutoOff, kIconRowHeight * settings.usbNavi,
            kVariantCellWidth * appState.shared.linkVariant.load(std::memory_order_relaxed)};
}

// True when the icons in the back buffer changed.
bool copyIcons() {
    const Composition::Icons want = wantedIcons();
    Composition::Icons& held = appState.surfaces.composed.icons;
    if (held == want) return false;
    const AppState::Surfaces& s = appState.surfaces;
    copyToBackBuffer(kAuxIconRect, s.auxIconSurface, 0, want.auxRow);
    copyToBackBuffer(kUsbIconRect, s.usbIconSurface, 0, want.usbRow);
    copyToBackBuffer(kVariantIconRect, s.variantIconSurface, want.variantCell, 0);
    held = want;
    return true;
}

// Made once per view; black where the picture does not reach, as a copy from it reads. The
// fourth byte is cleared as every mirror pixel had it.
void buildBackdrop(const MirrorPlace& place) {
    AppState::Surfaces& s = appState.surfaces;
    const int view = &place == &kLargePlace;
    if (s.composed.backdropView == view) return;
    const ScreenRect& r = place.rect;
    platform::blit(s.mirrorBackdrop, 0, 0, r.w, r.h, s.*place.picture, r.x, r.y);
    platform::BitmapRecord backdrop;
    platform::getBitmapRecord(s.mirrorBackdropBitmap, &backdrop);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) backdrop.bits[y * backdrop.stride + x * 4 + 3] = 0;
    s.composed.backdropView = view;
}

Composition::Mirror wantedMirror(uint64_t generation) {
    const AppState::View& view = appState.view;
    const bool dimmed = appState.shared.linkState.load() == LinkState::lost;
    if (view.fullPanelView) return {generation, true, view.settings.solidPixels, 0, dimmed};
    const int32_t mode = view.settings.colourMode;
    return {generation, false, false, mode >= 0 && mode < 5 ? mode : 0, dimmed};
}

// Half brightness over the whole mirror, so a frozen picture reads as one at a glance.
void dimMirror(uint8_t* topLeft, ptrdiff_t stride, const ScreenRect& r) {
    for (int y = 0; y < r.h; ++y) {
        uint8_t* row = topLeft + y * stride;
        for (int x = 0; x < r.w * 4; x += 4)
            for (int c = 0; c < 3; ++c) row[x + c] = static_cast<uint8_t>(row[x + c] >> 1);
    }
}

// Renders the panel image into the shown rectangle of the back buffer, unless what is there
// already shows it: only the rows of the LCD bands changed since, when the rest already shows the
// same view. Returns the rows rendered, as a screen rectangle (empty when none).
ScreenRect renderMirror() {
    AppState::Surfaces& s = appState.surfaces;
    Composition::Mirror want = wantedMirror(appState.shared.panelImage.generation());
    Composition::Mirror look = s.composed.mirror;
    if (look == want) return {};
    const uint64_t drawn = look.lcdGeneration;
    look.lcdGeneration = want.lcdGeneration;
    const bool sameLook = drawn != 0 && look == want;
    LcdImage::Bands bands = 0;
    want.lcdGeneration = takeMirrorImage(sameLook ? drawn : 0, &bands);
    const MirrorPlace& place = currentPlace();
    buildBackdrop(place);
    platform::BitmapRecord backdrop, frame;
    platform::getBitmapRecord(s.mirrorBackdropBitmap, &backdrop);
    platform::getBitmapRecord(s.backBufferBitmap, &frame);
    const ScreenRect& r = place.rect;
    uint8_t* const topLeft = frame.bits + static_cast<ptrdiff_t>(r.y) * frame.stride + r.x * 4;
    const MirrorArea whole = {backdrop.bits,       backdrop.stride,     topLeft,
                              frame.stride,        place.mirrorX,       place.mirrorY,
                              place.mirrorX + r.w, place.mirrorY + r.h, kScreenWidth,
                              kScreenHeight};
    int top = whole.y1, bottom = whole.y0;
    auto render = [&](const MirrorArea& area) {
        if (area.y0 >= area.y1) return;
        if (want.fullPanelView)
            renderLargeMirror(area, want.solidPixels);
        else
            renderSmallMirror(area, want.colour);
        if (want.dimmed)
            dimMirror(topLeft + static_cast<ptrdiff_t>(area.y0 - place.mirrorY) * frame.stride,
                      frame.stride, {r.x, r.y, r.w, area.y1 - area.y0});
        top = std::min(top, area.y0);
        bottom = std::max(bottom, area.y1);
    };
    if (!sameLook) render(whole);
    while (sameLook && bands) { // a run of changed bands at a time
        const int first = std::countr_zero(bands);
        const int end = first + std::countr_one(bands >> first);
        bands &= ~((LcdImage::Bands{1} << end) - 1);
        render(mirrorRowsShowing(whole, want.fullPanelView, first * LcdImage::kBandRows,
                                 end * LcdImage::kBandRows));
    }
    s.composed.mirror = want;
    if (top >= bottom) return {};
    return {r.x, r.y + top - place.mirrorY, r.w, bottom - top};
}

// The back buffer's copy over the window covers every lamp and brings its clock line along.
void presentWhole(platform::Window* window) {
    AppState::Surfaces& s = appState.surfaces;
    platform::Surface* screen = platform::getWindowSurface(window);
    copyWhole(screen, s.backBuffer, 0, 0);
    platform::releaseWindowSurface(window, screen);
    lampsCovered(~0u);
    s.composed.windowClock = s.composed.backBufferClock;
}

} // namespace

void paintScreen(platform::Window* window) {
    assertUiThread();
    if (!drawingSurfacesReady()) return;
    AppState::Surfaces& s = appState.surfaces;
    copyWhole(s.backBuffer, s.*currentPlace().picture, 0, 0);
    s.composed.mirror = {};
    s.composed.icons = {};
    s.composed.backBufferClock = {};
    if (appState.view.fullPanelView) copyIcons();
    // The mirror of the panel image as it is now: frames that came while the panel was hidden
    // or showed the other view are on the glass the moment it paints.
    renderMirror();
    presentWhole(window);
}

void repaintMirror(platform::Window* window) {
    assertUiThread();
    if (!drawingSurfacesReady()) return;
    AppState::Surfaces& s = appState.surfaces;
    const bool full = appState.view.fullPanelView;
    Areas areas;
    if (const ScreenRect rows = renderMirror(); rows.h > 0) areas.add(rows);
    if (full && copyIcons()) {
        areas.add(kAuxIconRect);
        areas.add(kUsbIconRect);
        areas.add(kVariantIconRect);
    }
    if (!(s.composed.windowClock == s.composed.backBufferClock)) areas.add(kClockRect);
    const uint32_t cover = lampsToCover();
    for (uint32_t left = cover; left; left &= left - 1)
        areas.add(lampRect(static_cast<IndicatorId>(std::countr_zero(left))));
    const bool glow = full && keyGlowPending();

    if (areas.count > 0 || glow) {
        platform::Surface* screen = platform::getWindowSurface(window);
        for (size_t i = 0; i < areas.count; ++i) {
            const ScreenRect& r = areas.list[i];
            platform::blit(screen, r.x, r.y, r.w, r.h, s.backBuffer, r.x, r.y);
        }
        lampsCovered(cover);
        s.composed.windowClock = s.composed.backBufferClock;
        if (glow) {
            const IndicatorId key = appState.pen.pressedKey;
            drawKeyGlow(screen);
            if (appState.pen.pressedKey == key) areas.add(lampRect(key));
        }
        if (areas.count > 0)
            platform::releaseWindowSurface(window, screen, areas.list, areas.count);
        else
            platform::deleteSurface(screen); // a key without a lamp: nothing drawn
    }
    if (!full) return;
    // Drawn after the copy: the line reaches the screen with the next repaint.
    const ClockLineText line = readClockLine();
    if (line == s.composed.backBufferClock) return;
    drawClockLineText(s.backBuffer, line);
    s.composed.backBufferClock = line;
}

void showPanelView(bool fullPanel, uint32_t pauseMs) {
    platform::Window* window = appState.windows.mainWindow;
    appState.view.fullPanelView = fullPanel;
    platform::sendMessage(window, platform::msgPaint);
    platform::sleepMs(pauseMs);
    platform::sendMessage(window, WM_PANEL_REPAINT);
    appState.shared.ticksSinceRepaint.store(0, std::memory_order_relaxed);
}

void refreshLinkStateLine(platform::Window* window) {
    assertUiThread();
    const char* link = linkStateText(platform::nowMs());
    AppState::Clock& clock = appState.clock;
    if (clock.shownLinkText == (link ? link : "")) return;
    clock.shownLinkText = link ? link : "";
    if (!platform::isWindowShown(window) || !drawingSurfacesReady()) return;
    // The mirror dims or brightens with the link in either view; in the full panel view this also
    // draws the changed line into the back buffer, which goes on the glass at once.
    repaintMirror(window);
    if (!appState.view.fullPanelView) return;
    Composition& composed = appState.surfaces.composed;
    platform::Surface* screen = platform::getWindowSurface(window);
    platform::blit(screen, kClockRect.x, kClockRect.y, kClockRect.w, kClockRect.h,
                   appState.surfaces.backBuffer, kClockRect.x, kClockRect.y);
    platform::releaseWindowSurface(window, screen, &kClockRect, 1);
    composed.windowClock = composed.backBufferClock;
}
