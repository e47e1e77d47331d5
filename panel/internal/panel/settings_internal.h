// The settings file's bytes, and the save the change test makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"
#include "panel/settings.h"

// Reads up to seven characters; only the first four count, each matched exactly.
Settings parseSettings(const uint8_t* data, size_t size);
void saveSettings();
