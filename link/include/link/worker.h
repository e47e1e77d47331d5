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
// An ending waits at most this long for the queue to go out.
constexpr uint32_t kDrainLimitMs = 1000;

// Hands the link what it notifies, then starts its thread; false when it cannot start.
bool startLinkThread(const LinkOutput& output);
// The ending's half of the link: lets the poll ticks send what is queued, releases included,
// while the link works and for at most kDrainLimitMs, then stops the thread and waits for it;
// nothing when it does not run. The caller's queue must already refuse sends, so the link never
// waits on it meanwhile.
void stopLinkThread();
int linkThreadMain(void* unused);
platform::Window* startLink();
intptr_t linkWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
void linkPollTick();
// Any thread: the link stops reading and writing for ms, then recovers as after a loss.
void pauseLink(uint32_t ms);
void recoverLink();
