// The four settings in "\Storage Card\tzSET.DAT".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kSettingsCardPath = "\\Storage Card\\tzSET.DAT";

struct ParsedSettings {
    int32_t usbNavi, auxAutoOff, colourMode, solidPixels;
};
// Reads up to seven characters; only the first four count, each matched exactly.
ParsedSettings parseSettings(const uint8_t* data, size_t size);

void loadSettings();
void saveSettings();
void saveSettingsIfChanged();
