// Device targets come from the command line and config files, and messages quote them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <strings.h>

#include "platform/devices.h"

namespace {

// One terminal line, and every password= parameter shows no value.
void checkShown(const std::string& shown) {
    for (size_t at = 0; at < shown.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(shown[at]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
        if ((c == '?' || c == '&' || c == ';') &&
            strncasecmp(shown.c_str() + at + 1, "password=", 9) == 0 &&
            shown.compare(at + 10, 3, "***") != 0)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    checkShown(platform::shownTarget(target));
    std::string error;
    if (!platform::mapDevice("DSK1:", target, &error)) checkShown(error);
    platform::clearDeviceMap();
    return 0;
}
