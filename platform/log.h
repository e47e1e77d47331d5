// Diagnostics for --verbose: one line each on stderr; silent by default, as the panel is.
#pragma once

namespace platform {

void setVerbose(bool verbose);
bool verbose();
// printf-style; adds the line end.
void logVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
