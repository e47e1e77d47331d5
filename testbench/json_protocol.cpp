// The JSON lines of --json: a reader of the few shapes a request has, and the answers.
#include "testbench/json_protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/state.h"
#include "testbench/packet_log.h"

namespace testbench {

namespace {

// The 65th item of an array is refused, so one argument list can add at most 64 words to a script
// line.
constexpr size_t kMaxArrayItems = 64;

// A cursor over one line; each read skips the blanks before it.
struct Reader {
    // The line being read; the Reader keeps only a reference, so the line must outlive it.
    const std::string& text;
    size_t at = 0;
    // Holds only the first failure: later fail calls leave it as it is, so the message points at
    // where reading first went wrong.
    std::string error;

    // Always returns false, so a caller can write `take(x) || fail(...)` and chain the result; the
    // column is 1-based, so a failure at at == 0 reads "column 1".
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at column " + std::to_string(at + 1);
        return false;
    }
    void skipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
    }
    // Consumes c only when it is the next non-blank character; when it is not, the blanks stay
    // skipped and at points at what was there instead.
    bool take(char c) {
        skipBlanks();
        if (at < text.size() && text[at] == c) return ++at, true;
        return false;
    }
    // Skips no blanks itself, so readValue calls skipBlanks first; it matches a prefix, so
    // "trueish" takes "true" and leaves "ish" for the caller to refuse.
    bool takeWord(const char* word) {
        const std::string w(word);
        if (text.compare(at, w.size(), w) != 0) return false;
        at += w.size();
        return true;
    }
};

// -1 marks a character that is not a hex digit; readEscape takes any negative value as the end of
// the digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// After the backslash. Surrogate pairs are not needed for script words: refused.
bool readEscape(Reader& in, std::string* out) {
    if (in.at >= in.text.size()) return in.fail("unfinished escape");
    const char c = in.text[in.at++];
    // kPlain and kMeant are paired by position: the letter after the backslash at kPlain[i] stands
    // for kMeant[i], so 'n' at index 5 gives the newline at index 5.
    constexpr const char* kPlain = "\"\\/bfnrt";
    constexpr const char* kMeant = "\"\\/\b\f\n\r\t";
    for (int i = 0; kPlain[i]; ++i)
        if (c == kPlain[i]) return *out += kMeant[i], true;
    if (c != 'u') return in.fail(std::string("unknown escape \\") + c);
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = in.at < in.text.size() ? hexDigit(in.text[in.at]) : -1;
        if (digit < 0) return in.fail("\\u needs four hex digits");
        code = code * 16 + static_cast<uint32_t>(digit);
        ++in.at;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return in.fail("surrogate escapes are not taken");
    appendUtf8(code, out);
    return true;
}

bool readString(Reader& in, std::string* out) {
    if (!in.take('"')) return in.fail("expected a string");
    out->clear();
    while (in.at < in.text.size()) {
        const char c = in.text[in.at++];
        if (c == '"') return true;
        // Raw bytes below 0x20 must arrive escaped; bytes of 0x80 and up pass through unchanged,
        // so UTF-8 in the line is kept as it is.
        if (static_cast<unsigned char>(c) < 0x20) return in.fail("control character in a string");
        if (c != '\\') {
            *out += c;
        } else if (!readEscape(in, out)) {
            return false;
        }
    }
    // Reached when the line ends before the closing quote.
    return in.fail("unfinished string");
}

// JSON's number grammar, read by strtod once it is known to fit.
bool readNumber(Reader& in, double* out) {
    const size_t start = in.at;
    const std::string& t = in.text;
    auto digits = [&] {
        const size_t from = in.at;
        while (in.at < t.size() && t[in.at] >= '0' && t[in.at] <= '9') ++in.at;
        return in.at > from;
    };
    // A leading zero cannot be followed by more digits, so "01" reads as 0 and leaves the '1',
    // which the caller then refuses as an unexpected character.
    if (in.at < t.size() && t[in.at] == '-') ++in.at;
    if (in.at < t.size() && t[in.at] == '0') {
        ++in.at;
    } else if (!digits()) {
        return in.fail("expected a value");
    }
    // The comma operator steps past the point before the fraction's digits are read, so "1." fails
    // while "1.5" reads on.
    if (in.at < t.size() && t[in.at] == '.' && (++in.at, !digits()))
        return in.fail("digits must follow the point");
    if (in.at < t.size() && (t[in.at] == 'e' || t[in.at] == 'E')) {
        ++in.at;
        if (in.at < t.size() && (t[in.at] == '+' || t[in.at] == '-')) ++in.at;
        if (!digits()) return in.fail("digits must follow the exponent");
    }
    *out = std::strtod(t.substr(start, in.at - start).c_str(), nullptr);
    // strtod turns a grammatical but huge value such as 1e400 into infinity, which is refused here
    // rather than passed on.
    if (!std::isfinite(*out)) return in.fail("number out of range");
    return true;
}

