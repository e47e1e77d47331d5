/*
 * Checks the platform log by capturing stderr around each call. Every message comes out as one
 * line with the program's prefix, with control bytes and invalid UTF-8 bytes written as \xNN
 * escapes. Long lines are cut short, and the quiet switch silences only warnings.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs write with stderr captured and returns exactly what it printed. The capture must start
// before write runs, or the output goes to the real stderr.
std::string logged(void (*write)()) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

// Whatever a message carries (a path with an escape sequence, bytes that are no UTF-8), the
// line on stderr is one line of plain text.
TEST(Log, EveryLineIsOnePrefixedLineWithoutControlCharacters) {
    struct Case {
        const char* text;
        const char* line;
    } const cases[] = {
        {"plain", "frontpanel: plain\n"},
        {"card \x1b[31mred\x1b[0m", "frontpanel: card \\x1b[31mred\\x1b[0m\n"},
        {"two\nlines\r", "frontpanel: two\\x0alines\\x0d\n"},
        {"caf\xc3\xa9 \xff \xc2\x9b", "frontpanel: caf\xc3\xa9 \\xff \\xc2\\x9b\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        platform::logLine("%s", c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.text;
    }
    // 5000 bell bytes, each escaped to several characters, would far exceed the cap. The result
    // must stay within 1024 bytes, still end in a newline and keep no raw bell.
    const std::string longLine =
        logged([] { platform::logLine("%s", std::string(5000, '\x07').c_str()); });
    EXPECT_LE(longLine.size(), 1024u);
    EXPECT_EQ(longLine.back(), '\n');
    EXPECT_EQ(longLine.find('\x07'), std::string::npos);
}

TEST(Log, QuietSilencesWarningsButNotWhatMustBeSaid) {
    platform::setQuiet(true);
    EXPECT_EQ(logged([] { platform::logWarning("device lost"); }), "");
    EXPECT_EQ(logged([] { platform::logLine("cannot write x"); }), "frontpanel: cannot write x\n");
    // Quiet is process-wide state, so it is turned off again before the test ends.
    platform::setQuiet(false);
    EXPECT_EQ(logged([] { platform::logWarning("device lost"); }), "frontpanel: device lost\n");
}

} // namespace
