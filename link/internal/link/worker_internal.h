// The link thread's own steps: discovery, start-up packets, the poll tick and recovery.
#pragma once

#include <cstdint>

#include "link/worker.h"
#include "platform/messages.h"

int linkThreadMain(void* unused);
intptr_t linkWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Finds the mailbox and writes the start-up packets; the first poll tick follows kFirstTickMs
// later.
constexpr uint32_t kFirstTickMs = 100;
platform::Window* startLink();

// On LINK_TIMER_ID: reads the mailbox every kStreamingTickMs while the LCD streams, else every
// kIdleTickMs, and asks for a repaint on each tick once kForcedRepaintTicks went by without one.
constexpr uint32_t LINK_TIMER_ID = 20;
constexpr uint32_t kStreamingTickMs = 50;
constexpr uint32_t kIdleTickMs = 200;
constexpr uint32_t kForcedRepaintTicks = 10;
void linkPollTick();

// Discovery passes kDiscoveryPauseMs apart; once kRecoveryPassBudget passes since the link's start
// found nothing, one pass per recovery.
constexpr uint32_t kDiscoveryPauseMs = 200;
constexpr uint32_t kRecoveryPassBudget = 31;
void recoverLink();
