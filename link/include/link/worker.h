// The link thread as the program starts, pauses and stops it.
#pragma once

#include <cstdint>

#include "core/state.h"

// An ending waits at most this long for the queue to go out.
constexpr uint32_t kDrainLimitMs = 1000;

// Hands the link what it notifies, then starts its thread; false when it cannot start.
bool startLinkThread(const LinkOutput& output);
// The ending's half of the link: lets the poll ticks send what is queued, releases included,
// while the link works and for at most kDrainLimitMs, then stops the thread and waits for it;
// nothing when it does not run. The caller's queue must already refuse sends, so the link never
// waits on it meanwhile.
void stopLinkThread();
// Any thread: the link stops reading and writing for ms, then recovers as after a loss.
void pauseLink(uint32_t ms);
