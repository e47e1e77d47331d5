// The signals that end the program (SIGINT, SIGTERM, SIGHUP), taken by a thread of their own so
// that no thread of the panel, whatever it is blocked in, can keep the program from ending.
#pragma once

#include <cstdint>

namespace platform {

// How long an ending asked for by a signal may take before the process is ended without it.
constexpr uint32_t kSignalEndingGraceMs = 10000;

// Blocks the ending signals in the calling thread and ignores SIGPIPE, so a closed stderr pipe
// only makes log lines fail. A signal that whoever started us ignores (nohup) stays ignored.
// Call before any other thread starts: threads inherit the mask.
void blockEndingSignals();
// Starts the thread that takes the ending signals. The first asks for the ending with
// requestEnding, which must keep the request whether or not a window exists yet. A second signal
// a second or more after the first, or an ending not done within kSignalEndingGraceMs, ends the
// process at once with exit code 1, giving up the single instance first.
bool startSignalWatch(void (*requestEnding)());
// The ending is done: the watch thread ends and is joined.
void stopSignalWatch();

} // namespace platform
