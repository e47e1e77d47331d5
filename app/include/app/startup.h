// Start-up, the message loop and the one ending.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

constexpr const char* kMainTitle = "VELDT_VER120";     // string 1
constexpr const char* kMainClassName = "VELDT_VER120"; // string 2
constexpr const char* kHomeLauncherCardPath = "\\Storage Card\\App\\tzFD_Home.exe";

// False when the program is not to run: another copy runs (brought to the front), or the
// window, the link thread or the drawing surfaces could not be made.
bool startUp(void* instance);
bool registerMainClass(const std::string& className);
bool launchProgram(const std::string& cardPath);
// The message loop with its accelerator step, until the quit message; returns its exit code.
int runMessageLoop();
// The one ending, whichever way out ended the loop (the exit corner, the window's close, a
// signal, a script's quit) or when startUp failed: sends to this thread refused, changed
// settings saved as the save tick saves them, the link thread stopped and joined, the single
// instance given up, the window destroyed, the drawing surfaces and the artwork freed.
void endPanel();
// The program entry after the platform is set up: startUp, the loop, then the ending.
// showOnStart puts the panel in front at once instead of waiting for the MCU (a bench).
// Returns the exit code.
int runPanel(void* instance, bool showOnStart = false);
