// The four settings in "\Storage Card\tzSET.DAT".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

constexpr const char* kSettingsCardPath = "\\Storage Card\\tzSET.DAT";

// Reads up to seven characters; only the first four count, each matched exactly.
Settings parseSettings(const uint8_t* data, size_t size);

void loadSettings();
void saveSettings();
void saveSettingsIfChanged();
