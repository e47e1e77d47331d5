// The simulator plugin's control socket takes request lines from any process of its user.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/control.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A bare mailbox: the words reach it without a radio redrawing at every reset.
    static sim::Simulator* simulator = [] {
        sim::resetSimulators(false);
        return sim::simulatorFor("sim");
    }();
    // The server hands over each line without its newline.
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(std::min(line.find('\n'), line.size()));
    const std::string answer = sim::answerControl(simulator, line);
    // One line back, ok or an error that says why, in plain characters.
    for (unsigned char c : answer)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (answer != "ok" && answer.rfind("error ", 0) != 0) __builtin_trap();
    // Each line on a fresh start: events queued by mcu lines do not pile up.
    sim::servedClock().restart();
    sim::restartSimulator(simulator);
    return 0;
}
