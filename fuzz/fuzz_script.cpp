// Script files and their packet patterns come from whoever writes the test bench's scripts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/layout.h"
#include "panel/touch_map.h"
#include "testbench/packet_log.h"
#include "testbench/script.h"

namespace {

// Finds the key's row in the touch map and gives its centre. An unknown name (a negative row)
// returns false and leaves x and y untouched.
bool keyPoint(const std::string& name, int* x, int* y) {
    const int row = findKeyName(name.c_str());
    if (row < 0) return false;
    keyCentre(kTouchMap[row], x, y);
    return true;
}

// Only a parse failure returns false, with the error the parser wrote. A parsed pattern is always
// matched once against a packet made from 0x30, so the matching code runs on every input; the
// match result itself is ignored.
bool checkPattern(const std::string& text, std::string* error) {
    testbench::PacketPattern pattern;
    if (!testbench::parsePacketPattern(text, &pattern, error)) return false;
    const PanelPacket packet = makePanelPacket(0x30);
    testbench::packetMatches(pattern, packet);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testbench::ScriptProbes probes;
    probes.keyPoint = keyPoint;
    probes.checkPacketPattern = checkPattern;
    // The link-side probes give fixed answers: every mcu event is accepted, the event log is
    // empty, pausing does nothing and the LCD picture is empty. Parsing then depends only on the
    // script text.
    probes.mcuEvent = [](uint8_t, std::string*) { return true; };
    probes.eventCount = [] { return size_t{0}; };
    probes.eventAt = [](size_t, uint8_t*, uint64_t*) { return false; };
    probes.pauseLink = [](uint32_t) {};
    probes.lcdPicture = [] { return testbench::MonoPicture{}; };
    probes.fullPanelView = [] { return true; };
    // Colour taps are judged by the panel's own isColourTap.
    probes.colourTap = [](int x, int y) {
        return isColourTap(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    };
    std::vector<testbench::ScriptStep> steps;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (testbench::parseScript(text, "fuzz.txt", probes, &steps, &error)) {
        // Every point a step taps lies on the panel.
        for (const testbench::ScriptStep& step : steps)
            if (step.x < 0 || step.x > 799 || step.y < 0 || step.y > 479) __builtin_trap();
    }
    return 0;
}
