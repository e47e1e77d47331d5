/*
 * Reads a text script of panel actions, checks every line against a table of commands, and then
 * plays the steps on a thread of their own. parseScript splits the text into lines and words,
 * skips blank lines and lines whose first word starts with '#', and turns each remaining line into
 * a ScriptStep through parseLine; loadScript reads a file first. startScript hands a heap copy of
 * the ScriptRun to runScript, which owns it. runScript waits for a window, performs the steps in
 * order, and stops early on a stop request or a quit.
 */
#include "platform/script.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <sstream>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/messages_internal.h"
#include "platform/screenshot.h"

namespace platform {

namespace {

// One day, 86,400,000 ms, which still fits in uint32_t; it caps every wait and hold time.
constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;
constexpr uint32_t kPollMs = 20;
constexpr uint32_t kWindowWaitMs = 10000;

struct OpName {
    const char* word;
    ScriptOp op;
    int minArgs;
    int maxArgs;
};

// The argument counts leave out the command word itself. The lookup loop keeps the last match,
// which is fine because every word is unique.
constexpr OpName kOps[] = {
    {"wait", ScriptOp::wait, 1, 1},
    {"down", ScriptOp::down, 2, 2},
    {"up", ScriptOp::up, 2, 2},
    {"tap", ScriptOp::tap, 2, 3},
    {"wait-shown", ScriptOp::waitShown, 0, 1},
    {"screenshot", ScriptOp::screenshot, 1, 1},
    {"mcu", ScriptOp::mcu, 1, 1},
    {"quit", ScriptOp::quit, 0, 0},
};

// The digits must fill the whole word. "12ms" fails because parsing stops at 'm', "-1" fails for
// an unsigned type, and a value too big for uint32_t fails as out of range.
bool parseNumber(const std::string& word, uint32_t limit, uint32_t* out) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || value > limit) return false;
    *out = value;
    return true;
}

