// Start-up, the message loop and the one ending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/state.h"
#include "platform/messages.h"

constexpr const char* kMainTitle = "VELDT_VER120";     // string 1
constexpr const char* kMainClassName = "VELDT_VER120"; // string 2
constexpr const char* kHomeLauncherCardPath = "\\Storage Card\\App\\tzFD_Home.exe";

// False when the program is not to run: another copy runs (brought to the front), or the
// window, the link thread or the drawing surfaces could not be made.
bool startUp(const LinkObservers& observers = {});
bool registerMainClass(const std::string& className);
bool launchProgram(const std::string& cardPath);
// The message loop with its accelerator step, until the quit message; returns its exit code.
int runMessageLoop();
// The one door out, from any thread: the first reason asked for is the run's; the loop ends as
// soon as the window exists. Handed to whoever may end the run.
void requestEnding(EndingReason reason);
// The panel's part of the ending, whichever way out ended the loop or when startUp failed: sends
// to this thread refused, then what runs beside the panel stopped (stopBeside) while the panel is
// still whole, changed settings saved as the save tick saves them, a key still held released, the
// link thread stopped and joined, the single instance given up, the window destroyed, the drawing
// surfaces and the artwork freed.
void endPanel(const std::function<void()>& stopBeside = {});
// startUp, the loop, then endPanel. showOnStart puts the panel in front at once instead of
// waiting for the MCU (a bench). Returns the exit code.
int runPanel(bool showOnStart = false, const LinkObservers& observers = {},
             const std::function<void()>& stopBeside = {});

// A whole run once options and devices are set: what the front end chose, and the bench beside
// the panel, which starts before the loop, is stopped first at the ending, may fail the run after
// it, and closes last (false when its files could not be written, which fails a run that had
// passed).
struct ProgramRun {
    bool showOnStart = false;
    LinkObservers observers;
    std::function<bool(std::string* error)> selectDisplay;
    std::function<void()> startBench;
    std::function<void()> stopBench;
    std::function<int(int exitCode)> finishBench;
    std::function<bool()> closeBench;
};
// Signals, the display, the panel and the bench, and the whole teardown in one place; returns the
// exit code (kExitNoDisplay when no display could be had or it went away).
int runProgram(const ProgramRun& run);
// Handed to the display: it went away under the running program. The ending runs at once on the
// display thread, which cannot go back into the display library, and the process ends there.
[[noreturn]] void endForLostDisplay();
