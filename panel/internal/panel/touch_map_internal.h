// What a touch on the pictured panel does.
#pragma once

#include <cstdint>

#include "panel/touch_map.h"
#include "platform/surfaces.h"

// The lamp of the first row that does `action`, or 0.
constexpr IndicatorId indicatorFor(TouchAction action) {
    for (const TouchRegion& region : kTouchMap)
        if (region.action == action) return region.indicator;
    return 0;
}

// Index into kTouchMap of the first row holding the point, or -1.
int findTouchRegion(uint32_t x, uint32_t y);

// The colour scheme cycle 0, 1, 2, 3, 4, 0 (out-of-range values restart it); the wallpaper
// view's colour tap uses it too.
int32_t nextColourMode(int32_t mode);

// Runs the row of the full panel view that holds the point, lights its lamp on windowSurface,
// then tests the exit corner.
void mapPanelTouch(platform::Surface* windowSurface, uint32_t x, uint32_t y);
