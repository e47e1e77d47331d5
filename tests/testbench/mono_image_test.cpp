/*
 * Tests the monochrome picture reader and the 1-bit PNG writer: decoding plain and raw PBM into
 * dots, refusing what is not a picture, and writing a PNG that reads back dot for dot, with the
 * file's path named in the errors.
 */
#include "testbench/mono_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/support.h"

using namespace testbench;

namespace {

// Marks a failed decode with width -1, so each case can check the outcome and the error together.
MonoPicture decoded(const std::string& bytes, std::string* error) {
    MonoPicture picture;
    if (!decodeMonoPicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture,
                           error))
        picture.width = -1;
    return picture;
}

// Plain and raw PBM, comments and the raw rows' padding bits: the same 9 x 2 picture.
TEST(MonoPicture, ReadsBothPbmForms) {
    const std::string plain = "P1\n# an LCD\n9 2\n1 0 0 0 0 0 0 0 1\n010000000\n";
    // Raw rows are padded to whole bytes, two for 9 dots, and read from the high bit. 80 80 sets
    // dots 0 and 8 of row one, and 40 00 sets dot 1 of row two, index 10, matching the plain rows.
    const std::string raw = std::string("P4 9 2\n") + '\x80' + '\x80' + '\x40' + '\x00';
    for (const std::string& bytes : {plain, raw}) {
        std::string error;
        MonoPicture picture = decoded(bytes, &error);
        ASSERT_EQ(picture.width, 9) << error;
        ASSERT_EQ(picture.height, 2);
        std::vector<uint8_t> expected(18, 0);
        expected[0] = expected[8] = expected[10] = 1;
        EXPECT_EQ(picture.dots, expected) << bytes.substr(0, 2);
    }
}

TEST(MonoPicture, RefusesWhatIsNotAPicture) {
    const char* cases[] = {"",       "P1",         "P1\n3 1\n1 0", "P4 8 2\n\x01",
                           "P1 0 1", "P1 99999 1", "GIF89a",       "\x89PNG\r\n\x1a\nxx"};
    for (const char* bytes : cases) {
        std::string error;
        EXPECT_EQ(decoded(bytes, &error).width, -1) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

// A 1-bit PNG read back gives the same dots; a lit dot is black.
TEST(MonoPicture, WritesOneBitPngThatReadsBack) {
    MonoPicture picture{340, 120, std::vector<uint8_t>(340 * 120, 0)};
    for (int i = 0; i < 340 * 120; i += 7) picture.dots[i] = 1;
    const std::string folder = testsupport::makeTempDir("mono");
    std::string error;
    ASSERT_TRUE(writeMonoPng(folder + "/lcd.png", picture, &error)) << error;
    std::ifstream in(folder + "/lcd.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Byte 24 of a PNG is the IHDR bit depth: it follows the 8 signature bytes and the 4 bytes
    // each of length, type, width and height.
    EXPECT_EQ(static_cast<uint8_t>(bytes[24]), 1) << "bit depth";
    MonoPicture back;
    ASSERT_TRUE(readMonoPicture(folder + "/lcd.png", &back, &error)) << error;
    EXPECT_EQ(back.width, 340);
    EXPECT_EQ(back.dots, picture.dots);
    EXPECT_FALSE(writeMonoPng(folder + "/missing/lcd.png", picture, &error));
    EXPECT_NE(error.find("missing/lcd.png"), std::string::npos);
    EXPECT_FALSE(readMonoPicture(folder + "/none.png", &back, &error));
    EXPECT_NE(error.find("none.png"), std::string::npos);
}

} // namespace
