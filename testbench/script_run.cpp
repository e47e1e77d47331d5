// Running a script: the steps, their outcomes and the answers on standard output.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>

#include "core/message_ids.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/screenshot.h"
#include "testbench/bench_state.h"
#include "testbench/evidence.h"
#include "testbench/html_report.h"
#include "testbench/json_protocol.h"
#include "testbench/junit_report.h"
#include "testbench/packet_log.h"
#include "testbench/script.h"

namespace testbench {

namespace {

constexpr uint32_t kPollMs = 20;
// How long an mcu step waits for the panel to read and handle its event: many link polls.
constexpr uint32_t kMcuHandledMs = 5000;
constexpr uint32_t kWindowWaitMs = 10000;

struct Runner {
    explicit Runner(const ScriptRun& script)
        : run(script), evidence{script.artifacts, script.updateGoldens, {}},
          timeline(!script.htmlReportPath.empty()) {}
    const ScriptRun& run;
    std::vector<Outcome> outcomes;
    size_t packetCursor = 0; // expect-packet looks at packets after the last one it matched
    bool anyFailed = false;
    bool cut = false; // the run was ended while a step ran or before the script's end
    time_t started = std::time(nullptr);
    uint64_t startedMs = platform::nowMs();
    size_t logMark = 0;           // the first packet-log line after the last case
    size_t eventCursor = 0;       // expect-event: the same for the events read
    uint64_t previousStartMs = 0; // when the step before began: latencies count from there
    Evidence evidence;
    Timeline timeline;
    std::vector<std::string> lastEvidence; // the pictures of the last step run
};

} // namespace

bool waitFor(const std::function<bool()>& ready, uint32_t timeoutMs) {
    // Polls with sleepMs, so a stop request ends the wait at once.
    const uint64_t deadline = platform::nowMs() + timeoutMs;
    while (!ready()) {
        if (platform::stopRequested() || platform::nowMs() >= deadline) return false;
        platform::sleepMs(kPollMs);
    }
    return true;
}

namespace {

platform::Window* panelWindow(const ScriptRun& run) {
    return platform::findWindow(run.windowClass, "");
}

bool windowShown(const ScriptRun& run) {
    platform::Window* window = panelWindow(run);
    return window && platform::isWindowShown(window);
}

const char* shownWord(bool shown) {
    return shown ? "shown" : "hidden";
}

const char* viewWord(bool full) {
    return full ? "full" : "wallpaper";
}

// "within 2000 ms" or "between 10 and 200 ms after the step before"
std::string packetWindow(const ScriptStep& step) {
    if (!step.between) return "within " + std::to_string(step.ms) + " ms";
    return "between " + std::to_string(step.minMs) + " and " + std::to_string(step.ms) +
           " ms after the step before";
}

// expect-packet WHAT between MIN MAX: the latency after the step before, kept in the message.
bool expectPacketBetween(Runner& runner, const ScriptStep& step, size_t found,
                         std::string* message) {
    const uint64_t written = runner.run.probes.packetMs(found);
    const uint64_t latency =
        written > runner.previousStartMs ? written - runner.previousStartMs : 0;
    if (latency >= step.minMs && latency <= step.ms) {
        *message = "latency " + std::to_string(latency) + " ms";
        return true;
    }
    *message = "expected a packet '" + step.path + "' " + packetWindow(step) + ", seen it after " +
               std::to_string(latency) + " ms";
    return false;
}

bool expectPacket(Runner& runner, const ScriptStep& step, std::string* message) {
    const ScriptProbes& probes = runner.run.probes;
    std::string seen, last;
    size_t looked = runner.packetCursor;
    // A window counts from the step before; what is left of it is the time to wait.
    const uint64_t now = platform::nowMs(), end = runner.previousStartMs + step.ms;
    const uint32_t waitMs = !step.between ? step.ms
                            : end > now   ? static_cast<uint32_t>(end - now)
                                          : 0;
    const bool found = waitFor(
        [&] {
            for (const size_t count = probes.packetCount(); looked < count; ++looked) {
                if (probes.packetMatches(looked, step.path, &seen)) return true;
                last = seen;
            }
            return false;
        },
        waitMs);
    if (found) {
        runner.packetCursor = looked + 1;
        return !step.between || expectPacketBetween(runner, step, looked, message);
    }
    *message = "expected a packet '" + step.path + "' " + packetWindow(step) + ", seen " +
               (last.empty() ? "no new packet" : "last " + last);
    return false;
}

// The events read after `from` until one is `code`; false when none was within ms.
bool waitForEvent(const ScriptProbes& probes, uint8_t code, uint32_t ms, size_t* from,
                  std::string* last) {
    return waitFor(
        [&] {
            for (const size_t count = probes.eventCount(); *from < count; ++*from) {
                uint8_t seen = 0;
                uint64_t at = 0;
                if (!probes.eventAt(*from, &seen, &at)) break;
                if (seen == code) return true;
                *last = describeEvent(seen);
            }
            return false;
        },
        ms);
}

bool expectEvent(Runner& runner, const ScriptStep& step, std::string* message) {
    std::string last;
    size_t looked = runner.eventCursor;
    if (waitForEvent(runner.run.probes, step.event, step.ms, &looked, &last)) {
        runner.eventCursor = looked + 1;
        return true;
    }
    *message = "expected " + describeEvent(step.event) + " within " + std::to_string(step.ms) +
               " ms, seen " + (last.empty() ? "no new event" : "last " + last);
    return false;
}

bool expectNoEvent(Runner& runner, const ScriptStep& step, std::string* message) {
    std::string last;
    size_t looked = runner.run.probes.eventCount();
    if (!waitForEvent(runner.run.probes, step.event, step.ms, &looked, &last))
        return !platform::stopRequested();
    *message = "expected no " + describeEvent(step.event) + " for " + std::to_string(step.ms) +
               " ms, seen one";
    return false;
}

bool expectNoPacket(Runner& runner, const ScriptStep& step, std::string* message) {
    const ScriptProbes& probes = runner.run.probes;
    size_t looked = probes.packetCount();
    std::string seen;
    const bool written = waitFor(
        [&] {
            for (const size_t count = probes.packetCount(); looked < count; ++looked)
                if (probes.packetMatches(looked, step.path, &seen)) return true;
            return false;
        },
        step.ms);
    // Ended early, the step did not watch for its whole time.
    if (!written) return !platform::stopRequested();
    *message = "expected no packet '" + step.path + "' for " + std::to_string(step.ms) +
               " ms, seen " + seen;
    return false;
}

template <class Probe>
bool expectState(const ScriptStep& step, Probe probe, bool want, const char* (*word)(bool),
                 const char* what, std::string* message) {
    bool seen = false;
    if (waitFor([&] { return (seen = probe()) == want; }, step.ms)) return true;
    *message = std::string("expected ") + what + " " + word(want) + " within " +
               std::to_string(step.ms) + " ms, seen " + word(seen);
    return false;
}

// The step ends once the panel has read the event and acted on it, so the next step sees what
// it did.
bool pushMcuEvent(const ScriptProbes& probes, uint8_t code, std::string* message) {
    const uint32_t before = probes.eventsHandled(code);
    if (!probes.mcuEvent(code, message)) return false;
    if (waitFor([&] { return probes.eventsHandled(code) > before; }, kMcuHandledMs) ||
        platform::stopRequested())
        return true;
    *message = "the panel did not read and handle " + describeEvent(code) + " within " +
               std::to_string(kMcuHandledMs) + " ms";
    return false;
}

// The touch's key packets are queued, or dropped, once the panel has handled its pen messages:
// a mark posted behind them tells when, and waiting for it takes no simulated time.
bool touch(const ScriptProbes& probes, const ScriptStep& step, std::string* message) {
    const uint32_t before = probes.keyPacketsDropped ? probes.keyPacketsDropped() : 0;
    platform::tapAt(step.x, step.y, step.ms);
    if (!probes.keyPacketsDropped) return true;
    if (!platform::waitInputMark(platform::postInputMark(), kWindowWaitMs)) {
        if (platform::stopRequested()) return false;
        *message =
            "the panel did not handle the touch within " + std::to_string(kWindowWaitMs) + " ms";
        return false;
    }
    const uint32_t dropped = probes.keyPacketsDropped() - before;
    if (dropped == 0) return true;
    *message = "the transmit queue was full: " +
               std::string(dropped == 1 ? "a key packet was" : "key packets were") + " dropped";
    return false;
}

// A key only a person at the full panel could press: on a hidden panel nothing is touched, and
// the wallpaper view takes the touch as its own, as it would a person's.
bool pressKey(const Runner& runner, const ScriptStep& step, std::string* message) {
    if (!windowShown(runner.run)) {
        *message = "the panel is hidden, so no key was pressed";
        return false;
    }
    const ScriptProbes& probes = runner.run.probes;
    const bool full = probes.fullPanelView();
    if (full) return touch(probes, step, message);
    platform::tapAt(step.x, step.y, step.ms);
    *message =
        std::string("the wallpaper view was showing, so the touch ") +
        (probes.colourTap(step.x, step.y) ? "changed the colour scheme" : "opened the full panel") +
        " and no key was pressed";
    return false;
}

// Runs one step; false with the message when it failed, and the pictures it kept in *files.
bool runStep(Runner& runner, const ScriptStep& step, std::string* message,
             std::vector<std::string>* files) {
    const ScriptProbes& probes = runner.run.probes;
    switch (step.op) {
    case ScriptOp::wait:
        platform::sleepMs(step.ms);
        return !platform::stopRequested();
    case ScriptOp::down:
        platform::penDown(step.x, step.y);
        return true;
    case ScriptOp::up:
        platform::penUp(step.x, step.y);
        return true;
    case ScriptOp::tap:
        return touch(probes, step, message);
    case ScriptOp::key:
        return pressKey(runner, step, message);
    case ScriptOp::waitShown:
        if (waitFor([&] { return windowShown(runner.run); }, step.ms)) return true;
        *message =
            "expected the panel shown within " + std::to_string(step.ms) + " ms, seen it hidden";
        return false;
    case ScriptOp::screenshot:
        return platform::writeScreenshot(step.path, message);
    case ScriptOp::mcu:
        return pushMcuEvent(probes, step.event, message);
    case ScriptOp::lcdLoad: {
        MonoPicture picture;
        return readMonoPicture(step.path, &picture, message) && probes.lcdLoad(picture, message);
    }
    case ScriptOp::lcdDump:
        return writeMonoPng(step.path, probes.lcdPicture(), message);
    case ScriptOp::quit:
        return true;
    case ScriptOp::linkPause:
        probes.pauseLink(step.ms);
        return true;
    case ScriptOp::expectShown:
    case ScriptOp::expectHidden:
        return expectState(
            step, [&] { return windowShown(runner.run); }, step.op == ScriptOp::expectShown,
            shownWord, "the panel", message);
    case ScriptOp::expectView:
        return expectState(step, probes.fullPanelView, step.fullView, viewWord, "the view",
                           message);
    case ScriptOp::expectPacket:
        return expectPacket(runner, step, message);
    case ScriptOp::expectNoPacket:
        return expectNoPacket(runner, step, message);
    case ScriptOp::expectLcd:
        return expectLcd(runner.evidence, step, probes, message, files);
    case ScriptOp::expectScreen:
        return expectScreen(runner.evidence, step, message, files);
    case ScriptOp::expectEvent:
        return expectEvent(runner, step, message);
    case ScriptOp::expectNoEvent:
        return expectNoEvent(runner, step, message);
    }
    return true;
}

void writeLine(FILE* to, const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

constexpr const char* kCutMessage = "the run was ended before this step was done";

// Runs the step and keeps its outcome; a failure says where on stderr. A step the ending stopped
// before it passed is cut: the run is unfinished.
bool runRecorded(Runner& runner, const ScriptStep& step, std::string* result = nullptr) {
    Outcome outcome;
    outcome.step = &step;
    outcome.ran = true;
    const uint64_t started = platform::nowMs();
    outcome.startMs = started - benchState.packets.startMs();
    const bool passed =
        !platform::stopRequested() && runStep(runner, step, &outcome.message, &outcome.attachments);
    outcome.cut = !passed && platform::stopRequested();
    outcome.failed = !passed && !outcome.cut;
    if (outcome.cut) {
        runner.cut = true;
        outcome.message = kCutMessage;
        writeLine(stderr, where(runner.run, step) + outcome.message);
    }
    outcome.ms = platform::nowMs() - started;
    runner.previousStartMs = started;
    const ScriptProbes& probes = runner.run.probes;
    // One picture of the LCD after the step, so the failure's and the page's agree.
    std::optional<MonoPicture> lcdAfter;
    if (probes.lcdPicture) lcdAfter = probes.lcdPicture();
    const MonoPicture* lcd = lcdAfter ? &*lcdAfter : nullptr;
    if (outcome.failed && isExpectation(step.op) && probes.mcuConnected && !probes.mcuConnected())
        outcome.message += " (no MCU connected)";
    if (outcome.failed) {
        runner.anyFailed = true;
        writeLine(stderr, where(runner.run, step) + outcome.message);
        keepFailureEvidence(runner.evidence, step, lcd, &outcome.attachments);
        outcome.output = benchState.packets.linesFrom(runner.logMark);
    }
    runner.timeline.add(outcome, lcd);
    if (isExpectation(step.op) || !passed) {
        // Kept for the report only: a long session without one holds no history of its steps.
        if (!runner.run.reportPath.empty()) runner.outcomes.push_back(outcome);
        runner.logMark = benchState.packets.lineCount();
    }
    if (result) *result = outcome.message;
    runner.lastEvidence = outcome.attachments;
    return passed;
}

bool writeEndScreenshot(const ScriptRun& run) {
    std::string error;
    if (run.screenshotAtEnd.empty() || platform::writeScreenshot(run.screenshotAtEnd, &error))
        return true;
    platform::logLine("%s", error.c_str());
    return false;
}

// Standard input, read in blocks: what came after the last line taken.
struct InputLines {
    std::string pending;
    bool ended = false;
};

enum class InputLine : uint8_t { line, tooLong, end };

// Reads into `input` without blocking a stop request; false at the end or a stop.
bool readInputBlock(InputLines& input) {
    while (!input.ended) {
        if (platform::stopRequested()) return false;
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kPollMs)) <= 0) continue;
        char block[4096];
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) input.ended = true;
        if (got > 0) input.pending.append(block, static_cast<size_t>(got));
        return true;
    }
    return false;
}

