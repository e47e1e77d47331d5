// The settings file comes from a storage card anyone can write to.
#include <cstddef>
#include <cstdint>

#include "panel/settings_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The colour scheme indexes the mirror's colour table.
    Settings parsed = parseSettings(data, size);
    if (parsed.colourMode < 0 || parsed.colourMode > 4) __builtin_trap();
    return 0;
}
