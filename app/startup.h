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
// The program entry after the platform is set up: startUp, the loop with its accelerator step,
// then the clean stop (link thread stopped and joined). Returns the exit code.
int runPanel(void* instance);
