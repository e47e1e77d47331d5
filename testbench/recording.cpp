// --record: the touches and MCU events of an interactive session as a script, each line after
// the wait since the one before.
#include "testbench/recording.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/clock.h"
#include "testbench/bench_state.h"
#include "testbench/script.h"

namespace testbench {

namespace {

void recordLine(const std::string& line) {
    benchState.recording.line(line);
}

} // namespace

bool Recording::start(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    if (!file_.open(path, error, platform::OutputFile::AtForcedEnd::putInPlace)) return false;
    constexpr std::string_view kHead =
        "# recorded by frontpanel --record; replay with --script\nwait-shown\nwait 500\n";
    file_.append(kHead.data(), kHead.size());
    lastMs_ = 0;
    return true;
}

void Recording::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) return;
    const uint64_t now = platform::nowMs();
    std::string lines;
    if (lastMs_ != 0 && now > lastMs_) lines = "wait " + std::to_string(now - lastMs_) + "\n";
    lastMs_ = now;
    lines += text + "\n";
    file_.append(lines.data(), lines.size());
}

// The last wait too, so what the last touch caused is still seen in a replay.
bool Recording::stop(std::string* error) {
    line("quit");
    std::lock_guard lock(mutex_);
    return !file_.isOpen() || file_.commit(error);
}

bool startRecording(const std::string& path, std::string* error) {
    return benchState.recording.start(path, error);
}

void recordTouch(platform::Touch touch, int x, int y) {
    recordLine((touch == platform::Touch::down ? "down " : "up ") + std::to_string(x) + " " +
               std::to_string(y));
}

void recordMcuEvent(uint8_t event) {
    char line[16];
    std::snprintf(line, sizeof line, "mcu 0x%02X", event);
    recordLine(line);
}

bool stopRecording(std::string* error) {
    return benchState.recording.stop(error);
}

} // namespace testbench
