// One-bit pictures of the MCU's LCD for scripts: PNG (written 1-bit, read in any format) and PBM.
// A lit dot is black in the file, as on the glass of a real LCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testbench {

// One byte a dot, nonzero = lit, rows top first.
struct MonoPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;
};

// PNG or PBM (P1 or P4), told apart by their first bytes.
bool decodeMonoPicture(const uint8_t* data, size_t size, MonoPicture* picture, std::string* error);
bool readMonoPicture(const std::string& path, MonoPicture* picture, std::string* error);
// A 1-bit PNG in memory; false when libpng could not make one.
bool encodeMonoPng(const MonoPicture& picture, std::vector<uint8_t>* encoded);
bool writeMonoPng(const std::string& path, const MonoPicture& picture, std::string* error);

} // namespace testbench
