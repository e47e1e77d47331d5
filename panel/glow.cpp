#include "panel/glow.h"

#include "core/state.h"
#include "panel/artwork.h"

namespace {

struct GlowSheetSurface {
    GlowSheet sheet;
    platform::Surface* AppState::Surfaces::*surface;
};

constexpr GlowSheetSurface kGlowSheetSurfaces[] = {
    {GlowSheet::preset, &AppState::Surfaces::presetGlowSurface},
    {GlowSheet::keyRow, &AppState::Surfaces::keyRowGlowSurface},
    {GlowSheet::side, &AppState::Surfaces::sideGlowSurface},
    {GlowSheet::top, &AppState::Surfaces::topGlowSurface},
};

constexpr uint32_t kLastIndicator = sizeof kGlowLamps / sizeof kGlowLamps[0] - 1;

bool isIndicator(uint32_t id) {
    return id >= 1 && id <= kLastIndicator;
}

platform::Surface* sheetSurface(GlowSheet sheet) {
    for (const GlowSheetSurface& entry : kGlowSheetSurfaces)
        if (entry.sheet == sheet) return appState.surfaces.*entry.surface;
    return nullptr;
}

// sheetX 0 is the lit half, kLampWidth the unlit half.
void copyLamp(platform::Surface* target, uint32_t id, int sheetX) {
    if (!drawingSurfacesReady()) return;
    const GlowLamp& lamp = kGlowLamps[id];
    platform::blit(target, lamp.x, lamp.y, kLampWidth, kLampHeight, sheetSurface(lamp.sheet),
                   sheetX, 0);
}

} // namespace

void drawKeyGlow(platform::Surface* target) {
    assertUiThread();
    const uint32_t id = appState.pen.pressedKey;
    if (isIndicator(id))
        copyLamp(target, id, 0);
    else
        appState.pen.pressedKey = 0;
}

void eraseKeyGlow(platform::Surface* target) {
    assertUiThread();
    const uint32_t id = appState.pen.pressedKey;
    if (isIndicator(id)) copyLamp(target, id, kLampWidth);
    appState.pen.pressedKey = 0;
}
