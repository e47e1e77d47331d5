// The JSON lines of --json come from whatever test program drives the bench.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testbench/json_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    testbench::JsonObject object;
    std::string error;
    if (!testbench::parseJsonObject(line, &object, &error)) {
        if (error.empty()) __builtin_trap(); // a refusal always says why
        return 0;
    }
    // What was read reads back the same through the writer.
    for (const auto& [name, value] : object) {
        testbench::JsonObject again;
        const std::string quoted =
            "{" + testbench::jsonQuoted(name) + ":" +
            (value.kind == testbench::JsonValue::Kind::string ? testbench::jsonQuoted(value.text)
                                                              : std::string("null")) +
            "}";
        if (!testbench::parseJsonObject(quoted, &again, &error) || again[0].first != name ||
            again[0].second.text != value.text)
            __builtin_trap();
    }
    return 0;
}