// The next line of standard input. One longer than maxBytes is passed over to its end, never
// held whole, and told as tooLong.
InputLine readInputLine(InputLines& input, size_t maxBytes, std::string* line) {
    bool tooLong = false;
    for (;;) {
        const size_t newline = input.pending.find('\n');
        const size_t length = std::min(newline, input.pending.size());
        tooLong |= length > maxBytes;
        if (!tooLong) line->assign(input.pending, 0, length);
        if (newline != std::string::npos) {
            input.pending.erase(0, newline + 1);
            return tooLong ? InputLine::tooLong : InputLine::line;
        }
        if (tooLong) input.pending.clear();
        if (!readInputBlock(input)) {
            if (platform::stopRequested() || (input.pending.empty() && !tooLong))
                return InputLine::end;
            input.pending.clear();
            return tooLong ? InputLine::tooLong : InputLine::line;
        }
    }
}

// A line's steps (an include gives several) up to the first that fails; the answer is "ok" with
// a measured latency, or the failure.
std::string runInputSteps(Runner& runner, std::deque<ScriptStep>& kept,
                          const std::vector<ScriptStep>& steps, bool* quit) {
    std::string answer = "ok";
    for (const ScriptStep& step : steps) {
        kept.push_back(step);
        const size_t cases = runner.outcomes.size();
        std::string message;
        const bool passed = runRecorded(runner, kept.back(), &message);
        // A long session keeps only the steps a report case points at.
        if (runner.outcomes.size() == cases) kept.pop_back();
        if (!passed) return "failed " + where(runner.run, step) + message;
        if (step.between) answer = "ok " + message;
        if ((*quit = step.op == ScriptOp::quit)) break;
    }
    return answer;
}