// One character stands for its own code ("S"); longer forms are hexadecimal codes ("0x83").
bool parseEvent(const std::string& word, uint8_t* out) {
    if (word.size() == 1) {
        *out = static_cast<uint8_t>(word[0]);
        return true;
    }
    // Only "0x" followed by one or two hex digits passes, so the value stays within 0..0xFF and
    // the cast below never cuts bits. For example, "0x83" gives 131.
    if (word.size() < 3 || word.size() > 4 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X'))
        return false;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
    if (ec != std::errc() || end != word.data() + word.size()) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

bool parseLine(const std::vector<std::string>& words, bool mcuAvailable, ScriptStep* step,
               std::string* error) {
    const OpName* found = nullptr;
    for (const OpName& op : kOps)
        if (words[0] == op.word) found = &op;
    if (!found) {
        *error = "unknown command " + quoted(words[0]);
        return false;
    }
    // For example, "tap 10 20 300" gives 3, so the hold time is read from words[3].
    int args = static_cast<int>(words.size()) - 1;
    if (args < found->minArgs || args > found->maxArgs) {
        *error = "'" + words[0] + "' takes " +
                 (found->minArgs == found->maxArgs
                      ? std::to_string(found->minArgs)
                      : std::to_string(found->minArgs) + " or " + std::to_string(found->maxArgs)) +
                 " argument(s)";
        return false;
    }
    step->op = found->op;
    uint32_t x = 0, y = 0;
    switch (found->op) {
    case ScriptOp::down:
    case ScriptOp::up:
    case ScriptOp::tap:
        // Points are window pixels of the 800 x 480 panel.
        if (!parseNumber(words[1], 799, &x) || !parseNumber(words[2], 479, &y)) {
            *error =
                "point " + quoted(words[1] + " " + words[2]) + " is not inside 0..799 x 0..479";
            return false;
        }
        step->x = static_cast<int>(x);
        step->y = static_cast<int>(y);
        // A tap written with just two numbers keeps this default hold.
        step->ms = kDefaultTapHoldMs;
        if (args == 3 && !parseNumber(words[3], kMaxWaitMs, &step->ms)) {
            *error = "hold time " + quoted(words[3]) + " is not a number of milliseconds";
            return false;
        }
        return true;
    case ScriptOp::wait:
    case ScriptOp::waitShown:
        // Because 'wait' always needs one argument, this default only takes effect for
        // 'wait-shown' written without a time.
        step->ms = kDefaultWaitShownMs;
        if (args == 1 && !parseNumber(words[1], kMaxWaitMs, &step->ms)) {
            *error = quoted(words[1]) + " is not a number of milliseconds";
            return false;
        }
        return true;
    case ScriptOp::screenshot:
        step->path = words[1];
        return true;
    case ScriptOp::mcu:
        // This is refused while parsing, so the whole script fails before any step runs.
        if (!mcuAvailable) {
            *error = "'mcu' needs the built-in simulator (--device DSKn:=sim)";
            return false;
        }
        if (!parseEvent(words[1], &step->event)) {
            *error = "event " + quoted(words[1]) + " is neither one character nor a code like 0x83";
            return false;
        }
        return true;
    case ScriptOp::quit:
        return true;
    }
    // Reached only for an op that the switch does not handle.
    return false;
}

void reportStep(const ScriptStep& step, const std::string& text) {
    std::string line = "frontpanel: script line " + std::to_string(step.line) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void reportError(const std::string& text) {
    std::string line = "frontpanel: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Polls with sleepMs, so a stop request ends the wait at once.
bool waitFor(bool (*ready)(), uint32_t timeoutMs) {
    // ready() is checked before the deadline, so a condition that already holds returns true even
    // when timeoutMs is 0. Otherwise it checks again every 20 ms.
    uint64_t deadline = nowMs() + timeoutMs;
    while (!ready()) {
        if (stopRequested() || nowMs() >= deadline) return false;
        sleepMs(kPollMs);
    }
    return true;
}

bool windowExists() {
    return inputWindow() != nullptr;
}

bool windowShown() {
    Window* window = inputWindow();
    return window && isWindowShown(window);
}

void writeEndScreenshot(const ScriptRun& run) {
    std::string error;
    if (!run.screenshotAtEnd.empty() && !writeScreenshot(run.screenshotAtEnd, &error))
        reportError(error);
}

int runScript(void* arg) {
    const ScriptRun& run = *static_cast<const ScriptRun*>(arg);
    // Takes over the copy made by startScript, so it is deleted on every return.
    std::unique_ptr<const ScriptRun> owned(&run);
    // Gives 1 when no window appears within 10 s or a stop is asked for first.
    if (!waitFor(windowExists, kWindowWaitMs)) return 1;
    for (const ScriptStep& step : run.steps) {
        // A stop is noticed between steps; the remaining steps and the end screenshot are skipped.
        if (stopRequested()) return 1;
        std::string error;
        switch (step.op) {
        case ScriptOp::wait:
            sleepMs(step.ms);
            break;
        case ScriptOp::down:
            penDown(step.x, step.y);
            break;
        case ScriptOp::up:
            penUp(step.x, step.y);
            break;
        case ScriptOp::tap:
            tapAt(step.x, step.y, step.ms);
            break;
        case ScriptOp::waitShown:
            // A wait that ends because of a stop is not reported as a timeout.
            if (!waitFor(windowShown, step.ms) && !stopRequested())
                reportStep(step,
                           "the panel was not shown within " + std::to_string(step.ms) + " ms");
            break;
        case ScriptOp::screenshot:
            if (!writeScreenshot(step.path, &error)) reportStep(step, error);
            break;
        case ScriptOp::mcu:
            // Without an mcuEvent callback, mcu steps do nothing.
            if (run.mcuEvent) run.mcuEvent(step.event);
            break;
        case ScriptOp::quit:
            // The steps after 'quit' never run, but the end screenshot is still taken.
            writeEndScreenshot(run);
            // Ends the program the way the window's close does.
            if (Window* window = inputWindow()) postMessage(window, msgClose);
            return 0;
        }
    }
    writeEndScreenshot(run);
    return 0;
}

} // namespace

bool parseScript(const std::string& text, bool mcuAvailable, std::vector<ScriptStep>* steps,
                 std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // If an error occurs, steps keeps the lines parsed before it.
    steps->clear();
    while (std::getline(lines, line)) {
        // Blank and '#' lines are counted too, so the numbers in errors match the file.
        ++number;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        // words[0] is never empty, because >> only yields words of one or more characters. A '#'
        // later in a line does not start a comment: "tap 1 2 # x" gives four arguments and an
        // error.
        if (words.empty() || words[0][0] == '#') continue;
        ScriptStep step;
        step.line = number;
        std::string reason;
        if (!parseLine(words, mcuAvailable, &step, &reason)) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        steps->push_back(step);
    }
    return true;
}

bool loadScript(const std::string& path, bool mcuAvailable, std::vector<ScriptStep>* steps,
                std::string* error) {
    std::string text, reason;
    if (!readInputFile(path, &text, &reason)) {
        *error = "cannot read the script " + path + ": " + reason;
        return false;
    }
    if (!parseScript(text, mcuAvailable, steps, &reason)) {
        *error = "script " + path + " " + reason;
        return false;
    }
    return true;
}

Thread* startScript(const ScriptRun& run) {
    // The run goes on the heap because the thread outlives the caller's object. It is freed here
    // only when the thread could not start; otherwise runScript deletes it.
    auto* copy = new ScriptRun(run);
    Thread* thread = startThread("script", runScript, copy);
    if (!thread) delete copy;
    return thread;
}

} // namespace platform
