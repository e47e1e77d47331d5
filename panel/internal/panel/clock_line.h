// The date and time line in the black strip at the bottom of the full panel view.
#pragma once

#include <cstddef>

#include "core/state.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/surfaces.h"

constexpr uint32_t kClockWhite = 0xFFFFFF;
constexpr uint32_t kClockGrey = 0x808080;

constexpr uint32_t kClockLinkAmber = 0xFFB000;
// How long the line says the link came back before it shows the time again.
constexpr uint64_t kLinkRecoveredShownMs = 4000;

// Formats the line for a local time ("  Mar.7 Sat am 9:05  ").
void formatClockLine(const platform::LocalTime& time, char* out, size_t outSize);
// What the line says about the link while that matters more than the time ("MCU link lost"), or
// null. Whatever it says is part of clockText, so a line drawn again only when its text changed
// shows it too.
const char* linkStateText(uint64_t nowMs);
// Reads the time as a draw does (the minute before it becomes clockPreviousMinute) and returns the
// line the draw puts down: everything that decides its pixels.
ClockLineText readClockLine();
void drawClockLineText(platform::Surface* target, const ClockLineText& line);
// Finds the line's face ahead of its first draw (loadArtwork, before the screen buffers exist).
void prepareClockLineFace();
