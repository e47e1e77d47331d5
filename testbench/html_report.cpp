/*
 * Builds one self-contained HTML page telling a script run: a summary table, a section for each
 * failed step with its evidence pictures, and a timeline that interleaves the logged packets and
 * events with the steps in time order, then lists the script lines never run. Timeline::add
 * gathers step outcomes and LCD pictures while the run goes on; writeHtmlReport reads them once it
 * ends. Every picture is embedded as a base64 data URI, because the page's content security policy
 * allows no outside request. Link rows past a fixed count are only counted, and the page notes how
 * many were left out.
 */
#include "testbench/html_report.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/log.h"
#include "testbench/bench_state.h"
#include "testbench/evidence.h"
#include "testbench/junit_report.h"
#include "testbench/packet_log.h"

namespace testbench {

namespace {

// Rows of packets and events beyond this are counted, not listed: a day of status packets
// would otherwise make a page no browser opens.
constexpr size_t kMaxLinkRows = 10000;

// No request may leave the page: it is opened from file://, often on a machine with no network.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.5em; }
.result { padding: 0.1em 0.5em; border-radius: 4px; color: #fff; }
.result.passed { background: #2a7d2a; } .result.failed { background: #b3261e; }
table { border-collapse: collapse; } td, th { padding: 2px 8px; text-align: left; vertical-align: top; }
table.summary th { color: #555; font-weight: normal; }
table.timeline tr.step { border-top: 1px solid #ccc; }
table.timeline tr.step.failed { background: #fde7e6; }
table.timeline tr.step.failed td.outcome { color: #b3261e; font-weight: bold; }
table.timeline tr.step.not-run { color: #999; }
table.timeline tr.packet, table.timeline tr.event { color: #555; font-size: 12px; }
code, .bytes { font-family: monospace; }
.bytes, table.timeline td:first-child, table.timeline td:nth-child(5) { white-space: nowrap; }
img.lcd { width: 170px; image-rendering: pixelated; border: 1px solid #aaa; }
figure { display: inline-block; margin: 0 1em 1em 0; vertical-align: top; }
figure img { border: 1px solid #aaa; max-width: 100%; image-rendering: pixelated; }
.note { color: #555; }
</style>
)";

// Every piece of text placed in markup or in an attribute goes through this escape.
std::string html(const std::string& text) {
    return xmlEscaped(text);
}

// Each group of up to three bytes gives four digits; the reserve rounds up, so 4 bytes take
// (4+2)/3*4 = 8 characters.
std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing trailing bytes count as zero: the single byte 0x4D gives n = 0x4D0000, digits
        // 'T' and 'Q', then two '=' for "TQ==".
        const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

std::string image(const std::vector<uint8_t>& png, const char* className, const std::string& alt) {
    return "<img class=\"" + std::string(className) + "\" alt=\"" + html(alt) +
           "\" src=\"data:image/png;base64," + base64(png) + "\">";
}

// Milliseconds shown with three decimals: 1234 gives "1.234 s".
std::string seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
    return text;
}

std::string summary(const ScriptRun& run, time_t started, uint64_t ranMs, bool failed,
                    const Timeline& timeline) {
    char when[64];
    std::tm parts{};
    // The start time is shown in the machine's local time zone.
    localtime_r(&started, &parts);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
    std::string out = "<h1>" + html(run.file) + " <span class=\"result " +
                      (failed ? "failed\">failed" : "passed\">passed") +
                      "</span></h1>\n<table class=\"summary\">\n";
    auto row = [&](const std::string& name, const std::string& value) {
        out += "<tr><th>" + html(name) + "</th><td>" + html(value) + "</td></tr>\n";
    };
    row("result", failed ? "failed" : "passed");
    row("started", when);
    row("ran for", seconds(ranMs));
    // "of N" is added only when the run has steps from a file; with none, only the count of
    // entries run is shown.
    row("steps run", std::to_string(timeline.entries().size()) +
                         (run.steps.empty() ? "" : " of " + std::to_string(run.steps.size())));
    for (const auto& [name, value] : run.about) row(name, value);
    return out + "</table>\n";
}

std::string failurePictures(const Outcome& outcome) {
    std::string out;
    for (const std::string& path : outcome.attachments) {
        const std::vector<uint8_t> png = readEvidence(path);
        // An attachment that reads back empty gets no figure rather than a broken image.
        if (png.empty()) continue;
        out += "<figure>" + image(png, "evidence", path) + "<figcaption><code>" + html(path) +
               "</code></figcaption></figure>\n";
    }
    return out;
}

std::string failures(const ScriptRun& run, const Timeline& timeline) {
    std::string out;
    for (const Timeline::Entry& entry : timeline.entries()) {
        const Outcome& outcome = entry.outcome;
        if (!outcome.failed) continue;
        out += "<h2 id=\"failure\">Failed: <code>" + html(outcome.step->text) +
               "</code></h2>\n<p>" + html(where(run, *outcome.step) + outcome.message) + "</p>\n" +
               failurePictures(outcome);
    }
    return out;
}

// The packets and events read or written before `untilMs` that are not listed yet.
struct LinkCursor {
    // Indices into the packet list and the event list; both only move forward, so each one is
    // listed once across every call.
    size_t packet = 0;
    size_t event = 0;
    // Counts every row taken, listed or not; rows past kMaxLinkRows add to leftOut instead of the
    // page.
    size_t rows = 0;
    size_t leftOut = 0;
};

// Merges the packet and event lists in time order until the first of each at or after untilMs,
// which counts from the packet log's start.
std::string linkRows(LinkCursor& cursor, uint64_t untilMs) {
    const uint64_t start = benchState.packets.startMs();
    std::string out;
    for (;;) {
        LoggedPacket packet{};
        LoggedEvent event{};
        const bool havePacket =
            benchState.packets.at(cursor.packet, &packet) && packet.ms - start < untilMs;
        const bool haveEvent =
            benchState.packets.eventAt(cursor.event, &event) && event.ms - start < untilMs;
        if (!havePacket && !haveEvent) return out;
        // On equal times the packet goes first, so a packet written and an event read in the same
        // millisecond always appear in that order.
        const bool takePacket = havePacket && (!haveEvent || packet.ms <= event.ms);
        const uint64_t ms = (takePacket ? packet.ms : event.ms) - start;
        std::string row;
        if (takePacket) {
            ++cursor.packet;
            row = "<tr class=\"packet\"><td>" + std::to_string(ms) +
                  " ms</td><td>out</td><td class=\"bytes\">" + packetBytes(packet.packet) +
                  "</td><td>" + html(describePacket(packet.packet)) +
                  "</td><td></td><td></td></tr>\n";
        } else {
            ++cursor.event;
            row = "<tr class=\"event\"><td>" + std::to_string(ms) +
                  " ms</td><td>in</td><td></td><td>" + html(describeEvent(event.code)) +
                  "</td><td></td><td></td></tr>\n";
        }
        if (cursor.rows++ < kMaxLinkRows)
            out += row;
        else
            ++cursor.leftOut;
    }
}

// "FILE:LINE" of a step.
std::string lineOf(const ScriptRun& run, const ScriptStep& step) {
    const std::string at = where(run, step);
    return at.substr(0, at.size() - 2);
}

std::string stepRow(const ScriptRun& run, const Timeline::Entry& entry) {
    const Outcome& outcome = entry.outcome;
    const ScriptStep& step = *outcome.step;
    // Three cases: "failed: " plus the message, "ok" with no message, or "ok " plus the message.
    const std::string result = outcome.failed            ? "failed: " + outcome.message
                               : outcome.message.empty() ? "ok"
                                                         : "ok " + outcome.message;
    std::string out = "<tr class=\"step" + std::string(outcome.failed ? " failed" : "") +
                      "\" data-line=\"" + std::to_string(step.line) + "\"><td>" +
                      std::to_string(outcome.startMs) + " ms</td><td>" + html(lineOf(run, step)) +
                      "</td><td><code>" + html(step.text) + "</code></td><td class=\"outcome\">" +
                      html(result) + "</td><td>" + std::to_string(outcome.ms) + " ms</td><td>";
    // The LCD cell stays empty when Timeline::add kept no picture for this step.
    if (!entry.lcdPng.empty())
        out += image(entry.lcdPng, "lcd", "LCD after line " + std::to_string(step.line));
    return out + "</td></tr>\n";
}

// The script's lines after the one that ended the run, so the page shows the whole script.
std::string notRunRows(const ScriptRun& run, const Timeline& timeline) {
    std::string out;
    for (const ScriptStep& step : run.steps) {
        bool ran = false;
        // A step counts as run only when an entry's outcome points at this very ScriptStep in
        // run.steps, so outcomes must refer to these steps rather than to copies; the search is
        // over every entry for every step.
        for (const Timeline::Entry& entry : timeline.entries()) ran |= entry.outcome.step == &step;
        if (ran) continue;
        out += "<tr class=\"step not-run\" data-line=\"" + std::to_string(step.line) +
               "\"><td></td><td>" + html(lineOf(run, step)) + "</td><td><code>" + html(step.text) +
               "</code></td><td class=\"outcome\">not run</td><td></td><td></td></tr>\n";
    }
    return out;
}

std::string timelineTable(const ScriptRun& run, const Timeline& timeline) {
    std::string out =
        "<h2>Timeline</h2>\n<table class=\"timeline\">\n<tr><th>time</th><th>line</th>"
        "<th>step, or bytes</th><th>result, or meaning</th><th>took</th>"
        "<th>LCD</th></tr>\n";
    // One cursor spans the whole table, so packets already placed before one step are not repeated
    // before the next.
    LinkCursor cursor;
    for (const Timeline::Entry& entry : timeline.entries()) {
        // The link rows before a step are those logged before its start; outcome.startMs must
        // count from the same origin as the packet log's times.
        out += linkRows(cursor, entry.outcome.startMs);
        out += stepRow(run, entry);
    }
    // After the last step, every remaining packet and event is listed, followed by the lines that
    // never ran.
    out += linkRows(cursor, UINT64_MAX) + notRunRows(run, timeline) + "</table>\n";
    if (cursor.leftOut > 0)
        out += "<p class=\"note\">" + std::to_string(cursor.leftOut) +
               " more packets and events are left out of this page; --packet-log lists them "
               "all.</p>\n";
    if (timeline.lcdPicturesLeftOut() > 0)
        out += "<p class=\"note\">" + std::to_string(timeline.lcdPicturesLeftOut()) +
               " more LCD pictures are left out (at most " +
               std::to_string(Timeline::kMaxLcdPictures) + " a page).</p>\n";
    return out;
}

} // namespace

void Timeline::add(const Outcome& outcome, const MonoPicture* lcd) {
    // With keep_ unset nothing is gathered, and the page shows no step rows.
    if (!keep_) return;
    Entry entry{outcome, {}};
    // A picture is kept only when the dots differ from the last ones seen, so a step that leaves
    // the LCD unchanged gets no repeat picture.
    if (lcd && lcd->dots != lastDots_) {
        if (pictures_ < kMaxLcdPictures) {
            ++pictures_;
            // Should encoding fail, lcdPng stays empty and the step simply has no picture.
            encodeMonoPng(*lcd, &entry.lcdPng);
        } else {
            ++leftOut_;
        }
        // Updated even when the picture was left out, so an identical LCD on the next step is
        // still not counted again.
        lastDots_ = lcd->dots;
    }
    entries_.push_back(std::move(entry));
}

bool writeHtmlReport(const ScriptRun& run, time_t started, uint64_t ranMs, bool failed,
                     const Timeline& timeline) {
    // With no HTML report asked for, nothing is written and the call succeeds.
    if (run.htmlReportPath.empty()) return true;
    const std::string page =
        std::string(kHead) + "<title>" + html(run.file) + (failed ? ": failed" : ": passed") +
        "</title>\n</head>\n<body>\n" + summary(run, started, ranMs, failed, timeline) +
        failures(run, timeline) + timelineTable(run, timeline) + "</body>\n</html>\n";
    std::string error;
    // The page is put in place whole; on failure the reason is logged and false returned.
    if (platform::replaceFile(run.htmlReportPath, page.data(), page.size(), &error)) return true;
    platform::logLine("%s", error.c_str());
    return false;
}

} // namespace testbench
