#include "testbench/script.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <utility>

#include "core/protocol.h"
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
    {"key", ScriptOp::key, 1, 2},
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
    {"expect-lcd", ScriptOp::expectLcd, 1, 7},
    {"expect-event", ScriptOp::expectEvent, 1, 2},
    {"expect-no-event", ScriptOp::expectNoEvent, 2, 2},
    {"link-pause", ScriptOp::linkPause, 1, 1},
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
bool isHexByte(const std::string& word) {
    return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]));
}

// "WHAT between MIN MAX": the latency after the step before, in a window.
bool parseBetween(const std::vector<std::string>& words, const ScriptProbes& probes,
                  ScriptStep* step, std::string* error) {
    const size_t at = words.size() - 3;
    if (words[0] != "expect-packet") {
        *error = "'between' is for expect-packet";
        return false;
    }
    if (!probes.packetMs) {
        *error = "'between' needs the times of the panel's packets";
        return false;
    }
    if (!parseMs(words[at + 1], &step->minMs, error) || !parseMs(words[at + 2], &step->ms, error))
        return false;
    if (step->minMs > step->ms) {
        *error = "the window 'between " + words[at + 1] + " " + words[at + 2] +
                 "' ends before it starts";
        return false;
    }
    step->between = true;
    step->path = joinWords(words, 1, at);
    return probes.checkPacketPattern(step->path, error);
}

