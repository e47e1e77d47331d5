/*
 * Keeps the --verbose switch as a relaxed atomic flag, and writes each verbose line to stderr with
 * its prefix and newline in a single fwrite.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {
std::atomic<bool> verboseOn{false};
}

void setVerbose(bool on) {
    verboseOn.store(on, std::memory_order_relaxed);
}
bool verbose() {
    return verboseOn.load(std::memory_order_relaxed);
}

void logVerbose(const char* format, ...) {
    if (!verbose()) return;
    // One formatted write per line so lines from the two threads never interleave.
    static constexpr char prefix[] = "frontpanel: ";
    char line[512] = "frontpanel: ";
    constexpr size_t start = sizeof prefix - 1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + start, sizeof line - start - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = start + static_cast<size_t>(n);
    // Long output is cut: vsnprintf stops at 498 characters, so len is at most 510, and the
    // newline takes the place of the terminating zero.
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len] = '\n';
    std::fwrite(line, 1, len + 1, stderr);
}

} // namespace platform