// Declared ahead because readArray and readValue call each other; inArray is true only for an
// array's items.
bool readValue(Reader& in, JsonValue* value, bool inArray);

bool readArray(Reader& in, JsonValue* value) {
    value->kind = JsonValue::Kind::array;
    // "[]" gives an array with no items.
    if (in.take(']')) return true;
    do {
        if (value->items.size() == kMaxArrayItems) return in.fail("array too long");
        value->items.emplace_back();
        if (!readValue(in, &value->items.back(), true)) return false;
    } while (in.take(','));
    // A trailing comma as in "[1,]" fails inside readValue, because ']' is not a value.
    return in.take(']') || in.fail("expected , or ]");
}

bool readValue(Reader& in, JsonValue* value, bool inArray) {
    in.skipBlanks();
    const char c = in.at < in.text.size() ? in.text[in.at] : '\0';
    if (c == '"') {
        value->kind = JsonValue::Kind::string;
        return readString(in, &value->text);
    }
    // The request shape is flat: objects are refused at any depth, and an array only at the top
    // level of a field, so "[[1]]" fails here.
    if (c == '{' || (c == '[' && inArray)) return in.fail("no nested objects or arrays");
    if (c == '[') return ++in.at, readArray(in, value);
    for (const bool flag : {true, false}) {
        // Inside an array, true and false are skipped and fall through to readNumber, which
        // refuses them, so array items can only be strings and numbers.
        if (inArray || !in.takeWord(flag ? "true" : "false")) continue;
        value->kind = JsonValue::Kind::boolean;
        value->flag = flag;
        return true;
    }
    // null sets no kind; the value keeps whatever kind its JsonValue was made with.
    if (!inArray && in.takeWord("null")) return true;
    value->kind = JsonValue::Kind::number;
    return readNumber(in, &value->number);
}

// A linear search that returns the first match; parseJsonObject refuses a repeated name, so there
// is at most one.
const JsonValue* field(const JsonObject& object, const char* name) {
    for (const auto& [key, value] : object)
        if (key == name) return &value;
    return nullptr;
}

// Whole numbers as script lines write them: 1500, not 1500.000000.
std::string numberText(double number) {
    char text[32];
    // Whole values below 1e15 in magnitude print as integers, so 1500.0 gives "1500"; others use
    // %.17g, so 0.5 gives "0.5" and 1e15 gives "1e+15".
    if (std::fabs(number) < 1e15 && number == std::floor(number))
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
    else
        std::snprintf(text, sizeof text, "%.17g", number);
    return text;
}

const char* boolText(bool flag) {
    return flag ? "true" : "false";
}

// The request's "word" and "args" as the script line they stand for.
bool scriptLine(const JsonObject& request, std::string* line, std::string* error) {
    // answerJsonRequest calls this only when "word" exists, so word is not null; args may be
    // absent, which gives the bare word.
    const JsonValue* word = field(request, "word");
    const JsonValue* args = field(request, "args");
    if (word->kind != JsonValue::Kind::string || word->text.empty()) {
        *error = "\"word\" must be a script word";
        return false;
    }
    if (args && args->kind != JsonValue::Kind::array) {
        *error = "\"args\" must be an array of strings and numbers";
        return false;
    }
    *line = word->text;
    // A boolean or null argument cannot occur here, since readValue refuses them inside arrays, so
    // each item is either a string or a number.
    for (const JsonValue& arg : args ? args->items : std::vector<JsonValue>{})
        *line += " " + (arg.kind == JsonValue::Kind::string ? arg.text : numberText(arg.number));
    // One request is one line: what would start another, or a comment, is refused.
    if (line->find_first_of("\n\r#") == std::string::npos) return true;
    *error = "a word or argument holds a line break or #";
    return false;
}