bool parsePacketStep(const std::vector<std::string>& words, bool timeRequired,
                     const ScriptProbes& probes, ScriptStep* step, std::string* error) {
    if (!probes.checkPacketPattern) {
        *error = "'" + words[0] + "' needs the panel's packets";
        return false;
    }
    if (words.size() >= 5 && words[words.size() - 3] == "between")
        return parseBetween(words, probes, step, error);
    // Twelve bytes and a two-digit number: a 13th byte as often as a time limit.
    if (words.size() == 14 && isHexByte(words.back()) &&
        (isHexByte(words[1]) || words[1] == "..")) {
        *error = "a packet is 12 hex bytes, not 13; a time limit after the bytes takes three "
                 "digits or more (050 for 50 ms)";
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

// A name from the protocol table ("S", "0x83") or any code as 0xNN.
bool parseEventName(const std::string& word, uint8_t* out, std::string* error) {
    if (const McuEvent* event = mcuEventByName(word)) {
        *out = event->code;
        return true;
    }
    if (word.size() > 1 && parseEvent(word, out)) return true;
    std::string names;
    for (const McuEvent& event : kMcuEvents)
        names += std::string(names.empty() ? "" : ", ") + event.name;
    *error = "no MCU event is named " + platform::quoted(word) + " (" + names + ", or a code 0xNN)";
    return false;
}

bool parseEventStep(const std::vector<std::string>& words, const ScriptProbes& probes,
                    ScriptStep* step, std::string* error) {
    if (!probes.eventCount || !probes.eventAt) {
        *error = "'" + words[0] + "' needs the MCU's events";
        return false;
    }
    step->ms = kDefaultExpectMs;
    return parseEventName(words[1], &step->event, error) &&
           (words.size() == 2 || parseMs(words[2], &step->ms, error));
}

// FILE [MS] [region X Y W H | mask FILE]
bool parseLcdStep(const std::vector<std::string>& words, ScriptStep* step, std::string* error) {
    step->ms = kDefaultExpectMs;
    step->path = words[1];
    size_t next = 2;
    if (words.size() > 2 && words[2] != "region" && words[2] != "mask") {
        if (!parseMs(words[2], &step->ms, error)) return false;
        next = 3;
    }
    const size_t rest = words.size() - next;
    if (rest == 0) return true;
    if (words[next] == "mask" && rest == 2) {
        step->mask = words[next + 1];
        return true;
    }
    if (words[next] != "region" || rest != 5) {
        *error = "'expect-lcd FILE [MS]' goes on with 'region X Y W H' or 'mask FILE'";
        return false;
    }
    constexpr uint32_t width = kLcdWidth, height = kLcdHeight;
    uint32_t box[4] = {};
    bool inside = true;
    for (int i = 0; i < 4; ++i)
        inside &= parseNumber(words[next + 1 + i], i % 2 ? height : width, &box[i]);
    if (!inside || box[2] == 0 || box[3] == 0 || box[0] + box[2] > width ||
        box[1] + box[3] > height) {
        *error = "region " + platform::quoted(joinWords(words, next + 1, words.size())) +
                 " is not inside the 340 x 120 LCD";
        return false;
    }
    step->x = static_cast<int>(box[0]);
    step->y = static_cast<int>(box[1]);
    step->width = static_cast<int>(box[2]);
    step->height = static_cast<int>(box[3]);
    return true;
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

// A key press looks at the view first: the wallpaper view takes the touch as its own.
bool parseKey(const std::vector<std::string>& words, const ScriptProbes& probes, ScriptStep* step,
              std::string* error) {
    if (!probes.fullPanelView || !probes.colourTap) {
        *error = "'key' needs the panel's view";
        return false;
    }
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
    case ScriptOp::tap:
    case ScriptOp::key: {
        const bool byName = step->op == ScriptOp::key;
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
    case ScriptOp::lcdDump:
        if (!probes.lcdPicture) {
            *error = "'" + words[0] + "' needs the panel's LCD";
            return false;
        }
        if (step->op == ScriptOp::expectLcd) return parseLcdStep(words, step, error);
        step->path = words[1];
        return true;
    case ScriptOp::expectEvent:
    case ScriptOp::expectNoEvent:
        return parseEventStep(words, probes, step, error);
    case ScriptOp::linkPause:
        if (!probes.pauseLink) {
            *error = "'link-pause' needs the panel's link";
            return false;
        }
        return parseMs(words[1], &step->ms, error);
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
    return std::to_string(op.minArgs) + (op.maxArgs - op.minArgs > 1 ? " to " : " or ") +
           std::to_string(op.maxArgs);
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

namespace {

struct Reading {
    const ScriptProbes& probes;
    ScriptVariables* variables;
    std::vector<std::string> files; // the scripts being read, outermost first, canonical
    bool located = false;           // the error already says FILE:LINE (an included line's)
};

bool readLines(Reading& reading, const std::string& text, const std::string& file,
               std::vector<ScriptStep>* steps, std::string* error);

bool validName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The line up to its comment, with each ${NAME} replaced by its value.
bool substitute(const std::string& line, const ScriptVariables& variables, std::string* out,
                std::string* error) {
    size_t end = 0;
    while ((end = line.find('#', end)) != std::string::npos &&
           !(end == 0 || std::isspace(static_cast<unsigned char>(line[end - 1]))))
        ++end;
    const std::string text = line.substr(0, end);
    out->clear();
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find("${", at);
        *out += text.substr(at, open - at);
        if (open == std::string::npos) break;
        const size_t close = text.find('}', open);
        if (close == std::string::npos) {
            *error = "'${' without its '}'";
            return false;
        }
        const std::string name = text.substr(open + 2, close - open - 2);
        auto found = variables.values.find(name);
        if (found == variables.values.end()) {
            *error = "${" + name + "} is not set (set NAME VALUE, or --define NAME=VALUE)";
            return false;
        }
        *out += found->second;
        at = close + 1;
    }
    return true;
}

bool setVariable(const std::vector<std::string>& words, ScriptVariables* variables,
                 std::string* error) {
    if (words.size() < 3 || !validName(words[1])) {
        *error = "'set' takes a NAME (letters, digits, _) and a VALUE";
        return false;
    }
    if (!variables->defined.count(words[1]))
        variables->values[words[1]] = joinWords(words, 2, words.size());
    return true;
}

bool includeScript(Reading& reading, const std::vector<std::string>& words, const std::string& file,
                   std::vector<ScriptStep>* steps, std::string* error) {
    if (words.size() != 2) {
        *error = "'include' takes 1 argument(s)";
        return false;
    }
    namespace fs = std::filesystem;
    fs::path path = words[1];
    if (path.is_relative() && file != "-") path = fs::path(file).parent_path() / path;
    std::error_code ec;
    const std::string canonical = fs::weakly_canonical(path, ec).string();
    for (const std::string& open : reading.files)
        if (open == canonical) {
            *error = "including " + path.string() + " again makes a cycle";
            return false;
        }
    if (reading.files.size() >= static_cast<size_t>(kMaxIncludeDepth)) {
        *error = "includes nest deeper than " + std::to_string(kMaxIncludeDepth);
        return false;
    }
    std::string text;
    if (!platform::readInputFile(path.string(), &text, error)) {
        *error = "cannot read the script " + path.string() + ": " + *error;
        return false;
    }
    reading.files.push_back(canonical);
    std::vector<ScriptStep> included;
    const bool ok = readLines(reading, text, path.string(), &included, error);
    reading.files.pop_back();
    for (ScriptStep& step : included) {
        if (step.file.empty()) step.file = path.string();
        steps->push_back(step);
    }
    reading.located = !ok;
    return ok;
}

bool readLine(Reading& reading, const std::string& line, int number, const std::string& file,
              std::vector<ScriptStep>* steps, std::string* error) {
    std::string text;
    if (!substitute(line, *reading.variables, &text, error)) return false;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (!words.empty() && words[0] == "set") return setVariable(words, reading.variables, error);
    if (!words.empty() && words[0] == "include")
        return includeScript(reading, words, file, steps, error);
    ScriptStep step;
    if (!parseScriptLine(text, number, reading.probes, &step, error)) return false;
    if (step.line != 0) steps->push_back(step);
    return true;
}

// "FILE:LINE: reason", or an included line's error with where it was included.
std::string located(Reading& reading, const std::string& file, int number,
                    const std::string& reason) {
    const std::string where = file + ":" + std::to_string(number);
    const bool inner = std::exchange(reading.located, true);
    return inner ? reason + " (included from " + where + ")" : where + ": " + reason;
}

bool readLines(Reading& reading, const std::string& text, const std::string& file,
               std::vector<ScriptStep>* steps, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        std::string reason;
        if (!readLine(reading, line, ++number, file, steps, &reason)) {
            *error = located(reading, file, number, reason);
            return false;
        }
    }
    return true;
}

} // namespace

bool readScriptLine(const std::string& line, int number, const std::string& file,
                    const ScriptProbes& probes, ScriptVariables* variables,
                    std::vector<ScriptStep>* steps, std::string* error) {
    Reading reading{probes, variables, {}};
    std::string reason;
    if (readLine(reading, line, number, file, steps, &reason)) return true;
    *error = located(reading, file, number, reason);
    return false;
}

bool parseScript(const std::string& text, const std::string& file, const ScriptProbes& probes,
                 std::vector<ScriptStep>* steps, std::string* error) {
    ScriptVariables variables;
    Reading reading{probes, &variables, {}};
    steps->clear();
    return readLines(reading, text, file, steps, error);
}

bool loadScript(const std::string& path, const ScriptProbes& probes, std::vector<ScriptStep>* steps,
                std::string* error, ScriptVariables variables) {
    std::string text, reason;
    if (!platform::readInputFile(path, &text, &reason)) {
        *error = "cannot read the script " + path + ": " + reason;
        return false;
    }
    std::error_code ec;
    Reading reading{probes, &variables, {std::filesystem::weakly_canonical(path, ec).string()}};
    steps->clear();
    return readLines(reading, text, path, steps, error);
}

bool defineVariable(const std::string& text, ScriptVariables* variables, std::string* error) {
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    if (equals == std::string::npos || !validName(name)) {
        *error = "--define wants NAME=VALUE (NAME of letters, digits and _), not " +
                 platform::quoted(text);
        return false;
    }
    variables->values[name] = text.substr(equals + 1);
    variables->defined.insert(name);
    return true;
}

} // namespace testbench
