// Lines for the person running the program, on stderr. Warnings (a device that cannot be used, a
// link lost, settings not saved) are shown unless --quiet; detail lines only with --verbose.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void setVerbose(bool verbose);
bool verbose();
void setQuiet(bool quiet);
// printf-style; each adds the line end.
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shown whatever --quiet says: errors, and what the person asked to be told.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For an ending that cannot wait on anything a stuck thread may hold, stderr's lock and a full
// pipe included: one line through a description of our own that never blocks.
void logLineNow(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from outside (arguments, file names, targets) made safe for one terminal line: control
// characters, DEL and bytes that are not UTF-8 become \n, \t, \xNN escapes; a backslash is doubled.
std::string printable(std::string_view text);
// Such text quoted inside a message: printable, in single quotes, cut after a few dozen characters
// ("..."), so the message stays one short line.
std::string quoted(std::string_view text);
// Edits from one name to another, a swap of neighbours counting as one ("--devcie", "--device"):
// how a mistyped name finds the one it was meant as.
size_t editDistance(std::string_view a, std::string_view b);

} // namespace platform