// The cursor of a packets or events query: the index of the first one wanted.
bool sinceCursor(const JsonObject& request, size_t* since, std::string* error) {
    // Without "since", the answer starts at index 0, which is the oldest kept once droppedField
    // has moved it.
    const JsonValue* value = field(request, "since");
    *since = 0;
    if (!value) return true;
    // The 1e15 bound keeps the cast to size_t exact; 2.5 or -1 fall through to the error.
    if (value->kind == JsonValue::Kind::number && value->number >= 0 &&
        value->number == std::floor(value->number) && value->number < 1e15) {
        *since = static_cast<size_t>(value->number);
        return true;
    }
    *error = "\"since\" must be a whole number 0 or more";
    return false;
}

// A cursor older than what is kept: the answer starts at the oldest kept and tells how many of
// those asked for are gone.
std::string droppedField(size_t* since, size_t firstKept) {
    // Example: since 3 with firstKept 10 moves since to 10 and gives "dropped":7; since 12 gives
    // an empty string and leaves since at 12.
    if (*since >= firstKept) return "";
    const size_t dropped = firstKept - std::exchange(*since, firstKept);
    return "\"dropped\":" + std::to_string(dropped) + ",";
}

// "packets":[{"index":0,"ms":12,"bytes":"AA 55 ..","meaning":"key UP"}],"next":1
std::string packetsAnswer(size_t since) {
    // The trailing comma of droppedField sits before "packets", so the field list stays valid
    // either way.
    std::string out = droppedField(&since, firstPacketKept()) + "\"packets\":[";
    size_t index = since;
    PanelPacket packet;
    uint64_t ms = 0;
    // Walks from since until packetAt fails; "next" is the first index not returned, for the
    // client to pass back as "since".
    for (; packetAt(index, &packet, &ms); ++index)
        out += std::string(index > since ? "," : "") + "{\"index\":" + std::to_string(index) +
               ",\"ms\":" + std::to_string(ms - packetLogStartMs()) +
               ",\"bytes\":" + jsonQuoted(packetBytes(packet)) +
               ",\"meaning\":" + jsonQuoted(describePacket(packet)) + "}";
    return out + "],\"next\":" + std::to_string(index);
}

std::string eventsAnswer(size_t since) {
    std::string out = droppedField(&since, firstEventKept()) + "\"events\":[";
    size_t index = since;
    uint8_t code = 0;
    uint64_t ms = 0;
    for (; eventAt(index, &code, &ms); ++index)
        out += std::string(index > since ? "," : "") + "{\"index\":" + std::to_string(index) +
               ",\"ms\":" + std::to_string(ms - packetLogStartMs()) +
               ",\"code\":" + std::to_string(code) +
               ",\"meaning\":" + jsonQuoted(describeEvent(code)) + "}";
    return out + "],\"next\":" + std::to_string(index);
}

// The LCD as the panel decoded it: a string of '0' and '1' a row, lit = 1.
std::string lcdAnswer(const ScriptProbes& probes) {
    // dots holds the picture row by row, so a dot's index is y * width + x; a 3-dot row with only
    // its middle dot lit prints as "010".
    const MonoPicture picture = probes.lcdPicture();
    std::string out = "\"width\":" + std::to_string(picture.width) +
                      ",\"height\":" + std::to_string(picture.height) + ",\"rows\":[";
    for (int y = 0; y < picture.height; ++y) {
        std::string row(static_cast<size_t>(picture.width), '0');
        for (int x = 0; x < picture.width; ++x)
            if (picture.dots[static_cast<size_t>(y * picture.width + x)]) row[x] = '1';
        out += (y ? ",\"" : "\"") + row + "\"";
    }
    return out + "]";
}

std::string stateAnswer(const JsonBench& bench) {
    // kLinkStateNames is indexed by the state's numeric value, so it needs one name for each
    // LinkState.
    const LinkState link = appState.shared.linkState.load();
    // The variant as the panel tells it (1 or 2), of the device last found; none before that.
    const std::string variant = link == LinkState::waiting
                                    ? "null"
                                    : std::to_string(appState.shared.linkVariant.load() + 1);
    std::string out = std::string("\"shown\":") + boolText(bench.shown()) + ",\"view\":\"" +
                      (bench.probes.fullPanelView() ? "full" : "wallpaper") + "\",\"link\":\"" +
                      kLinkStateNames[static_cast<uint8_t>(link)] + "\",\"variant\":" + variant;
    Settings settings;
    // When bench.settings gives none, "settings" is sent as null rather than left out, so a client
    // always finds the key.
    if (!bench.settings(&settings)) return out + ",\"settings\":null";
    return out + ",\"settings\":{\"usbNavi\":" + boolText(settings.usbNavi) +
           ",\"auxAutoOff\":" + boolText(settings.auxAutoOff) +
           ",\"colourMode\":" + std::to_string(settings.colourMode) +
           ",\"solidPixels\":" + boolText(settings.solidPixels) + "}";
}

