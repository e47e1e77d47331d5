/*
 * Turns a test script's text into ScriptSteps. Each line has its comment cut off and every ${NAME}
 * replaced, and is then split into words. 'set' and 'include' are handled while reading; any other
 * first word is looked up in the kWords table, whose row gives the argument counts, what the word
 * needs of the front end's probes, the default time and the argument parser. Includes are read
 * recursively through one Reading, which carries the stack of open files for the cycle and depth
 * checks and the line and step totals across all files. loadScript then checks, before anything
 * runs, that the pictures the script reads can be decoded.
 */
#include "testbench/script.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "core/protocol.h"
#include "panel/layout.h"
#include "platform/files.h"
#include "platform/log.h"
#include "testbench/mono_image.h"

namespace testbench {

namespace {

// The longest wait or time limit a line may give: 24 hours, which is 86,400,000 ms.
constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;

using Words = std::vector<std::string>;

// The whole word must be a decimal number no larger than limit. "12ms" fails because from_chars
// stops before "ms", and a value too big for uint32_t fails with an error code.
bool parseNumber(const std::string& word, uint32_t limit, uint32_t* out) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || value > limit) return false;
    *out = value;
    return true;
}

// One character stands for its own code ("S"); longer forms are hexadecimal codes ("0x83").
bool parseEvent(const std::string& word, uint8_t* out) {
    // Any single character counts, digits included: "7" means the character code of '7', not the
    // number 7.
    if (word.size() == 1) {
        *out = static_cast<uint8_t>(word[0]);
        return true;
    }
    // Only "0x" or "0X" followed by one or two more characters gets past this, so the value never
    // exceeds 0xFF.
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
    // Joins words from..to-1 with single spaces; from == to gives "".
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
    // True for exactly two hex digits in either case, such as "0a" or "FF".
    return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]));
}

// "WHAT between MIN MAX": the latency after the step before, in a window.
bool parseBetween(const Words& words, const ScriptProbes& probes, ScriptStep* step,
                  std::string* error) {
    // The caller guarantees at least five words with "between" third from the end. For
    // "expect-packet key VOL+ between 10 200", at is 3, the pattern is "key VOL+", minMs is 10 and
    // ms is 200.
    const size_t at = words.size() - 3;
    // expect-no-packet also reaches this point through parsePacketStep and is refused here.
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
    // A window may be a single point, so "between 50 50" is accepted.
    if (step->minMs > step->ms) {
        *error = "the window 'between " + words[at + 1] + " " + words[at + 2] +
                 "' ends before it starts";
        return false;
    }
    step->between = true;
    step->path = joinWords(words, 1, at);
    return probes.checkPacketPattern(step->path, error);
}

bool parsePacketStep(const Words& words, bool timeRequired, const ScriptProbes& probes,
                     ScriptStep* step, std::string* error) {
    // A 'between' window is recognised before any other reading of the words.
    if (words.size() >= 5 && words[words.size() - 3] == "between")
        return parseBetween(words, probes, step, error);
    // Twelve bytes and a two-digit number: a 13th byte as often as a time limit.
    if (words.size() == 14 && isHexByte(words.back()) &&
        (isHexByte(words[1]) || words[1] == "..")) {
        *error = "a packet is 12 hex bytes, not 13; a time limit after the bytes takes three "
                 "digits or more (050 for 50 ms)";
        return false;
    }
    // For expect-packet the whole rest of the line is tried as a pattern first, so a pattern whose
    // last word is a number still parses. expect-no-packet skips this because its time is
    // required.
    std::string whole = joinWords(words, 1, words.size()), reason;
    if (!timeRequired && probes.checkPacketPattern(whole, &reason)) {
        step->path = whole;
        return true;
    }
    uint32_t ms = 0;
    // Otherwise a last word within kMaxWaitMs is taken as the time: "expect-no-packet release 500"
    // gives the pattern "release" and 500 ms.
    if (words.size() > 2 && parseNumber(words.back(), kMaxWaitMs, &ms)) {
        std::string shorter = joinWords(words, 1, words.size() - 1);
        if (probes.checkPacketPattern(shorter, &reason)) {
            step->path = shorter;
            step->ms = ms;
            return true;
        }
    } else if (words.size() > 2 && std::isdigit(static_cast<unsigned char>(words.back()[0])) &&
               probes.checkPacketPattern(joinWords(words, 1, words.size() - 1), &reason)) {
        // A whole pattern before it: the last word is a time limit written wrong ("1s").
        return parseMs(words.back(), &ms, error);
    } else if (timeRequired) {
        *error = platform::quoted(words[0]) + " ends with the milliseconds to watch";
        return false;
    }
    *error = reason;
    return false;
}

