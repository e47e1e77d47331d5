// Start-up, the message loop and the endings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

constexpr const char* kMainTitle = "VELDT_VER120";     // string 1
constexpr const char* kMainClassName = "VELDT_VER120"; // string 2
constexpr const char* kHomeLauncherCardPath = "\\Storage Card\\App\\tzFD_Home.exe";
constexpr int kMainWidth = 800, kMainHeight = 480;

int startUp(void* instance);
bool registerMainClass(const std::string& className);
int launchProgram(const std::string& cardPath);
// The message loop with its accelerator step, until the quit message; returns its exit code.
int runMessageLoop();
// The clean stop once the loop has ended: sends to this thread refused, the link thread stopped
// and joined, the window destroyed without running the quit logic again, the instance released,
// the drawing surfaces and the artwork freed.
void stopPanel();
// The program entry after the platform is set up: startUp, the loop, then the clean stop.
// Returns the exit code.
int runPanel(void* instance);
