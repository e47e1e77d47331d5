/*
 * Tests the line-based JSON request reader and writer, and answerJsonRequest, which turns one
 * request line into a script line for the bench or a query answer. shown() renders a parsed object
 * in field order, so a whole request compares as one string. FakeBench stands in for the bench: it
 * records the script lines it is handed and gives fixed answers to the probes. The last test fills
 * the packet log past what it keeps, to check cursors that point into dropped entries.
 */
#include "testbench/json_protocol.h"
#include "testbench/packet_log.h"

#include <gtest/gtest.h>

#include <string>

using namespace testbench;

namespace {

// The request's fields as "name=value" words, strings quoted, arrays in brackets.
std::string shown(const JsonObject& object) {
    std::string out;
    // Numbers go through %g, so -0.5e+2 shows as -50. An array falls out of the switch and shows
    // only its item count, and the loop below appends its items after it.
    auto value = [](const JsonValue& v) -> std::string {
        switch (v.kind) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return v.flag ? "true" : "false";
        case JsonValue::Kind::number: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", v.number);
            return text;
        }
        case JsonValue::Kind::string:
            return "'" + v.text + "'";
        case JsonValue::Kind::array:
            break;
        }
        return "[" + std::to_string(v.items.size()) + "]";
    };
    // Fields come out in the order they were read, which the expected strings depend on.
    for (const auto& [name, v] : object) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) when an optimised build puts a
        // literal in front of a temporary.
        if (!out.empty()) out += ' ';
        out += name + "=";
        out += value(v);
        if (v.kind == JsonValue::Kind::array)
            for (const JsonValue& item : v.items) {
                out += ' ';
                out += value(item);
            }
    }
    return out;
}

TEST(JsonReader, ReadsTheShapesOfARequest) {
    const struct {
        const char* line;
        const char* fields;
    } cases[] = {
        {"{}", ""},
        {" { \"id\" : 1 , \"word\":\"key\", \"args\":[\"PRESET1\", 250] } ",
         "id=1 word='key' args=[2] 'PRESET1' 250"},
        {R"({"a":"\"\\\/\b\f\n\r\t","b":"\u00e9\u20ac"})",
         "a='\"\\/\b\f\n\r\t' b='\xc3\xa9\xe2\x82\xac'"},
        {R"({"n":-0.5e+2,"z":0,"t":true,"f":false,"x":null,"e":[]})",
         "n=-50 z=0 t=true f=false x=null e=[0]"},
        {"{\"s\":\"caf\xc3\xa9\"}\r", "s='caf\xc3\xa9'"},
    };
    for (const auto& c : cases) {
        JsonObject object;
        std::string error;
        ASSERT_TRUE(parseJsonObject(c.line, &object, &error)) << c.line << ": " << error;
        EXPECT_EQ(shown(object), c.fields) << c.line;
    }
}

