#include "testbench/script.h"

#include <charconv>
#include <sstream>

#include "platform/files.h"
#include "platform/log.h"

namespace testbench {

namespace {

constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;

struct OpName {
    const char* word;
    ScriptOp op;
    int minArgs;
    int maxArgs; // -1: the rest of the line is one argument (a packet pattern)
};

constexpr OpName kOps[] = {
    {"wait", ScriptOp::wait, 1, 1},
    {"down", ScriptOp::down, 2, 2},
    {"up", ScriptOp::up, 2, 2},
    {"tap", ScriptOp::tap, 2, 3},
    {"key", ScriptOp::tap, 1, 2},
    {"wait-shown", ScriptOp::waitShown, 0, 1},
    {"screenshot", ScriptOp::screenshot, 1, 1},
    {"mcu", ScriptOp::mcu, 1, 1},
    {"lcd-load", ScriptOp::lcdLoad, 1, 1},
    {"lcd-dump", ScriptOp::lcdDump, 1, 1},
    {"quit", ScriptOp::quit, 0, 0},
    {"expect-shown", ScriptOp::expectShown, 0, 1},
    {"expect-hidden", ScriptOp::expectHidden, 0, 1},
    {"expect-view", ScriptOp::expectView, 1, 2},
    {"expect-packet", ScriptOp::expectPacket, 1, -1},
    {"expect-no-packet", ScriptOp::expectNoPacket, 2, -1},
    {"expect-lcd", ScriptOp::expectLcd, 1, 2},
};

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
    if (word.size() < 3 || word.size() > 4 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X'))
        return false;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
    if (ec != std::errc() || end != word.data() + word.size()) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

std::string joinWords(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += (i > from ? " " : "") + words[i];
    return text;
}

bool parseMs(const std::string& word, uint32_t* ms, std::string* error) {
    if (parseNumber(word, kMaxWaitMs, ms)) return true;
    *error = platform::quoted(word) + " is not a number of milliseconds";
    return false;
}

// The pattern is every word after the command; a last word that is a number is the time limit
// when the words before it make a pattern on their own.
bool parsePacketStep(const std::vector<std::string>& words, bool timeRequired,
                     const ScriptProbes& probes, ScriptStep* step, std::string* error) {
    if (!probes.checkPacketPattern) {
        *error = "'" + words[0] + "' needs the panel's packets";
        return false;
    }
    std::string whole = joinWords(words, 1, words.size()), reason;
    if (!timeRequired && probes.checkPacketPattern(whole, &reason)) {
        step->path = whole;
        step->ms = kDefaultExpectMs;
        return true;
    }
    uint32_t ms = 0;
    if (words.size() > 2 && parseNumber(words.back(), kMaxWaitMs, &ms)) {
        std::string shorter = joinWords(words, 1, words.size() - 1);
        if (probes.checkPacketPattern(shorter, &reason)) {
            step->path = shorter;
            step->ms = ms;
            return true;
        }
    } else if (timeRequired) {
        *error = platform::quoted(words[0]) + " ends with the milliseconds to watch";
        return false;
    }
    *error = reason;
    return false;
}

bool parsePoint(const std::vector<std::string>& words, ScriptStep* step, std::string* error) {
    uint32_t x = 0, y = 0;
    // Points are window pixels of the 800 x 480 panel.
    if (!parseNumber(words[1], 799, &x) || !parseNumber(words[2], 479, &y)) {
        *error = "point " + platform::quoted(words[1] + " " + words[2]) +
                 " is not inside 0..799 x 0..479";
        return false;
    }
    step->x = static_cast<int>(x);
    step->y = static_cast<int>(y);
    return true;
}

bool parseKey(const std::vector<std::string>& words, const ScriptProbes& probes, ScriptStep* step,
              std::string* error) {
    if (!probes.keyPoint || !probes.keyPoint(words[1], &step->x, &step->y)) {
        *error = "no key is named " + platform::quoted(words[1]) + " (see --list-keys)";
        return false;
    }
    return true;
}

bool parseArguments(const std::vector<std::string>& words, const ScriptProbes& probes,
                    ScriptStep* step, std::string* error) {
    const size_t args = words.size() - 1;
    switch (step->op) {
    case ScriptOp::down:
    case ScriptOp::up:
        return parsePoint(words, step, error);
    case ScriptOp::tap: {
        const bool byName = words[0] == "key";
        if (!(byName ? parseKey(words, probes, step, error) : parsePoint(words, step, error)))
            return false;
        step->ms = kDefaultTapHoldMs;
        const size_t holdAt = byName ? 2 : 3;
        if (args == holdAt && !parseNumber(words[holdAt], kMaxWaitMs, &step->ms)) {
            *error =
                "hold time " + platform::quoted(words[holdAt]) + " is not a number of milliseconds";
            return false;
        }
        return true;
    }
    case ScriptOp::wait:
    case ScriptOp::waitShown:
        step->ms = kDefaultWaitShownMs;
        return args == 0 || parseMs(words[1], &step->ms, error);
    case ScriptOp::expectShown:
    case ScriptOp::expectHidden:
        step->ms = kDefaultExpectMs;
        return args == 0 || parseMs(words[1], &step->ms, error);
    case ScriptOp::expectView:
        if (words[1] != "full" && words[1] != "wallpaper") {
            *error = "the view is 'full' or 'wallpaper', not " + platform::quoted(words[1]);
            return false;
        }
        if (!probes.fullPanelView) {
            *error = "'expect-view' needs the panel's view";
            return false;
        }
        step->fullView = words[1] == "full";
        step->ms = kDefaultExpectMs;
        return args == 1 || parseMs(words[2], &step->ms, error);
    case ScriptOp::expectPacket:
    case ScriptOp::expectNoPacket:
        return parsePacketStep(words, step->op == ScriptOp::expectNoPacket, probes, step, error);
    case ScriptOp::expectLcd:
        step->ms = kDefaultExpectMs;
        if (args == 2 && !parseMs(words[2], &step->ms, error)) return false;
        [[fallthrough]];
    case ScriptOp::lcdDump:
        step->path = words[1];
        if (probes.lcdPicture) return true;
        *error = "'" + words[0] + "' needs the panel's LCD";
        return false;
    case ScriptOp::screenshot:
        step->path = words[1];
        return true;
    case ScriptOp::lcdLoad:
        step->path = words[1];
        if (probes.lcdLoad) return true;
        *error = "'lcd-load' needs a simulator: the built-in one (--device DSKn:=sim) or the "
                 "plugin's control socket (--sim-control)";
        return false;
    case ScriptOp::mcu:
        if (!probes.mcuEvent) {
            *error = "'mcu' needs a simulator: the built-in one (--device DSKn:=sim) or the "
                     "plugin's control socket (--sim-control)";
            return false;
        }
        if (!parseEvent(words[1], &step->event)) {
            *error = "event " + platform::quoted(words[1]) +
                     " is neither one character nor a code like 0x83";
            return false;
        }
        return true;
    case ScriptOp::quit:
        return true;
    }
    return false;
}

std::string argumentCount(const OpName& op) {
    if (op.maxArgs < 0) return "at least " + std::to_string(op.minArgs);
    if (op.minArgs == op.maxArgs) return std::to_string(op.minArgs);
    return std::to_string(op.minArgs) + " or " + std::to_string(op.maxArgs);
}

} // namespace

bool parseScriptLine(const std::string& line, int number, const ScriptProbes& probes,
                     ScriptStep* step, std::string* error) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word && word[0] != '#';) words.push_back(word);
    *step = ScriptStep{};
    step->op = ScriptOp::quit;
    if (words.empty()) return true;
    step->line = number;
    step->text = joinWords(words, 0, words.size());
    const OpName* found = nullptr;
    for (const OpName& op : kOps)
        if (words[0] == op.word) found = &op;
    if (!found) {
        *error = "unknown command " + platform::quoted(words[0]);
        return false;
    }
    const int args = static_cast<int>(words.size()) - 1;
    if (args < found->minArgs || (found->maxArgs >= 0 && args > found->maxArgs)) {
        *error = "'" + words[0] + "' takes " + argumentCount(*found) + " argument(s)";
        return false;
    }
    step->op = found->op;
    return parseArguments(words, probes, step, error);
}

bool parseScript(const std::string& text, const std::string& file, const ScriptProbes& probes,
                 std::vector<ScriptStep>* steps, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    steps->clear();
    while (std::getline(lines, line)) {
        ScriptStep step;
        std::string reason;
        if (!parseScriptLine(line, ++number, probes, &step, &reason)) {
            *error = file + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
        if (step.line != 0) steps->push_back(step);
    }
    return true;
}

bool loadScript(const std::string& path, const ScriptProbes& probes, std::vector<ScriptStep>* steps,
                std::string* error) {
    std::string text, reason;
    if (!platform::readInputFile(path, &text, &reason)) {
        *error = "cannot read the script " + path + ": " + reason;
        return false;
    }
    return parseScript(text, path, probes, steps, error);
}

} // namespace testbench
