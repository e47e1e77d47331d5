#include "testbench/junit_report.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/files.h"
#include "platform/log.h"

namespace testbench {

std::string xmlEscaped(const std::string& text, bool attribute) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML 1.0.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
        }
    }
    return out;
}

namespace {

// Text keeps its line breaks (a packet log reads as one); an attribute gets them as references.

// A case of the report. Its name is the line's own text, numbered from its second occurrence on,
// so CI keeps tracking a case when lines are added above it.
struct ReportCase {
    std::string name;
    const Outcome* outcome = nullptr;
    std::string where; // "FILE:LINE: " before the failure's message
};

std::string caseXml(const std::string& file, const ReportCase& test) {
    const Outcome& outcome = *test.outcome;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", outcome.ms / 1000.0);
    std::string xml = "    <testcase classname=\"" + xmlEscaped(file, true) + "\" name=\"" +
                      xmlEscaped(test.name, true) + "\" time=\"" + time + "\"";
    if (outcome.failed || outcome.cut) {
        const char* kind = outcome.cut ? "error" : "failure";
        xml += ">\n      <" + std::string(kind) + " message=\"" +
               xmlEscaped(outcome.message, true) + "\">" +
               xmlEscaped(test.where + outcome.message) + "</" + kind + ">\n";
        // CI servers show the files named in [[ATTACHMENT|path]] lines beside the case.
        std::string output = outcome.output;
        for (const std::string& path : outcome.attachments)
            output += "[[ATTACHMENT|" + std::filesystem::absolute(path).string() + "]]\n";
        if (!output.empty()) xml += "      <system-out>" + xmlEscaped(output) + "</system-out>\n";
        return xml + "    </testcase>\n";
    }
    if (!outcome.ran) return xml + ">\n      <skipped/>\n    </testcase>\n";
    return xml + "/>\n";
}

// "2026-01-31T12:34:56", local time, when the run began.
std::string isoTimestamp(time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// The JUnit XML of a run, put in place whole; false with the reason on stderr.
bool writeJunit(const std::string& path, const std::string& file, time_t started,
                const std::vector<ReportCase>& cases) {
    size_t failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    for (const ReportCase& test : cases) {
        failures += test.outcome->failed;
        errors += test.outcome->cut;
        skipped += !test.outcome->ran;
        seconds += test.outcome->ms / 1000.0;
    }
    char head[256];
    std::snprintf(head, sizeof head,
                  " tests=\"%zu\" failures=\"%zu\" skipped=\"%zu\" errors=\"%zu\" time=\"%.3f\"",
                  cases.size(), failures, skipped, errors, seconds);
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites") +
                      head + ">\n  <testsuite name=\"" + xmlEscaped(file, true) + "\"" + head +
                      " timestamp=\"" + isoTimestamp(started) + "\">\n";
    for (const ReportCase& test : cases) xml += caseXml(file, test);
    xml += "  </testsuite>\n</testsuites>\n";
    std::string error;
    if (platform::replaceFile(path, xml.data(), xml.size(), &error)) return true;
    platform::logLine("%s", error.c_str());
    return false;
}

} // namespace

std::string where(const ScriptRun& run, const ScriptStep& step) {
    return (step.file.empty() ? run.file : step.file) + ":" + std::to_string(step.line) + ": ";
}

bool writeReport(const ScriptRun& run, time_t started, std::vector<Outcome> outcomes) {
    if (run.reportPath.empty()) return true;
    // Expectations never reached are listed as skipped, so the report shows the whole script.
    for (const ScriptStep& step : run.steps) {
        if (!isExpectation(step.op)) continue;
        bool listed = false;
        for (const Outcome& outcome : outcomes) listed |= outcome.step == &step;
        if (listed) continue;
        Outcome skipped;
        skipped.step = &step;
        outcomes.push_back(skipped);
    }
    std::map<std::string, int> seen;
    std::vector<ReportCase> cases;
    for (const Outcome& outcome : outcomes) {
        const std::string& text = outcome.step->text;
        const int occurrence = ++seen[text];
        cases.push_back({occurrence == 1 ? text : text + " #" + std::to_string(occurrence),
                         &outcome, where(run, *outcome.step)});
    }
    return writeJunit(run.reportPath, run.file, started, cases);
}

bool writeErrorReport(const std::string& reportPath, const std::string& file,
                      const std::string& error) {
    ScriptStep reading;
    reading.text = "read " + file;
    Outcome outcome;
    outcome.step = &reading;
    outcome.ran = outcome.failed = true;
    outcome.message = error;
    return writeJunit(reportPath, file, std::time(nullptr), {{reading.text, &outcome, ""}});
}

} // namespace testbench
