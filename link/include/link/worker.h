// The link thread: discovery, start-up packets, the poll tick and recovery.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/messages.h"

constexpr uint32_t LINK_TIMER_ID = 20;
constexpr uint32_t kFirstTickMs = 100;
constexpr uint32_t kStreamingTickMs = 50;
constexpr uint32_t kIdleTickMs = 200;
constexpr uint32_t kDiscoveryPauseMs = 200;
constexpr uint32_t kRecoveryPassBudget = 31;
constexpr uint32_t kForcedRepaintTicks = 10;

// Hands the link what it notifies, then starts its thread; false when it cannot start.
bool startLinkThread(const LinkOutput& output);
// Stops the link thread and waits for it; nothing when it does not run.
void stopLinkThread();
int linkThreadMain(void* unused);
platform::Window* startLink();
intptr_t linkWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
void linkPollTick();
void recoverLink();
