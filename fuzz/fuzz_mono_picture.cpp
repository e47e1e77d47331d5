// LCD pictures (PNG, PBM) are handed to expect-lcd and lcd-load by whoever writes the scripts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testbench/mono_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testbench::MonoPicture picture;
    std::string error;
    if (testbench::decodeMonoPicture(data, size, &picture, &error) &&
        picture.dots.size() != static_cast<size_t>(picture.width) * picture.height)
        __builtin_trap();
    return 0;
}
