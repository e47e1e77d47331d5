#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {
std::atomic<bool> verboseOn{false};
}

void setVerbose(bool on) { verboseOn.store(on, std::memory_order_relaxed); }
bool verbose() { return verboseOn.load(std::memory_order_relaxed); }

void logVerbose(const char* format, ...) {
    if (!verbose()) return;
    // One formatted write per line so lines from the two threads never interleave.
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len] = '\n';
    std::fwrite("frontpanel: ", 1, 12, stderr);
    std::fwrite(line, 1, len + 1, stderr);
}

} // namespace platform
