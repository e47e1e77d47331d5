// --json: standard input's script lines as one JSON object a line, each answered by one object a
// line, for test programs. A request names a script word ({"id":1,"word":"key","args":["UP"]}) or a
// query ({"id":2,"query":"packets","since":0}: packets, events, lcd, state). Every request gets
// an answer with "ok"; a refused or failed one carries "error" with the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testbench/script.h"

namespace testbench {

// What a request may hold: no objects inside it, arrays of strings and numbers only.
struct JsonValue {
    enum class Kind : uint8_t { null, boolean, number, string, array } kind = Kind::null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One object on one line of at most kMaxJsonLineBytes, nothing after it but blanks; false with
// the reason.
constexpr size_t kMaxJsonLineBytes = 1 << 16;
bool parseJsonObject(const std::string& line, JsonObject* object, std::string* error);
// The text as a JSON string, quotes included.
std::string jsonQuoted(const std::string& text);

// What answering needs beyond the packet log: running a script line as standard input does
// (false with the reason; *quit when it ends the input), whether the panel is shown, and the
// settings in use (false when the panel cannot tell). A failed line's pictures (evidence) go into
// its answer as "evidence": [paths].
struct JsonBench {
    std::function<bool(const std::string& line, std::string* error, bool* quit)> runLine;
    std::function<std::vector<std::string>()> evidence;
    std::function<bool()> shown;
    std::function<bool(Settings* settings)> settings;
    ScriptProbes probes;
};

// One request in, one answer out (no newline); *quit when the request ended the input.
std::string answerJsonRequest(const std::string& line, const JsonBench& bench, bool* quit);

} // namespace testbench
