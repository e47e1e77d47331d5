// The main window procedure: timers, pen handling, and dispatch of paints and MCU events. The exit
// corner and the window's close ask for the one ending; its message ends the loop, and the
// program's ending then does the rest.
#pragma once

#include <cstdint>

#include "platform/messages.h"

constexpr uint32_t STATUS_TIMER_ID = 1;
constexpr uint32_t SAVE_TIMER_ID = 2;
constexpr uint32_t REPEAT_TIMER_ID = 3;
constexpr uint32_t kStatusIntervalMs = 400;
constexpr uint32_t kSaveIntervalMs = 5100;
constexpr uint32_t kRepeatIntervalMs = 270;
constexpr uint32_t kCommandIgnored = 40002; // Ctrl+A
constexpr uint32_t kCommandQuitKey = 1;     // Ctrl+Q

intptr_t mainWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// The ending's pen-up: a pen still down has the release its pen-up would queue, so the MCU is
// never left with a key held. UI thread, before the link's last packets go out.
void releaseHeldKey();
