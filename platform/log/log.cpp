#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
struct Log {
    std::atomic<bool> verbose{false};
    std::atomic<bool> quiet{false};
};
Log gLog;
constexpr size_t kQuotedChars = 32;

constexpr char kPrefix[] = "frontpanel: ";

size_t utf8Length(std::string_view text, size_t i);

// Control characters and broken UTF-8 in a message, whatever put them there (a path, a CLI
// error quoting an argument), become escapes: a line on stderr can never steer the terminal.
void appendSafely(std::string_view text, char* out, size_t* len, size_t cap) {
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t keep = c >= 0x20 && c < 0x7F ? 1 : c >= 0x80 ? utf8Length(text, i) : 0;
        if (keep) {
            if (*len + keep > cap) return;
            std::memcpy(out + *len, text.data() + i, keep);
            *len += keep;
            i += keep;
            continue;
        }
        if (*len + 4 > cap) return;
        const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
        std::memcpy(out + *len, escape, 4);
        *len += 4;
        i++;
    }
}

// The prefixed line with its end in line; its length, 0 when it cannot be formatted.
size_t formatLine(char (&line)[1024], const char* format, va_list args) {
    char message[1024];
    int n = std::vsnprintf(message, sizeof message, format, args);
    if (n < 0) return 0;
    size_t len = sizeof kPrefix - 1;
    std::memcpy(line, kPrefix, len);
    appendSafely(std::string_view(message, std::min(static_cast<size_t>(n), sizeof message - 1)),
                 line, &len, sizeof line - 1);
    line[len] = '\n';
    return len + 1;
}

// One formatted write per line so lines from the two threads never interleave.
void writeLine(const char* format, va_list args) {
    char line[1024];
    if (size_t len = formatLine(line, format, args)) std::fwrite(line, 1, len, stderr);
}

// Length of the well-formed UTF-8 sequence at text[i] (no overlongs or surrogates), else 0.
size_t utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; k++)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    const unsigned char second = byte(i + 1);
    // U+0080 to U+009F are control characters too (0x9B starts a terminal escape).
    if ((lead == 0xC2 && second < 0xA0) || (lead == 0xE0 && second < 0xA0) ||
        (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}
} // namespace

void setVerbose(bool on) {
    gLog.verbose.store(on, std::memory_order_relaxed);
}
bool verbose() {
    return gLog.verbose.load(std::memory_order_relaxed);
}
void setQuiet(bool on) {
    gLog.quiet.store(on, std::memory_order_relaxed);
}

void logWarning(const char* format, ...) {
    if (gLog.quiet.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logVerbose(const char* format, ...) {
    if (!verbose()) return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logLineNow(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    size_t len = formatLine(line, format, args);
    va_end(args);
    // A socket (the journal's) cannot be opened anew, but can be sent to without waiting.
    int fd = ::open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    ssize_t written = fd >= 0 ? ::write(fd, line, len)
                              : ::send(STDERR_FILENO, line, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)written; // nowhere else to say it
    if (fd >= 0) ::close(fd);
}

std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (size_t length = utf8Length(text, i)) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        i++;
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string quoted(std::string_view text) {
    size_t cut = std::min(text.size(), kQuotedChars);
    // Never inside a UTF-8 character.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // Appended, not put in front of a temporary: GCC 12 warns about the latter (-Wrestrict).
    std::string out = "'";
    out += printable(text.substr(0, cut));
    out += cut < text.size() ? "'..." : "'";
    return out;
}

size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace platform
