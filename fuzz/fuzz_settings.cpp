// The settings file comes from a storage card anyone can write to.
#include <cstddef>
#include <cstdint>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParsedSettings parsed = parseSettings(data, size);
    bool inRange = parsed.usbNavi >= 0 && parsed.usbNavi <= 1 && parsed.auxAutoOff >= 0 &&
                   parsed.auxAutoOff <= 1 && parsed.colourMode >= 0 && parsed.colourMode <= 4 &&
                   parsed.solidPixels >= 0 && parsed.solidPixels <= 1;
    if (!inRange) __builtin_trap();
    return 0;
}