// One line of standard input read and run: the answer as above, or "error " with why it could
// not be read. *quit when a quit line ended the input.
std::string runInputLine(Runner& runner, std::deque<ScriptStep>& kept, ScriptVariables& variables,
                         const std::string& text, int number, bool* quit) {
    std::vector<ScriptStep> steps;
    std::string error;
    runner.lastEvidence.clear();
    *quit = false;
    if (readScriptLine(text, number, runner.run.file, runner.run.probes, &variables, &steps,
                       &error))
        return runInputSteps(runner, kept, steps, quit);
    runner.anyFailed = true;
    return "error " + error;
}

// --json runs each word as the line it stands for; its answer's reason is the text answer's.
JsonBench jsonBench(Runner& runner, std::deque<ScriptStep>& kept, ScriptVariables& variables,
                    const int& number) {
    JsonBench bench;
    bench.runLine = [&](const std::string& line, std::string* error, bool* quit) {
        const std::string answer = runInputLine(runner, kept, variables, line, number, quit);
        if (answer.rfind("ok", 0) == 0) return true;
        *error = answer.substr(answer.find(' ') + 1);
        return false;
    };
    bench.evidence = [&] { return runner.lastEvidence; };
    bench.shown = [&] { return windowShown(runner.run); };
    bench.settings = [&](Settings* settings) {
        platform::Window* window = panelWindow(runner.run);
        return window && platform::sendMessage(window, WM_PANEL_SETTINGS, 0,
                                               reinterpret_cast<intptr_t>(settings)) != 0;
    };
    bench.probes = runner.run.probes;
    return bench;
}