TEST(JsonReader, RefusesWithTheReasonAndWhere) {
    const struct {
        std::string line;
        const char* error;
    } cases[] = {
        {"", "expected an object at column 1"},
        {"[1]", "expected an object"},
        {"{\"a\":1", "expected , or }"},
        {"{\"a\":1,}", "expected a string"},
        {"{a:1}", "expected a string at column 2"},
        {"{\"a\" 1}", "expected :"},
        {"{\"a\":1} x", "text after the object at column 9"},
        {"{\"a\":1}{}", "text after the object"},
        {"{\"a\":1,\"a\":2}", "field 'a' twice"},
        {"{\"a\":{}}", "no nested objects or arrays"},
        {"{\"a\":[[1]]}", "no nested objects or arrays"},
        {"{\"a\":[true]}", "expected a value"},
        {"{\"a\":01}", "expected , or }"},
        {"{\"a\":1.}", "digits must follow the point"},
        {"{\"a\":1e}", "digits must follow the exponent"},
        {"{\"a\":-}", "expected a value"},
        {"{\"a\":1e999}", "number out of range"},
        {"{\"a\":tru}", "expected a value"},
        {"{\"a\":\"x}", "unfinished string"},
        {"{\"a\":\"\\x\"}", "unknown escape \\x"},
        {"{\"a\":\"\\u12\"}", "\\u needs four hex digits"},
        {"{\"a\":\"\\ud800\"}", "surrogate escapes are not taken"},
        {"{\"a\":\"\x01\"}", "control character in a string"},
        {std::string("{\"a\":\"") + '\0' + "\"}", "control character in a string"},
        {"{\"a\":\"" + std::string(70000, 'x') + "\"}", "line longer than 65536"},
    };
    // Columns count from 1. In {"a":1} x the x is the ninth character, and in {a:1} the unquoted a
    // is the second. 01 fails as a separator error because the reader takes the 0 as the whole
    // number. The NUL case is built by concatenation so the byte is kept, and 70000 characters
    // exceed the 65536 line limit.
    for (const auto& c : cases) {
        JsonObject object;
        std::string error;
        EXPECT_FALSE(parseJsonObject(c.line, &object, &error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

TEST(JsonReader, LimitsArrays) {
    // 64 items are taken and a 65th is refused. The prefix {"a":[ fills columns 1 to 6 and the 64
    // items with their commas fill 7 to 133. So the extra comma is column 134, and its 1, where
    // the error points, is column 135.
    std::string items = "1";
    for (int i = 1; i < 64; ++i) items += ",1";
    JsonObject object;
    std::string error;
    EXPECT_TRUE(parseJsonObject("{\"a\":[" + items + "]}", &object, &error)) << error;
    EXPECT_FALSE(parseJsonObject("{\"a\":[" + items + ",1]}", &object, &error));
    EXPECT_EQ(error, "array too long at column 135");
}

TEST(JsonWriter, QuotesWhatAReaderReadsBack) {
    const std::string text = std::string("a\"b\\c\n\x01 \xc3\xa9");
    EXPECT_EQ(jsonQuoted(text), "\"a\\\"b\\\\c\\u000a\\u0001 \xc3\xa9\"");
    JsonObject object;
    std::string error;
    ASSERT_TRUE(parseJsonObject("{\"t\":" + jsonQuoted(text) + "}", &object, &error)) << error;
    EXPECT_EQ(object[0].second.text, text);
}

// A bench whose script lines are taken down and fail when they say "fail".
struct FakeBench {
    std::vector<std::string> lines;
    JsonBench bench;
    FakeBench() {
        // Every line is recorded first. A line starting with fail then fails with a fixed error,
        // and only the line quit sets the quit flag.
        bench.runLine = [this](const std::string& line, std::string* error, bool* quit) {
            lines.push_back(line);
            *quit = line == "quit";
            if (line.rfind("fail", 0) != 0) return true;
            *error = "-:1: it failed";
            return false;
        };
        bench.shown = [] { return true; };
        // colourMode 3 is what the state query must report.
        bench.settings = [](Settings* settings) {
            settings->colourMode = 3;
            return true;
        };
        bench.probes.fullPanelView = [] { return false; };
        // Its six dots, read row by row, give the rows 100 and 001 in the lcd answer.
        bench.probes.lcdPicture = [] {
            MonoPicture picture{3, 2, {1, 0, 0, 0, 0, 1}};
            return picture;
        };
    }
};

TEST(JsonProtocol, AnswersEveryLineWithTheReason) {
    const struct {
        const char* request;
        const char* answer;
        const char* line; // the script line run, if any
    } cases[] = {
        {R"({"id":1,"word":"key","args":["PRESET1",250]})", R"({"id":1,"ok":true})",
         "key PRESET1 250"},
        {R"({"id":"a","word":"expect-packet","args":["AA 55 .."]})", R"({"id":"a","ok":true})",
         "expect-packet AA 55 .."},
        {R"({"id":2,"word":"fail"})", R"({"id":2,"ok":false,"error":"-:1: it failed"})", "fail"},
        {R"({"word":"quit"})", R"({"ok":true})", "quit"},
        {"not json", R"({"ok":false,"error":"not a JSON object: expected an object at column 1"})",
         nullptr},
        {R"({"id":3})",
         R"({"id":3,"ok":false,"error":"a request has either \"word\" or \"query\""})", nullptr},
        {R"({"id":4,"word":"key","args":["A # B"]})",
         R"({"id":4,"ok":false,"error":"a word or argument holds a line break or #"})", nullptr},
        {R"({"id":5,"word":7})", R"({"id":5,"ok":false,"error":"\"word\" must be a script word"})",
         nullptr},
        {R"({"id":6,"query":"packets","since":-1})",
         R"({"id":6,"ok":false,"error":"\"since\" must be a whole number 0 or more"})", nullptr},
        {R"({"id":7,"query":"time"})",
         R"({"id":7,"ok":false,"error":"\"query\" must be packets, events, lcd or state"})",
         nullptr},
        {R"({"id":8,"query":"packets","since":4})", R"({"id":8,"ok":true,"packets":[],"next":4})",
         nullptr},
        {R"({"id":9,"query":"events"})", R"({"id":9,"ok":true,"events":[],"next":0})", nullptr},
        {R"({"id":10,"query":"lcd"})",
         R"({"id":10,"ok":true,"width":3,"height":2,"rows":["100","001"]})", nullptr},
        {R"({"id":11,"query":"state"})",
         R"({"id":11,"ok":true,"shown":true,"view":"wallpaper","link":"waiting","variant":null,)"
         R"("settings":{"usbNavi":false,"auxAutoOff":false,"colourMode":3,"solidPixels":false}})",
         nullptr},
    };
    // Each case gets a fresh FakeBench, so lines holds only what this request ran. The word and
    // its args are joined by spaces into the script line. The id is echoed as given, number or
    // string, and left out when the request has none. Requests refused before reaching the bench
    // run no line.
    for (const auto& c : cases) {
        FakeBench fake;
        bool quit = false;
        EXPECT_EQ(answerJsonRequest(c.request, fake.bench, &quit), c.answer) << c.request;
        EXPECT_EQ(fake.lines,
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.request;
        EXPECT_EQ(quit, c.line && std::string(c.line) == "quit") << c.request;
    }
}

