// The JUnit XML report of a script run: one case per expectation and per failed step, each named
// by its line's own text, with the failure's message and the packet-log lines around it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testbench/script.h"

namespace testbench {

// What became of a step: the runner keeps one for each expectation and each failure.
struct Outcome {
    const ScriptStep* step = nullptr;
    bool ran = false;
    bool failed = false;
    bool cut = false;    // the run was ended while it ran: an error, neither passed nor failed
    std::string message; // "expected ..., seen ..." or the reason
    uint64_t ms = 0;
    std::string output;                   // a failure's packet-log lines since the case before
    uint64_t startMs = 0;                 // when it began, from the start of the packet log
    std::vector<std::string> attachments; // a failure's pictures in the artifacts folder
};

// The expect- words: each is a case of the report, whether it ran or not.
constexpr bool isExpectation(ScriptOp op) {
    return op >= ScriptOp::expectShown;
}

// "FILE:LINE: " before a step's failure: the included script's file, or the run's.
std::string where(const ScriptRun& run, const ScriptStep& step);
// Text for XML or HTML: markup characters as entities, control characters as '?', newlines kept
// (as "&#10;" inside an attribute).
std::string xmlEscaped(const std::string& text, bool attribute = false);

// The report of a run begun at `started`, put in place whole at run.reportPath (nothing without
// one); false with the reason on stderr.
bool writeReport(const ScriptRun& run, time_t started, std::vector<Outcome> outcomes);

} // namespace testbench
