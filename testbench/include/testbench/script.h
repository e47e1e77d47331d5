// Input scripts for headless runs, demos and CI: one command a line, run on a thread of its own
// against the display's test input API. What a script checks beyond the window (where a key is,
// the packets, the LCD, the view, the MCU) comes in as ScriptProbes (bench.h has the panel's).
// The words are listed in kScriptHelp; a word starting with # ends the line (a comment).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "testbench/mono_image.h"

namespace testbench {

enum class ScriptOp {
    wait,
    down,
    up,
    tap,
    key, // a tap where the full view pictures the key; fails when the panel cannot take it
    waitShown,
    screenshot,
    mcu,
    lcdLoad,
    lcdDump,
    quit,
    linkPause,
    expectShown,
    expectHidden,
    expectView,
    expectPacket,
    expectNoPacket,
    expectLcd,
    expectEvent,
    expectNoEvent,
    expectScreen,
};

struct ScriptStep {
    ScriptOp op = ScriptOp::wait;
    int line = 0;
    int x = 0;
    int y = 0;
    uint32_t ms = 0;
    uint32_t minMs = 0;   // expect-packet ... between minMs ms
    bool between = false; // ms and minMs bound the latency after the step before
    uint8_t event = 0;
    bool fullView = false;
    int width = 0; // expect-lcd/-screen ... region x y width height; 0: the whole picture
    int height = 0;
    uint32_t maxDiff = 0;        // expect-lcd/-screen ... max-diff N: dots that may differ
    bool maxDiffPercent = false; // max-diff N%: a share of the compared dots
    std::string path;            // a file, or the packet pattern
    std::string mask;            // expect-lcd/-screen ... mask FILE: only its lit dots are compared
    std::string text;            // the line as written, comment and blanks around it dropped
    std::string file;            // the included script the line comes from; empty: the run's file
};

constexpr uint32_t kDefaultTapHoldMs = 100;
constexpr uint32_t kDefaultWaitShownMs = 10000;
constexpr uint32_t kDefaultExpectMs = 2000;

// For --help: lines of 80 columns at most.
constexpr const char* kScriptHelp =
    "  wait MS | down X Y | up X Y | tap X Y [MS] | key NAME [MS] | wait-shown [MS]\n"
    "  screenshot FILE | mcu EVENT | lcd-load FILE | lcd-dump FILE | quit\n"
    "  expect-shown [MS] | expect-hidden [MS] | expect-view full|wallpaper [MS]\n"
    "  expect-packet WHAT [MS] | expect-no-packet WHAT MS | expect-lcd FILE [MS]\n"
    "  expect-packet WHAT between MIN MAX | expect-event EVENT [MS]\n"
    "  expect-no-event EVENT MS | link-pause MS | include FILE | set NAME VALUE\n"
    "  expect-lcd FILE [MS] [region X Y W H | mask FILE] [max-diff N | N%]\n"
    "  expect-screen FILE [MS] [region X Y W H | mask FILE] [max-diff N | N%]\n"
    "  ${NAME} in a line is the value set (or given with --define NAME=VALUE)";

// Set by the front end; a null probe means the words that need it are refused when read.
struct ScriptProbes {
    // The centre of the named key in window pixels; false for a name no key has.
    bool (*keyPoint)(const std::string& name, int* x, int* y) = nullptr;
    // Packets written to the MCU: whether a pattern can be read, how many were written so far,
    // and whether the one at `index` matches (with its description in `seen`).
    bool (*checkPacketPattern)(const std::string& pattern, std::string* error) = nullptr;
    size_t (*packetCount)() = nullptr;
    bool (*packetMatches)(size_t index, const std::string& pattern, std::string* seen) = nullptr;
    // When the packet at `index` was written (platform::nowMs).
    uint64_t (*packetMs)(size_t index) = nullptr;
    // Events read from the MCU: how many so far, and the one at `index` with when it was read.
    size_t (*eventCount)() = nullptr;
    bool (*eventAt)(size_t index, uint8_t* code, uint64_t* ms) = nullptr;
    // How many events of the code the panel has read and handled so far.
    uint32_t (*eventsHandled)(uint8_t code) = nullptr;
    // Whether an MCU answers the link; a failed expectation says so when none does.
    bool (*mcuConnected)() = nullptr;
    // How many key packets the full transmit queue has dropped so far; a touch that lost one fails.
    uint32_t (*keyPacketsDropped)() = nullptr;
    // Stops the link's reads and writes for ms; then it recovers.
    void (*pauseLink)(uint32_t ms) = nullptr;
    bool (*fullPanelView)() = nullptr;
    // Whether a touch at the point of the wallpaper view changes the colour scheme, where
    // elsewhere it opens the full panel.
    bool (*colourTap)(int x, int y) = nullptr;
    // The LCD as the panel last decoded it.
    MonoPicture (*lcdPicture)() = nullptr;
    // The MCU, where the front end can drive one.
    bool (*mcuEvent)(uint8_t code, std::string* error) = nullptr;
    bool (*lcdLoad)(const MonoPicture& picture, std::string* error) = nullptr;
};

// Reads one line; false with the reason. A blank or comment line gives op quit with line 0.
bool parseScriptLine(const std::string& line, int number, const ScriptProbes& probes,
                     ScriptStep* step, std::string* error);
// What ${NAME} stands for: set lines, and --define, which a set line leaves as it is.
struct ScriptVariables {
    std::map<std::string, std::string> values;
    std::set<std::string> defined;
};
constexpr int kMaxIncludeDepth = 16;
// What one script may come to with its includes, each include counted every time it is read:
// lines read and steps made. A file of short lines at the size limit stays below both.
constexpr size_t kMaxScriptLines = 500000;
constexpr size_t kMaxScriptSteps = 400000;

// One line of a script with set, include and ${NAME}: its steps (none, one, or an included
// script's) are appended; the error reads "FILE:LINE: reason". Includes are found beside `file`
// ("-": the current folder).
bool readScriptLine(const std::string& line, int number, const std::string& file,
                    const ScriptProbes& probes, ScriptVariables* variables,
                    std::vector<ScriptStep>* steps, std::string* error);
// Reads every line before anything runs; the error reads "FILE:LINE: reason".
bool parseScript(const std::string& text, const std::string& file, const ScriptProbes& probes,
                 std::vector<ScriptStep>* steps, std::string* error);
bool loadScript(const std::string& path, const ScriptProbes& probes, std::vector<ScriptStep>* steps,
                std::string* error, ScriptVariables variables = {});
// NAME=VALUE (--define) into variables; false with the reason.
bool defineVariable(const std::string& text, ScriptVariables* variables, std::string* error);

struct ScriptRun {
    std::string file;              // names the lines in messages; "-" reads standard input
    ScriptVariables variables;     // --define, for lines read from standard input
    bool json = false;             // standard input as JSON lines (json_protocol.h)
    std::vector<ScriptStep> steps; // from the file
    ScriptProbes probes;
    std::string screenshotAtEnd; // written when the script ends, before a quit takes effect
    std::string reportPath;      // JUnit XML: one test case per expect line and failed step
    std::string htmlReportPath;  // the run told on one page: steps, packets, pictures
    std::string artifacts;       // the folder of a failed step's pictures (empty: none kept)
    bool updateGoldens = false;  // a missing or differing golden is written, not failed
    std::vector<std::pair<std::string, std::string>> about; // the page's summary: version, ...
    bool endAtEnd = false;          // the last line ends the run (no window to carry on in)
    std::string windowClass;        // the panel window's: waited for, and shown or hidden
    EndingRequest ending = nullptr; // asked to end the program when the script ends it
};

// A report of a script that could not be read: the error as its one failing case, so a report
// left by an earlier run never stands for this one. False with the reason on stderr.
bool writeErrorReport(const std::string& reportPath, const std::string& file,
                      const std::string& error);

// Starts the script on its own thread once the panel window exists. requestStop ends it early.
// The thread's result (joinThread) is 0, or 1 when a step failed: the first failure of a file
// script ends the program; standard input answers each line and carries on. A run stopped
// before its script was done (a step cut short, or lines of the file left) is kExitScriptCut
// when nothing failed; its report gives the cut step as an error.
constexpr int kExitScriptCut = 4;
platform::Thread* startScript(const ScriptRun& run);

// Writes the touches of an interactive session as a script, with the waits between them; the
// file is put in place whole when the bench closes (false with the reason if it cannot be).
bool startRecording(const std::string& path, std::string* error);
// The display's touch observer (DisplayOptions::touchObserved). No-op unless recording; any thread.
void recordTouch(platform::Touch touch, int x, int y);
// An MCU event the person played through the simulator's keys, replayed as an mcu line.
void recordMcuEvent(uint8_t event);

} // namespace testbench