// A long session keeps the newest ten thousand packets and events; a cursor before them answers
// from the oldest kept and says how many of those it asked for are gone.
TEST(JsonProtocol, OlderCursorsAnswerHowManyWereDropped) {
    std::string error;
    ASSERT_TRUE(openPacketLog("", true, &error)) << error;
    // 10005 packets and events are logged against the 10000 kept, so indices 0 to 4 are gone and 5
    // is the oldest left.
    for (int i = 0; i < 10005; i++) {
        logPacketWritten(makePanelPacket(0x30));
        logEventRead(0x53);
    }
    FakeBench fake;
    bool quit = false;
    const struct {
        const char* request;
        const char* start;
    } cases[] = {
        {R"({"query":"packets","since":3})", R"({"ok":true,"dropped":2,"packets":[{"index":5,)"},
        {R"({"query":"packets","since":10004})", R"({"ok":true,"packets":[{"index":10004,)"},
        {R"({"query":"events"})", R"({"ok":true,"dropped":5,"events":[{"index":5,)"},
    };
    // A cursor at 3 loses 3 and 4, so dropped is 2 and the answer starts at 5. A cursor at 10004
    // is still kept and has no dropped field. With no since, the events query reads from 0 and
    // loses 5. Every answer ends with next 10005, one past the newest.
    for (const auto& c : cases) {
        const std::string answer = answerJsonRequest(c.request, fake.bench, &quit);
        EXPECT_EQ(answer.rfind(c.start, 0), 0u) << answer.substr(0, 80);
        EXPECT_EQ(answer.substr(answer.size() - 15), R"(],"next":10005})") << c.request;
    }
    // The count covers every packet logged, not only the kept ones. Closing empties the log again,
    // as the packet log test also checks.
    EXPECT_EQ(packetCount(), 10005u);
    EXPECT_TRUE(closePacketLog(&error)) << error;
}

} // namespace