// A line of standard input too long to read, answered as a reading error.
std::string tooLongAnswer(Runner& runner, size_t maxBytes, int number) {
    runner.anyFailed = true;
    const std::string error = "-:" + std::to_string(number) + ": the line is longer than " +
                              std::to_string(maxBytes) + " bytes";
    return runner.run.json ? "{\"ok\":false,\"error\":" + jsonQuoted(error) + "}"
                           : "error " + error;
}

// One answer a line: "ok", or the failure or reading error as "-:LINE: message" (or with --json,
// one JSON object). True when a quit line ended the input.
bool runStandardInput(Runner& runner, std::deque<ScriptStep>& kept) {
    ScriptVariables variables = runner.run.variables;
    InputLines input;
    std::string text;
    int number = 1;
    const JsonBench bench = jsonBench(runner, kept, variables, number);
    const size_t maxBytes = runner.run.json ? kMaxJsonLineBytes : platform::kMaxInputLineBytes;
    for (InputLine got; (got = readInputLine(input, maxBytes, &text)) != InputLine::end; ++number) {
        bool quit = false;
        if (got == InputLine::tooLong)
            writeLine(stdout, tooLongAnswer(runner, maxBytes, number));
        else
            writeLine(stdout, runner.run.json
                                  ? answerJsonRequest(text, bench, &quit)
                                  : runInputLine(runner, kept, variables, text, number, &quit));
        if (quit) return true;
    }
    return false;
}

