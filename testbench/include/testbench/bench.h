// The bench as the front end wires it to the panel: the MCU the scripts drive, the probes that
// let a script see the panel's keys, packets, view and LCD, and the bench-only options.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "testbench/script.h"

namespace sim {
struct Simulator;
}

namespace testbench {

// The built-in simulator behind the first device mapped to one (null: none), and the plugin's
// control socket (--sim-control). Set before any thread starts.
void setSimulator(sim::Simulator* simulator);
sim::Simulator* simulator(); // any thread
void setSimControl(const std::string& socket);
// Handed to the link on simulated time with the plugin (LinkObservers::tellDeviceTime): the
// plugin is told the run's time before each open and transfer, so its radio moves in step.
bool tellSimTime(std::string* reason);

// The panel's probes; mcu and lcd-load lines only where a simulator or control socket is set.
ScriptProbes scriptProbes();

// The script beside the panel: begun before the message loop, stopped and joined first when
// the run ends, before the panel goes, so no step sees the panel taken down. endScript (which
// stops it too) is false when none was begun; *result is the script thread's (startScript).
void beginScript(const ScriptRun& run);
void stopScript();
bool endScript(int* result);
// After the run: the recording ends with its last wait, it and the packet log are put in place,
// the MCU is let go. False (the reasons on stderr) when a file could not be written.
bool closeBench();

// Where a failed step's pictures go: --artifacts, else beside the report ("out/run.xml" ->
// "out/run-artifacts"), else beside the HTML report, else "frontpanel-artifacts" here.
std::string artifactsFolder(const std::string& artifacts, const std::string& report,
                            const std::string& htmlReport);
// Whether that folder is one or can be made when needed; false with the reason (before a run).
bool checkArtifactsFolder(const std::string& folder, std::string* error);

// --list-keys: the key names scripts use, their labels and where a tap lands.
void listKeys(const char* (*keyboardKey)(const char* panelKey) = nullptr);
// --clock: "YYYY-MM-DD HH:MM", a real date; the weekday follows from it.
bool parseClock(const std::string& text, platform::LocalTime* out);

} // namespace testbench
