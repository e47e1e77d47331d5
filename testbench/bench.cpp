/*
 * Connects test scripts to the running bench through the shared benchState, which holds either an
 * in-process simulator pointer or a control socket, the script thread and its last result.
 * scriptProbes hands a script a table of function pointers that read the app state, the packet log
 * and the LCD; the MCU event and LCD load probes are filled in only when a simulator or a socket
 * is known, and each of them tries the in-process simulator before the socket. A script is started
 * with beginScript and finished through stopScript or endScript, which join its thread; closeBench
 * then shuts recording, the packet log and the kept time control.
 */
#include "testbench/bench.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "core/state.h"
#include "link/packet.h"
#include "link/worker.h"
#include "panel/layout.h"
#include "panel/touch_map.h"
#include "platform/log.h"
#include "sim/control.h"
#include "sim/sim.h"
#include "testbench/bench_state.h"
#include "testbench/packet_log.h"
#include "testbench/recording.h"

namespace testbench {

BenchState benchState;

namespace {

// The simulator pointer is loaded atomically on each call, so a simulator set or cleared by
// setSimulator on another thread is seen at once; with none, the event goes over the control
// socket.
bool pushMcuEvent(uint8_t code, std::string* error) {
    if (sim::Simulator* simulator = benchState.mcu.simulator.load()) {
        sim::pushEvent(simulator, code);
        return true;
    }
    return sim::sendMcuEvent(benchState.mcu.control, code, error);
}

bool loadLcd(const MonoPicture& picture, std::string* error) {
    // Only a picture of exactly the LCD's size is accepted; the message gives both sizes, e.g.
    // "the picture is 320 x 120, the LCD 340 x 120".
    if (picture.width != sim::kLcdWidth || picture.height != sim::kLcdHeight) {
        *error = "the picture is " + std::to_string(picture.width) + " x " +
                 std::to_string(picture.height) + ", the LCD " + std::to_string(sim::kLcdWidth) +
                 " x " + std::to_string(sim::kLcdHeight);
        return false;
    }
    if (sim::Simulator* simulator = benchState.mcu.simulator.load()) {
        sim::setLcdImage(simulator, picture.dots.data());
        return true;
    }
    return sim::sendLcdImage(benchState.mcu.control, picture.dots.data(), error);
}

// What scripts check, seen from the top: keys, packets, the view and the LCD.
bool keyNamed(const std::string& name, int* x, int* y) {
    return keyPoint(name.c_str(), x, y);
}

// The pattern is parsed only to report whether it is valid, and then discarded.
bool checkPacketPattern(const std::string& text, std::string* error) {
    PacketPattern pattern;
    return parsePacketPattern(text, &pattern, error);
}

// The pattern is parsed again on every call, and a parse error becomes a plain false. The packet
// is formatted with time 0 so that its time and direction prefix has the same length as the sample
// string, and is cut off by length alone.
bool packetMatchesAt(size_t index, const std::string& text, std::string* seen) {
    PacketPattern pattern;
    PanelPacket packet;
    std::string ignored;
    if (!parsePacketPattern(text, &pattern, &ignored) || !packetAt(index, &packet)) return false;
    *seen = formatPacketLine(0, packet).substr(sizeof("       0 ms  out  ") - 1);
    return packetMatches(pattern, packet);
}

// packetAt's result is not checked: ms stays 0 unless packetAt sets it.
uint64_t packetMs(size_t index) {
    PanelPacket packet;
    uint64_t ms = 0;
    packetAt(index, &packet, &ms);
    return ms;
}

bool mcuConnected() {
    return appState.shared.linkState.load() == LinkState::connected;
}

bool fullPanelView() {
    return appState.view.fullPanelView.load();
}

// Negative coordinates become very large unsigned values after these casts.
bool colourTap(int x, int y) {
    return isColourTap(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// The pixels are copied from one snapshot, so the picture is never torn by a draw that happens
// while it is copied.
MonoPicture lcdPicture() {
    MonoPicture picture;
    picture.width = kLcdWidth;
    picture.height = kLcdHeight;
    const LcdImage::Pixels pixels = appState.shared.panelImage.snapshot();
    picture.dots.assign(pixels.begin(), pixels.end());
    return picture;
}

} // namespace

void setSimulator(sim::Simulator* simulator) {
    benchState.mcu.simulator.store(simulator);
}

sim::Simulator* simulator() {
    return benchState.mcu.simulator.load();
}

// One socket path serves both event control and telling the simulator the time.
void setSimControl(const std::string& socket) {
    benchState.mcu.control = socket;
    benchState.mcu.time.socketPath = socket;
}

// On failure, reason is rewritten with a prefix that names what failed, keeping the simulator's
// own reason after it.
bool tellSimTime(std::string* reason) {
    if (sim::tellTime(benchState.mcu.time, platform::nowMs(), reason)) return true;
    *reason = "the simulator was not told the time: " + *reason;
    return false;
}

ScriptProbes scriptProbes() {
    ScriptProbes probes;
    probes.keyPoint = keyNamed;
    probes.checkPacketPattern = checkPacketPattern;
    probes.packetCount = packetCount;
    probes.packetMatches = packetMatchesAt;
    probes.packetMs = packetMs;
    probes.eventCount = eventCount;
    probes.eventAt = eventAt;
    probes.eventsHandled = eventsHandled;
    probes.mcuConnected = mcuConnected;
    probes.keyPacketsDropped = keyPacketsDropped;
    probes.pauseLink = pauseLink;
    probes.fullPanelView = fullPanelView;
    probes.colourTap = colourTap;
    probes.lcdPicture = lcdPicture;
    // Without a simulator or a socket these two stay unset, so scripts have no MCU event or LCD
    // load probe.
    if (benchState.mcu.simulator.load() || !benchState.mcu.control.empty()) {
        probes.mcuEvent = pushMcuEvent;
        probes.lcdLoad = loadLcd;
    }
    return probes;
}

void beginScript(const ScriptRun& run) {
    benchState.script = startScript(run);
}

// The thread pointer is cleared before joining, so a second call returns at once and keeps the
// stored result.
void stopScript() {
    platform::Thread* script = std::exchange(benchState.script, nullptr);
    if (!script) return;
    platform::requestStop(script);
    benchState.scriptResult = platform::joinThread(script);
}

// Returns true only when a result was stored since the last endScript; *result is that result, or
// 0 when there is none. The result is cleared, so it is reported only once.
bool endScript(int* result) {
    stopScript();
    *result = benchState.scriptResult.value_or(0);
    return std::exchange(benchState.scriptResult, std::nullopt).has_value();
}

// Both closers run even when the first fails; each error is logged, and a single failure makes the
// whole close return false.
bool closeBench() {
    bool ok = true;
    for (bool (*close)(std::string*) : {stopRecording, closePacketLog}) {
        std::string error;
        if (close(&error)) continue;
        platform::logLine("%s", error.c_str());
        ok = false;
    }
    setSimulator(nullptr);
    sim::closeKeptControl(benchState.mcu.time);
    return ok;
}

void listKeys(const char* (*keyboardKey)(const char* panelKey)) {
    std::printf("%-10s %-8s %-9s %s\n", "NAME", "LABEL", "KEYBOARD", "TAPPED AT (full view)");
    for (const TouchRegion& key : kTouchMap) {
        if (!key.name) continue;
        int x = 0, y = 0;
        keyCentre(key, &x, &y);
        const char* keyboard = keyboardKey ? keyboardKey(key.name) : nullptr;
        // A key whose label is empty, or that has no keyboard key, shows "-" in that column.
        std::printf("%-10s %-8s %-9s %d %d\n", key.name, *key.label ? key.label : "-",
                    keyboard ? keyboard : "-", x, y);
    }
}

// Accepts only "YYYY-MM-DD HH:MM": sscanf must fill exactly five fields, so any character after
// the minutes fills the sixth and rejects the text. Dates before 1970 are refused.
bool parseClock(const std::string& text, platform::LocalTime* out) {
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute,
                    &end) != 5 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || year < 1970)
        return false;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    // timegm at noon UTC gives the weekday, and its normalising round trip shows whether the day
    // exists: 30 February comes back as a day in March, with a different tm_mday.
    parts.tm_hour = 12;
    const time_t noon = timegm(&parts);
    std::tm check{};
    gmtime_r(&noon, &check);
    if (check.tm_mday != day) return false; // 31 June and the like
    *out = platform::LocalTime{static_cast<uint16_t>(year),
                               static_cast<uint16_t>(month),
                               static_cast<uint16_t>(check.tm_wday),
                               static_cast<uint16_t>(day),
                               static_cast<uint16_t>(hour),
                               static_cast<uint16_t>(minute),
                               0,
                               0};
    return true;
}

} // namespace testbench
