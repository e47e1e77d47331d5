// Seams between the messages, clock and display modules of the platform layer; not for the logic.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

namespace platform {

struct DisplayBackend;

// clock.cpp
bool manualClockActive();

// display.cpp
// Attaches a bordered window to the current display. One the display cannot open makes it fall
// back to headless, which then holds every bordered window.
void attachToDisplay(Window* window, int width, int height, const std::string& title);

// messages.cpp
void wakeAllQueues();
// Keeps every armed timer's remaining interval when the clock source changes.
void rebaseTimers(uint64_t oldNow, uint64_t newNow);
// A real-time wait that requestStop of the calling thread cuts short.
void waitUnlessStopped(uint32_t ms);
// Where injected input goes: the newest bordered window (attached to the display, if any).
Window* inputWindow();
void attachWindows(const DisplayBackend* display);
void detachWindows(const DisplayBackend* display);
// Takes a backend's hook out of every queue before the backend goes away.
void forgetWaitHook(const WaitHook* hook);

} // namespace platform
