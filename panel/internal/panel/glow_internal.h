// Lighting and covering the key lamps on the window.
#pragma once

#include <cstdint>

#include "core/indicator.h"
#include "panel/glow.h"
#include "panel/layout.h"
#include "platform/surfaces.h"

// Both draw on the window, over the back buffer's picture; the lamps drawn are kept in the
// composition record until a copy of the back buffer covers them.
void drawKeyGlow(platform::Surface* target);
void eraseKeyGlow(platform::Surface* target);

// The lamps a repaint must cover with the back buffer: all drawn but the lit lamp of pressedKey.
uint32_t lampsToCover();
void lampsCovered(uint32_t lamps);
// False when drawKeyGlow has nothing to do: pressedKey is 0 or its lamp is already lit.
bool keyGlowPending();
ScreenRect lampRect(IndicatorId id);