int runScript(void* arg) {
    std::unique_ptr<const ScriptRun> owned(static_cast<const ScriptRun*>(arg));
    Runner runner(*owned);
    runner.previousStartMs = platform::nowMs();
    // Kept in place for the outcomes that point at them.
    std::deque<ScriptStep> fromInput;
    bool ended = false, quit = false;
    ScriptStep windowWait;
    windowWait.text = "wait for the panel window";
    if (!waitFor([&] { return panelWindow(runner.run) != nullptr; }, kWindowWaitMs)) {
        // Still a report of this run: it failed, or was ended, before its first line.
        const bool cut = platform::stopRequested();
        Outcome outcome;
        outcome.step = &windowWait;
        outcome.ran = true;
        outcome.failed = !cut;
        outcome.cut = cut;
        outcome.message = cut ? kCutMessage : "no panel window";
        runner.anyFailed = outcome.failed;
        runner.cut = cut;
        runner.outcomes.push_back(outcome);
    } else if (runner.run.file == "-") {
        quit = runStandardInput(runner, fromInput);
        ended = true;
    } else {
        for (const ScriptStep& step : runner.run.steps) {
            if (!runRecorded(runner, step) || step.op == ScriptOp::quit) {
                ended = !runner.cut;
                quit = step.op == ScriptOp::quit;
                break;
            }
        }
        // Without a window nobody could carry on where the script stops.
        ended |= runner.run.endAtEnd && !runner.cut;
    }
    if (!writeEndScreenshot(runner.run)) runner.anyFailed = true;
    if (!writeReport(runner.run, runner.started, runner.outcomes)) runner.anyFailed = true;
    if (!writeHtmlReport(runner.run, runner.started, platform::nowMs() - runner.startedMs,
                         runner.anyFailed, runner.timeline))
        runner.anyFailed = true;
    for (const std::string& golden : runner.evidence.goldensWritten)
        writeLine(stderr, "frontpanel: golden written: " + golden);
    // A file script that ran out of lines leaves a window running.
    if ((ended || runner.anyFailed) && runner.run.ending)
        runner.run.ending(runner.anyFailed ? EndingReason::scriptFailed
                          : quit           ? EndingReason::scriptQuit
                                           : EndingReason::scriptEnd);
    return runner.anyFailed ? 1 : runner.cut ? kExitScriptCut : 0;
}

} // namespace

platform::Thread* startScript(const ScriptRun& run) {
    auto* copy = new ScriptRun(run);
    platform::Thread* thread = platform::startThread("script", runScript, copy);
    if (!thread) delete copy;
    return thread;
}

} // namespace testbench
