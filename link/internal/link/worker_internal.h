// The link thread's own steps: discovery, start-up packets, the poll tick and recovery.
#pragma once

#include <cstdint>

#include "link/worker.h"
#include "platform/messages.h"

constexpr uint32_t LINK_TIMER_ID = 20;
constexpr uint32_t kFirstTickMs = 100;
constexpr uint32_t kStreamingTickMs = 50;
constexpr uint32_t kIdleTickMs = 200;
constexpr uint32_t kDiscoveryPauseMs = 200;
constexpr uint32_t kRecoveryPassBudget = 31;
constexpr uint32_t kForcedRepaintTicks = 10;

int linkThreadMain(void* unused);
platform::Window* startLink();
intptr_t linkWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
void linkPollTick();
void recoverLink();
