// Input scripts for the headless mode and for demos: one command a line, run on a thread of its
// own against the display's test input API.
//   wait MS | down X Y | up X Y | tap X Y [MS] | wait-shown [MS] | screenshot FILE | mcu EVENT |
//   quit
// Blank lines and lines starting with # are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

enum class ScriptOp { wait, down, up, tap, waitShown, screenshot, mcu, quit };

struct ScriptStep {
    ScriptOp op = ScriptOp::wait;
    int line = 0;
    int x = 0;
    int y = 0;
    uint32_t ms = 0;
    uint8_t event = 0;
    std::string path;
};

constexpr uint32_t kDefaultTapHoldMs = 100;
constexpr uint32_t kDefaultWaitShownMs = 10000;

// Reads every line before anything runs; the error names the line ("line 3: ...").
// `mcu` lines are refused unless mcuAvailable (the built-in simulator runs).
bool parseScript(const std::string& text, bool mcuAvailable, std::vector<ScriptStep>* steps,
                 std::string* error);
bool loadScript(const std::string& path, bool mcuAvailable, std::vector<ScriptStep>* steps,
                std::string* error);

struct ScriptRun {
    std::vector<ScriptStep> steps;
    void (*mcuEvent)(uint8_t code) = nullptr;
    std::string screenshotAtEnd; // written when the script ends, before a quit takes effect
};

// Starts the script on its own thread once the panel window exists. requestStop ends it early.
Thread* startScript(const ScriptRun& run);

} // namespace platform