// The fields after "ok":true, or false with the reason.
bool answerQuery(const JsonObject& request, const JsonBench& bench, std::string* fields,
                 std::string* error) {
    // Called only when "query" exists; a name that is not a string becomes "" and ends at the
    // final else.
    const JsonValue* query = field(request, "query");
    const std::string name = query->kind == JsonValue::Kind::string ? query->text : "";
    size_t since = 0;
    // Only packets and events read "since"; on other queries the field is ignored.
    if ((name == "packets" || name == "events") && !sinceCursor(request, &since, error))
        return false;
    if (name == "packets")
        *fields = packetsAnswer(since);
    else if (name == "events")
        *fields = eventsAnswer(since);
    else if (name == "lcd")
        *fields = lcdAnswer(bench.probes);
    else if (name == "state")
        *fields = stateAnswer(bench);
    else
        *error = "\"query\" must be packets, events, lcd or state";
    // Success is judged by error staying empty, so the caller must pass an empty error string.
    return error->empty();
}

// The request's fields on the answer: its id, as it came.
std::string idField(const JsonObject& request) {
    // A string id is quoted again and a number goes back through numberText; any other kind of id
    // is left off the answer.
    const JsonValue* id = field(request, "id");
    if (!id) return "";
    switch (id->kind) {
    case JsonValue::Kind::string:
        return "\"id\":" + jsonQuoted(id->text) + ",";
    case JsonValue::Kind::number:
        return "\"id\":" + numberText(id->number) + ",";
    default:
        return "";
    }
}

} // namespace

bool parseJsonObject(const std::string& line, JsonObject* object, std::string* error) {
    object->clear();
    Reader in{line, 0, {}};
    // A line that is too long is not read at all: the recorded error makes good false before the
    // first take.
    if (line.size() > kMaxJsonLineBytes)
        in.fail("line longer than " + std::to_string(kMaxJsonLineBytes));
    bool good = in.error.empty() && (in.take('{') || in.fail("expected an object"));
    // "{}" is accepted with no fields.
    if (good && !in.take('}')) {
        do {
            std::string name;
            JsonValue value;
            good = readString(in, &name) && (in.take(':') || in.fail("expected :")) &&
                   readValue(in, &value, false);
            // A name seen twice fails at the second one, with the column just past its value.
            if (good && field(*object, name.c_str())) good = in.fail("field '" + name + "' twice");
            if (good) object->emplace_back(std::move(name), std::move(value));
        } while (good && in.take(','));
        good = good && (in.take('}') || in.fail("expected , or }"));
    }
    in.skipBlanks();
    // Only blanks may follow the closing brace.
    if (good && in.at != line.size()) good = in.fail("text after the object");
    if (!good) *error = in.error;
    return good;
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string answerJsonRequest(const std::string& line, const JsonBench& bench, bool* quit) {
    *quit = false;
    JsonObject request;
    std::string error, fields;
    // A line that does not parse yields no id, because the id is only found once the object is
    // read.
    if (!parseJsonObject(line, &request, &error))
        return "{\"ok\":false,\"error\":" + jsonQuoted("not a JSON object: " + error) + "}";
    const std::string id = idField(request);
    const bool isWord = field(request, "word") != nullptr;
    const bool isQuery = field(request, "query") != nullptr;
    bool ok = false;
    std::string script;
    // Covers both a request with both fields and one with neither.
    if (isWord == isQuery)
        error = "a request has either \"word\" or \"query\"";
    else if (isQuery)
        ok = answerQuery(request, bench, &fields, &error);
    else
        ok = scriptLine(request, &script, &error) && bench.runLine(script, &error, quit);
    if (!ok) {
        std::string files;
        // Evidence files are listed only for a failed word request and only when bench supplies an
        // evidence source; a query that fails lists none.
        if (isWord && bench.evidence)
            for (const std::string& path : bench.evidence())
                files += (files.empty() ? ",\"evidence\":[" : ",") + jsonQuoted(path);
        return "{" + id + "\"ok\":false,\"error\":" + jsonQuoted(error) +
               (files.empty() ? "" : files + "]") + "}";
    }
    // fields is empty for a word request that succeeded, so its answer is just the id and
    // "ok":true.
    return "{" + id + "\"ok\":true" + (fields.empty() ? "" : "," + fields) + "}";
}

} // namespace testbench