// A name from the protocol table ("S", "0x83") or any code as 0xNN.
bool parseEventName(const std::string& word, uint8_t* out, std::string* error) {
    // Table names are tried first, so one-character names match here. Any other single character
    // is refused, because parseEvent is called below only for longer words.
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

// EVENT [MS]
bool parseEventStep(const Words& words, const ScriptProbes&, ScriptStep* step, std::string* error) {
    // expect-no-event has minArgs 2, so its MS word is always present.
    return parseEventName(words[1], &step->event, error) &&
           (words.size() == 2 || parseMs(words[2], &step->ms, error));
}

// "max-diff N" or "max-diff N%": how many dots may differ, or what share of those compared.
bool parseMaxDiff(const Words& words, size_t at, ScriptStep* step, std::string* error) {
    std::string count = words[at + 1];
    // A word that is just "%" has size 1, so it is read as a count and fails.
    step->maxDiffPercent = count.size() > 1 && count.back() == '%';
    if (step->maxDiffPercent) count.pop_back();
    // Counts may go up to 2^30 and percentages up to 100: "5%" sets maxDiffPercent and a maxDiff
    // of 5.
    if (parseNumber(count, step->maxDiffPercent ? 100 : 1u << 30, &step->maxDiff)) return true;
    *error = "max-diff " + platform::quoted(words[at + 1]) +
             " is neither a count nor a percentage (0% to 100%)";
    return false;
}

// region X Y W H inside a picture of width x height.
bool parseRegion(const Words& words, size_t at, uint32_t width, uint32_t height, ScriptStep* step,
                 std::string* error) {
    uint32_t box[4] = {};
    bool inside = true;
    for (size_t i = 0; i < 4; ++i)
        inside &= parseNumber(words[at + 1 + i], i % 2 ? height : width, &box[i]);
    // Each part is at most its side, so the sums cannot overflow. In a picture 128 wide, x 100
    // with width 40 ends at 140 and is refused, while x 88 with width 40 just fits.
    if (!inside || box[2] == 0 || box[3] == 0 || box[0] + box[2] > width ||
        box[1] + box[3] > height) {
        *error = "region " + platform::quoted(joinWords(words, at + 1, at + 5)) +
                 " is not inside the " + std::to_string(width) + " x " + std::to_string(height) +
                 (width == kLcdWidth ? " LCD" : " panel");
        return false;
    }
    step->x = static_cast<int>(box[0]);
    step->y = static_cast<int>(box[1]);
    step->width = static_cast<int>(box[2]);
    step->height = static_cast<int>(box[3]);
    return true;
}

// FILE [MS] [region X Y W H | mask FILE] [max-diff N | N%], in a picture of width x height.
bool parsePictureStep(const Words& words, uint32_t width, uint32_t height, ScriptStep* step,
                      std::string* error) {
    step->path = words[1];
    size_t next = 2;
    auto isKeyword = [](const std::string& w) {
        return w == "region" || w == "mask" || w == "max-diff";
    };
    // A second word that is not a keyword can only be the time limit.
    if (words.size() > 2 && !isKeyword(words[2])) {
        if (!parseMs(words[2], &step->ms, error)) return false;
        next = 3;
    }
    bool area = false, limit = false;
    // At most one of region or mask is allowed, and neither after max-diff; rest ensures a
    // keyword's arguments are all present before its parser indexes them. For example, "max-diff 3
    // region 0 0 8 8" is refused.
    while (next < words.size()) {
        const std::string& word = words[next];
        const size_t rest = words.size() - next;
        if (word == "max-diff" && !limit && rest >= 2) {
            if (!parseMaxDiff(words, next, step, error)) return false;
            limit = true;
            next += 2;
        } else if (word == "mask" && !area && !limit && rest >= 2) {
            // The mask path is only stored here; checkScriptPictures reads it later.
            step->mask = words[next + 1];
            area = true;
            next += 2;
        } else if (word == "region" && !area && !limit && rest >= 5) {
            if (!parseRegion(words, next, width, height, step, error)) return false;
            area = true;
            next += 5;
        } else {
            *error = "'" + words[0] +
                     " FILE [MS]' goes on with 'region X Y W H' or 'mask FILE', then "
                     "'max-diff N' or 'max-diff N%'";
            return false;
        }
    }
    return true;
}

bool parseLcdStep(const Words& words, const ScriptProbes&, ScriptStep* step, std::string* error) {
    return parsePictureStep(words, kLcdWidth, kLcdHeight, step, error);
}

bool parseScreenStep(const Words& words, const ScriptProbes&, ScriptStep* step,
                     std::string* error) {
    return parsePictureStep(words, kScreenWidth, kScreenHeight, step, error);
}

bool parsePoint(const Words& words, const ScriptProbes&, ScriptStep* step, std::string* error) {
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

// A tap's or key's hold time, where the line gives one after the point or name.
bool parseHold(const Words& words, size_t at, ScriptStep* step, std::string* error) {
    // With no word at index at, step->ms keeps the row's default hold time, which parseArguments
    // set.
    if (words.size() <= at || parseNumber(words[at], kMaxWaitMs, &step->ms)) return true;
    *error = "hold time " + platform::quoted(words[at]) + " is not a number of milliseconds";
    return false;
}

// X Y [MS]
bool parseTap(const Words& words, const ScriptProbes& probes, ScriptStep* step,
              std::string* error) {
    return parsePoint(words, probes, step, error) && parseHold(words, 3, step, error);
}

// NAME [MS]: the point where the full view pictures the key.
bool parseKey(const Words& words, const ScriptProbes& probes, ScriptStep* step,
              std::string* error) {
    // keyPoint is optional among the probes; without it, every key name is refused as unknown.
    if (!probes.keyPoint || !probes.keyPoint(words[1], &step->x, &step->y)) {
        *error = "no key is named " + platform::quoted(words[1]) + " (see --list-keys)";
        return false;
    }
    return parseHold(words, 2, step, error);
}

// [MS], or MS where the word takes it.
bool parseMsArgument(const Words& words, const ScriptProbes&, ScriptStep* step,
                     std::string* error) {
    // With no argument, step->ms keeps the row's default, such as kDefaultWaitShownMs for
    // wait-shown. wait and link-pause have minArgs 1, so they always give one.
    return words.size() == 1 || parseMs(words[1], &step->ms, error);
}

// full|wallpaper [MS]
bool parseView(const Words& words, const ScriptProbes&, ScriptStep* step, std::string* error) {
    if (words[1] != "full" && words[1] != "wallpaper") {
        *error = "the view is 'full' or 'wallpaper', not " + platform::quoted(words[1]);
        return false;
    }
    step->fullView = words[1] == "full";
    return words.size() == 2 || parseMs(words[2], &step->ms, error);
}

bool parseExpectPacket(const Words& words, const ScriptProbes& probes, ScriptStep* step,
                       std::string* error) {
    return parsePacketStep(words, false, probes, step, error);
}

bool parseExpectNoPacket(const Words& words, const ScriptProbes& probes, ScriptStep* step,
                         std::string* error) {
    return parsePacketStep(words, true, probes, step, error);
}

bool parseFile(const Words& words, const ScriptProbes&, ScriptStep* step, std::string*) {
    // The path is stored as written; whether it exists is not checked here.
    step->path = words[1];
    return true;
}

bool parseMcuEvent(const Words& words, const ScriptProbes&, ScriptStep* step, std::string* error) {
    // Table names are not looked up here: a one-character word is its own code, and longer words
    // must be 0xNN.
    if (parseEvent(words[1], &step->event)) return true;
    *error =
        "event " + platform::quoted(words[1]) + " is neither one character nor a code like 0x83";
    return false;
}

bool parseNothing(const Words&, const ScriptProbes&, ScriptStep*, std::string*) {
    return true;
}

// What a word needs of the front end: a probe that is set. Without it the word is refused when
// read, as "'WORD' needs " and what.
struct Need {
    // Returns true when every probe the word uses is set.
    bool (*met)(const ScriptProbes& probes);
    const char* what;
};

constexpr const char* kSimulator = "a simulator: the built-in one (--device DSKn:=sim) or the "
                                   "plugin's control socket (--sim-control)";

// Each lambda captures nothing, so it converts to the plain function pointer that met holds and
// the Need can be constexpr.
constexpr Need kPanelView{[](const ScriptProbes& p) { return p.fullPanelView != nullptr; },
                          "the panel's view"};
// A key press looks at the view first: the wallpaper view takes the touch as its own.
constexpr Need kPanelTouch{[](const ScriptProbes& p) { return p.fullPanelView && p.colourTap; },
                           "the panel's view"};
constexpr Need kPanelPackets{[](const ScriptProbes& p) { return p.checkPacketPattern != nullptr; },
                             "the panel's packets"};
constexpr Need kPanelLcd{[](const ScriptProbes& p) { return p.lcdPicture != nullptr; },
                         "the panel's LCD"};
constexpr Need kPanelLink{[](const ScriptProbes& p) { return p.pauseLink != nullptr; },
                          "the panel's link"};
constexpr Need kMcuEvents{[](const ScriptProbes& p) { return p.eventCount && p.eventAt; },
                          "the MCU's events"};
constexpr Need kSimulatorEvent{[](const ScriptProbes& p) { return p.mcuEvent != nullptr; },
                               kSimulator};
constexpr Need kSimulatorLcd{[](const ScriptProbes& p) { return p.lcdLoad != nullptr; },
                             kSimulator};

using ArgumentParser = bool (*)(const Words& words, const ScriptProbes& probes, ScriptStep* step,
                                std::string* error);

// One row of the command table, read by parseScriptLine and parseArguments.
struct ScriptWord {
    const char* word;
    ScriptOp op;
    int minArgs;
    int maxArgs;       // -1: the rest of the line is one argument (a packet pattern)
    const Need* needs; // null: nothing of the front end
    uint32_t ms;       // the step's time where the line gives none
    ArgumentParser parse;
};

// Argument counts leave out the command word and are checked before parse runs, so each parser may
// index words up to minArgs without checking. expect-lcd's maximum of 9 fits FILE MS region X Y W
// H max-diff N.
constexpr ScriptWord kWords[] = {
    {"wait", ScriptOp::wait, 1, 1, nullptr, 0, parseMsArgument},
    {"down", ScriptOp::down, 2, 2, nullptr, 0, parsePoint},
    {"up", ScriptOp::up, 2, 2, nullptr, 0, parsePoint},
    {"tap", ScriptOp::tap, 2, 3, nullptr, kDefaultTapHoldMs, parseTap},
    {"key", ScriptOp::key, 1, 2, &kPanelTouch, kDefaultTapHoldMs, parseKey},
    {"wait-shown", ScriptOp::waitShown, 0, 1, nullptr, kDefaultWaitShownMs, parseMsArgument},
    {"screenshot", ScriptOp::screenshot, 1, 1, nullptr, 0, parseFile},
    {"mcu", ScriptOp::mcu, 1, 1, &kSimulatorEvent, 0, parseMcuEvent},
    {"lcd-load", ScriptOp::lcdLoad, 1, 1, &kSimulatorLcd, 0, parseFile},
    {"lcd-dump", ScriptOp::lcdDump, 1, 1, &kPanelLcd, 0, parseFile},
    {"quit", ScriptOp::quit, 0, 0, nullptr, 0, parseNothing},
    {"expect-shown", ScriptOp::expectShown, 0, 1, nullptr, kDefaultExpectMs, parseMsArgument},
    {"expect-hidden", ScriptOp::expectHidden, 0, 1, nullptr, kDefaultExpectMs, parseMsArgument},
    {"expect-view", ScriptOp::expectView, 1, 2, &kPanelView, kDefaultExpectMs, parseView},
    {"expect-packet", ScriptOp::expectPacket, 1, -1, &kPanelPackets, kDefaultExpectMs,
     parseExpectPacket},
    {"expect-no-packet", ScriptOp::expectNoPacket, 2, -1, &kPanelPackets, 0, parseExpectNoPacket},
    {"expect-lcd", ScriptOp::expectLcd, 1, 9, &kPanelLcd, kDefaultExpectMs, parseLcdStep},
    {"expect-screen", ScriptOp::expectScreen, 1, 9, nullptr, kDefaultExpectMs, parseScreenStep},
    {"expect-event", ScriptOp::expectEvent, 1, 2, &kMcuEvents, kDefaultExpectMs, parseEventStep},
    {"expect-no-event", ScriptOp::expectNoEvent, 2, 2, &kMcuEvents, 0, parseEventStep},
    {"link-pause", ScriptOp::linkPause, 1, 1, &kPanelLink, 0, parseMsArgument},
};

// " (did you mean 'expect-shown'?)" for a word two edits or fewer from a script word, else "".
std::string closeWord(const std::string& typed) {
    const ScriptWord* best = nullptr;
    // Starting at 3 means only distances of 0, 1 or 2 pick a word. On a tie the earlier row is
    // kept, because the comparison is strict.
    size_t bestDistance = 3;
    for (const ScriptWord& word : kWords) {
        const size_t distance = platform::editDistance(typed, word.word);
        if (distance < bestDistance) best = &word, bestDistance = distance;
    }
    return best ? std::string(" (did you mean '") + best->word + "'?)" : "";
}

// The word's needs first, then its arguments, as its row says.
bool parseArguments(const ScriptWord& word, const Words& words, const ScriptProbes& probes,
                    ScriptStep* step, std::string* error) {
    // A missing probe is reported before any argument is examined, even when the arguments are
    // wrong as well.
    if (word.needs && !word.needs->met(probes)) {
        *error = "'" + std::string(word.word) + "' needs " + word.needs->what;
        return false;
    }
    // The default is set before parsing, so an optional MS word overrides it and lines without one
    // keep it.
    step->ms = word.ms;
    return word.parse(words, probes, step, error);
}

std::string argumentCount(const ScriptWord& op) {
    // For example: expect-packet (1, -1) gives "at least 1", wait (1, 1) gives "1", tap (2, 3)
    // gives "2 or 3" and expect-lcd (1, 9) gives "1 to 9".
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
    // Words stop at the first one that starts with '#', so a comment may follow a command after
    // white space.
    for (std::string word; in >> word && word[0] != '#';) words.push_back(word);
    *step = ScriptStep{};
    step->op = ScriptOp::quit;
    if (words.empty()) return true;
    step->line = number;
    step->text = joinWords(words, 0, words.size());
    const ScriptWord* found = nullptr;
    // 'set' and 'include' are not rows in the table; readLine handles them before this function is
    // reached.
    for (const ScriptWord& word : kWords)
        if (words[0] == word.word) found = &word;
    if (!found) {
        *error = "unknown command " + platform::quoted(words[0]) + closeWord(words[0]);
        return false;
    }
    const int args = static_cast<int>(words.size()) - 1;
    // args counts the words after the command; a maxArgs of -1 leaves only the minimum to check.
    if (args < found->minArgs || (found->maxArgs >= 0 && args > found->maxArgs)) {
        *error = "'" + words[0] + "' takes " + argumentCount(*found) + " argument(s)";
        return false;
    }
    step->op = found->op;
    return parseArguments(*found, words, probes, step, error);
}

namespace {

struct Reading {
    const ScriptProbes& probes;
    ScriptVariables* variables;
    std::vector<std::string> files; // the scripts being read, outermost first, canonical
    bool located = false;           // the error already says FILE:LINE (an included line's)
    size_t lines = 0, steps = 0;    // read and made, includes counted each time they are read
};

// Declared ahead because readLines and includeScript call each other for nested includes.
bool readLines(Reading& reading, const std::string& text, const std::string& file,
               std::vector<ScriptStep>* steps, std::string* error);

bool validName(const std::string& name) {
    // A name is non-empty, does not start with a digit, and contains only letters, digits and '_'.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The line up to its comment, with each ${NAME} replaced by its value; no longer than a line of a
// script file may be, so values that double themselves stop at once.
bool substitute(const std::string& line, const ScriptVariables& variables, std::string* out,
                std::string* error) {
    size_t end = 0;
    // A '#' starts a comment only at the start of the line or after white space: "a#b" stays
    // whole, while "tap 1 2 #x" ends before "#x".
    while ((end = line.find('#', end)) != std::string::npos &&
           !(end == 0 || std::isspace(static_cast<unsigned char>(line[end - 1]))))
        ++end;
    const std::string text = line.substr(0, end);
    out->clear();
    // Values are appended to out, but scanning continues in text after the '}', so a value that
    // itself contains ${...} is not replaced again.
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find("${", at);
        *out += text.substr(at, open - at);
        if (open == std::string::npos) break;
        // The first '}' after "${" closes the name, so names cannot nest.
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
        // The length is tested only after a replacement; a line with no ${...} is not measured
        // here.
        if (out->size() > platform::kMaxInputLineBytes) {
            *error = "the line is longer than " + std::to_string(platform::kMaxInputLineBytes) +
                     " bytes with ${" + name + "} replaced";
            return false;
        }
    }
    return true;
}

bool setVariable(const std::vector<std::string>& words, ScriptVariables* variables,
                 std::string* error) {
    if (words.size() < 3 || !validName(words[1])) {
        *error = "'set' takes a NAME (letters, digits, _) and a VALUE";
        return false;
    }
    // A name given by --define is in defined and keeps that value: a later 'set' of it is accepted
    // but changes nothing. The value is the remaining words rejoined, so runs of white space
    // inside it become single spaces.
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
    // A relative include is looked for next to the including script, unless that script's name is
    // "-", in which case the path stays relative to the working directory.
    if (path.is_relative() && file != "-") path = fs::path(file).parent_path() / path;
    std::error_code ec;
    // Canonical forms make "a.script" and "dir/../a.script" compare equal in the cycle check.
    const std::string canonical = fs::weakly_canonical(path, ec).string();
    for (const std::string& open : reading.files)
        if (open == canonical) {
            *error = "including " + path.string() + " again makes a cycle";
            return false;
        }
    // reading.files holds the current chain of open scripts, which includes the outermost one when
    // loadScript seeded it.
    if (reading.files.size() >= static_cast<size_t>(kMaxIncludeDepth)) {
        *error = "includes nest deeper than " + std::to_string(kMaxIncludeDepth);
        return false;
    }
    std::string text;
    if (!platform::readInputFile(path.string(), &text, error)) {
        *error = "cannot read the script " + path.string() + ": " + *error;
        return false;
    }
    // The file is on the stack only while its own lines are read, so it may be included twice in a
    // row, but never inside itself.
    reading.files.push_back(canonical);
    std::vector<ScriptStep> included;
    const bool ok = readLines(reading, text, path.string(), &included, error);
    reading.files.pop_back();
    // Steps made in deeper includes already carry their own file, so only this file's steps are
    // labelled here. Steps read before a failure are still appended.
    for (ScriptStep& step : included) {
        if (step.file.empty()) step.file = path.string();
        steps->push_back(step);
    }
    // On failure the inner error already names its FILE:LINE, so the caller's located() appends
    // "(included from ...)" instead of adding a second prefix.
    reading.located = !ok;
    return ok;
}

bool readLine(Reading& reading, const std::string& line, int number, const std::string& file,
              std::vector<ScriptStep>* steps, std::string* error) {
    std::string text;
    // Substitution comes first, so 'set', 'include' and their arguments may use ${NAME} too.
    if (!substitute(line, *reading.variables, &text, error)) return false;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (!words.empty() && words[0] == "set") return setVariable(words, reading.variables, error);
    if (!words.empty() && words[0] == "include")
        return includeScript(reading, words, file, steps, error);
    ScriptStep step;
    if (!parseScriptLine(text, number, reading.probes, &step, error)) return false;
    if (step.line == 0) return true;
    // Steps are counted across all files, and an include counts again each time it is read.
    if (++reading.steps > kMaxScriptSteps) {
        *error = "the script makes more than " + std::to_string(kMaxScriptSteps) +
                 " steps with its includes";
        return false;
    }
    steps->push_back(step);
    return true;
}

// "FILE:LINE: reason", or an included line's error with where it was included.
std::string located(Reading& reading, const std::string& file, int number,
                    const std::string& reason) {
    const std::string where = file + ":" + std::to_string(number);
    // std::exchange leaves located set, so each outer level adds its own "(included from ...)": an
    // error at b:3 included from a:5 reads "b:3: reason (included from a:5)".
    const bool inner = std::exchange(reading.located, true);
    return inner ? reason + " (included from " + where + ")" : where + ": " + reason;
}

bool readLines(Reading& reading, const std::string& text, const std::string& file,
               std::vector<ScriptStep>* steps, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // number restarts at 1 in each file, while reading.lines keeps counting across includes; the
    // first line over the limit is reported at its own place.
    while (std::getline(lines, line)) {
        std::string reason;
        ++number;
        if (++reading.lines > kMaxScriptLines)
            reason = "the script reads more than " + std::to_string(kMaxScriptLines) +
                     " lines with its includes";
        if (!reason.empty() || !readLine(reading, line, number, file, steps, &reason)) {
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
    // files starts empty, so the file this line came from is not part of the cycle check. The
    // variables belong to the caller and persist between calls.
    Reading reading{probes, variables, {}};
    std::string reason;
    if (readLine(reading, line, number, file, steps, &reason)) return true;
    *error = located(reading, file, number, reason);
    return false;
}

bool parseScript(const std::string& text, const std::string& file, const ScriptProbes& probes,
                 std::vector<ScriptStep>* steps, std::string* error) {
    ScriptVariables variables;
    // Uses a fresh variable set and an empty file stack; the text itself has no canonical name, so
    // only the files it includes are checked for cycles.
    Reading reading{probes, &variables, {}};
    steps->clear();
    return readLines(reading, text, file, steps, error);
}

namespace {

// The pictures a script reads are there before it starts, but for those an earlier line writes:
// a missing or broken one is told now, not when its line comes at the end of a long run. A golden
// that is not there yet is the run's to take (--update-goldens, or the seen picture kept).
bool checkScriptPictures(const std::vector<ScriptStep>& steps, const std::string& file,
                         std::string* error) {
    // Collects paths written by earlier lcd-dump or screenshot lines; those files may only appear
    // during the run, so they are not read here.
    std::set<std::string> written;
    for (const ScriptStep& step : steps) {
        if (step.op == ScriptOp::lcdDump || step.op == ScriptOp::screenshot)
            written.insert(step.path);
        const bool golden = step.op == ScriptOp::expectLcd;
        const bool reads = golden || step.op == ScriptOp::lcdLoad;
        // The step's own path is checked only for expect-lcd and lcd-load, while a mask is checked
        // on any step that has one.
        for (const std::string* path : {reads ? &step.path : nullptr, &step.mask}) {
            std::error_code ec;
            // A missing expect-lcd golden is skipped, but only when exists answered without an
            // error; if it errored, the file is read and the read error reported.
            if (!path || path->empty() || written.count(*path) ||
                (path == &step.path && golden && !std::filesystem::exists(*path, ec) && !ec))
                continue;
            MonoPicture picture;
            std::string reason;
            // The picture is decoded in full here, so a broken file is caught before the run
            // starts.
            if (readMonoPicture(*path, &picture, &reason)) continue;
            *error = (step.file.empty() ? file : step.file) + ":" + std::to_string(step.line) +
                     ": " + reason;
            return false;
        }
    }
    return true;
}

} // namespace

bool loadScript(const std::string& path, const ScriptProbes& probes, std::vector<ScriptStep>* steps,
                std::string* error, ScriptVariables variables) {
    std::string text, reason;
    if (!platform::readInputFile(path, &text, &reason)) {
        *error = "cannot read the script " + path + ": " + reason;
        return false;
    }
    std::error_code ec;
    // The top script's canonical path seeds the stack, so it cannot include itself. variables is
    // taken by value, so its 'set' lines change only this copy.
    Reading reading{probes, &variables, {std::filesystem::weakly_canonical(path, ec).string()}};
    steps->clear();
    // Pictures are checked only after every line has been read without error.
    return readLines(reading, text, path, steps, error) && checkScriptPictures(*steps, path, error);
}

bool defineVariable(const std::string& text, ScriptVariables* variables, std::string* error) {
    // The text is split at the first '=', so the value may contain more: "A=b=c" sets A to "b=c",
    // and "A=" sets it to "".
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    if (equals == std::string::npos || !validName(name)) {
        *error = "--define wants NAME=VALUE (NAME of letters, digits and _), not " +
                 platform::quoted(text);
        return false;
    }
    variables->values[name] = text.substr(equals + 1);
    // Marking the name keeps a script's 'set' from replacing a value given on the command line.
    variables->defined.insert(name);
    return true;
}

} // namespace testbench
