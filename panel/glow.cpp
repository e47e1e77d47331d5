/*
 * Draws the key lamps straight onto a window surface and keeps a bit per lamp in
 * appState.surfaces.composed, lit or unlit, so a repaint knows which lamps the back buffer must
 * cover. drawKeyGlow lights the lamp of pressedKey, and eraseKeyGlow puts down its unlit half and
 * clears pressedKey. lampsToCover and lampsCovered then let the repaint cover every drawn lamp
 * except one still lit for pressedKey.
 */
#include "panel/glow_internal.h"

#include <iterator>

#include "core/state.h"
#include "panel/artwork_internal.h"

namespace {

struct GlowSheetSurface {
    GlowSheet sheet;
    platform::Surface* AppState::Surfaces::*surface;
};

// Ties each lamp sheet to the AppState::Surfaces member holding its bitmap; sheetSurface reads the
// member through the pointer and gives null for a sheet not listed.
constexpr GlowSheetSurface kGlowSheetSurfaces[] = {
    {GlowSheet::preset, &AppState::Surfaces::presetGlowSurface},
    {GlowSheet::keyRow, &AppState::Surfaces::keyRowGlowSurface},
    {GlowSheet::side, &AppState::Surfaces::sideGlowSurface},
    {GlowSheet::top, &AppState::Surfaces::topGlowSurface},
};

// This is 29 with the 30-entry table; the assert keeps 1u << id inside uint32_t for every lamp id.
constexpr IndicatorId kLastIndicator = std::size(kGlowLamps) - 1;
static_assert(kLastIndicator < 32, "a bit per lamp in the composition record");

bool isIndicator(IndicatorId id) {
    return id >= 1 && id <= kLastIndicator;
}

platform::Surface* sheetSurface(GlowSheet sheet) {
    for (const GlowSheetSurface& entry : kGlowSheetSurfaces)
        if (entry.sheet == sheet) return appState.surfaces.*entry.surface;
    return nullptr;
}

// sheetX 0 is the lit half, kLampWidth the unlit half.
void copyLamp(platform::Surface* target, IndicatorId id, int sheetX) {
    // Without surfaces nothing is drawn and the record is left unchanged.
    if (!drawingSurfacesReady()) return;
    const GlowLamp& lamp = kGlowLamps[id];
    platform::blit(target, lamp.x, lamp.y, kLampWidth, kLampHeight, sheetSurface(lamp.sheet),
                   sheetX, 0);
    Composition& composed = appState.surfaces.composed;
    // Lamp 8 (VOL up) is bit 0x100: lighting sets it in litLamps and clears it in unlitLamps, and
    // the unlit half does the reverse.
    const uint32_t bit = 1u << id;
    composed.litLamps = sheetX == 0 ? composed.litLamps | bit : composed.litLamps & ~bit;
    composed.unlitLamps = sheetX == 0 ? composed.unlitLamps & ~bit : composed.unlitLamps | bit;
}

uint32_t keptLamp() {
    const IndicatorId id = appState.pen.pressedKey;
    return isIndicator(id) ? appState.surfaces.composed.litLamps & 1u << id : 0;
}

} // namespace

void drawKeyGlow(platform::Surface* target) {
    assertUiThread();
    const IndicatorId id = appState.pen.pressedKey;
    // A pressedKey outside 1 to 29 is reset to 0, so it never indexes the lamp table or shifts
    // past bit 31.
    if (isIndicator(id))
        copyLamp(target, id, 0);
    else
        appState.pen.pressedKey = 0;
}

void eraseKeyGlow(platform::Surface* target) {
    assertUiThread();
    const IndicatorId id = appState.pen.pressedKey;
    if (isIndicator(id)) copyLamp(target, id, kLampWidth);
    appState.pen.pressedKey = 0;
}

uint32_t lampsToCover() {
    const Composition& composed = appState.surfaces.composed;
    return (composed.litLamps | composed.unlitLamps) & ~keptLamp();
}

void lampsCovered(uint32_t lamps) {
    Composition& composed = appState.surfaces.composed;
    composed.litLamps &= ~lamps;
    composed.unlitLamps &= ~lamps;
}

bool keyGlowPending() {
    return appState.pen.pressedKey != 0 && !keptLamp();
}

ScreenRect lampRect(IndicatorId id) {
    const GlowLamp& lamp = kGlowLamps[id];
    return {lamp.x, lamp.y, kLampWidth, kLampHeight};
}
