// The date and time line in the black strip at the bottom of the full panel view.
#pragma once

#include <cstddef>

#include "panel/screen.h"
#include "platform/clock.h"
#include "platform/surfaces.h"

constexpr ScreenRect kClockRect = {240, 447, 558 - 240, 477 - 447};
constexpr uint32_t kClockWhite = 0xFFFFFF;
constexpr uint32_t kClockGrey = 0x808080;

// Formats the line for a local time ("  Mar.7 Sat am 9:05  ").
void formatClockLine(const platform::LocalTime& time, char* out, size_t outSize);
void drawClockLine(platform::Surface* target);
