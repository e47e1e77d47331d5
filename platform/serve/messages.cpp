// What a viewer and the command line hand the server: addresses, viewer messages, the token.
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/serve.h"

namespace platform {

namespace {

// Parses a whole decimal int within [low, high]; text over six characters is refused before
// parsing, and trailing characters fail because the parse must end exactly at the text's end. For
// example, "65536" parses but fails a 65535 bound.
bool parseNumber(std::string_view text, int low, int high, int* value) {
    if (text.empty() || text.size() > 6) return false;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && at == end && *value >= low && *value <= high;
}

bool isLoopback(const std::string& host, bool* known) {
    in_addr v4{};
    in6_addr v6{};
    *known = true;
    if (host == "localhost") return true;
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    *known = false;
    return false;
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string hexOf(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; i++) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool makeToken(const std::string& path, std::string* token, std::string* error) {
    // Half as many bytes as hex digits, so the token is exactly kServeTokenHexDigits long.
    uint8_t bytes[kServeTokenHexDigits / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked. The loop continues from where it stopped,
        // retries an interrupted call, and gives up on any other error or a zero return.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::string("cannot make a viewer token: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    *token = hexOf(bytes, sizeof bytes);
    const std::string line = *token + "\n";
    // The token is written with a trailing newline, which loadServeToken strips on reading.
    if (!replaceFile(path, line.data(), line.size(), error, 0600)) return false;
    logLine("a new viewer token was written to %s (mode 0600): the page asks for it", path.c_str());
    return true;
}

} // namespace

bool parseServeAddress(const std::string& text, ServeAddress* address, std::string* error) {
    std::string host = "127.0.0.1";
    std::string port = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            host.clear(); // an IPv6 address goes in brackets, or its last part reads as a port
    }
    // An unbracketed IPv6 text such as "::1:8080" has left an empty host here, which isLoopback
    // marks unknown, so it is refused.
    bool known = false;
    const bool loopback = isLoopback(host, &known);
    if (!parseNumber(port, 0, 65535, &address->port) || !known) {
        *error = "--serve wants [ADDR:]PORT (an IP address, [IPv6] or localhost, and a port 0 to "
                 "65535), got '" +
                 printable(text) + "'";
        return false;
    }
    // Host and loopback are stored only when both the port and the host passed.
    address->host = host;
    address->loopback = loopback;
    return true;
}

bool parseViewerMessage(std::string_view text, ViewerMessage* message) {
    if (text.size() > kMaxViewerMessageBytes) return false;
    if (text == "hello" || text.starts_with("hello ")) {
        message->kind = ViewerMessageKind::hello;
        // "hello" alone gives an empty token, and "hello abc" gives "abc". A token over
        // kServeTokenHexDigits or holding whitespace fails.
        message->token = std::string(text.substr(std::min<size_t>(text.size(), 6)));
        return message->token.size() <= kServeTokenHexDigits &&
               message->token.find_first_of(" \t\r\n") == std::string::npos;
    }
    const bool down = text.starts_with("down ");
    if (!down && !text.starts_with("up ")) return false;
    text.remove_prefix(down ? 5 : 3);
    // What is left is "X Y": "down 10 20" gives 10 and 20. "down 10" fails for want of a space,
    // and "down 10 20 30" fails because "20 30" is not a whole number.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    message->kind = down ? ViewerMessageKind::penDown : ViewerMessageKind::penUp;
    return parseNumber(text.substr(0, space), 0, 0xFFFF, &message->x) &&
           parseNumber(text.substr(space + 1), 0, 0xFFFF, &message->y);
}

bool sameToken(std::string_view a, std::string_view b) {
    // The length of a guess is no secret worth keeping; its bytes are compared in full.
    unsigned differ = a.size() == b.size() ? 0 : 1;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
    return differ == 0;
}

bool loadServeToken(const std::string& path, std::string* token, std::string* error) {
    struct stat info;
    // Only a missing file makes a new token; any other stat failure falls through to the read,
    // which reports it.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return makeToken(path, token, error);
    // A regular file with any group or other permission bit is refused; non-regular files skip
    // this check.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        *error = "--serve-token " + printable(path) +
                 " may be read by others: chmod 600 it, or name a new file";
        return false;
    }
    std::string text, reason;
    if (!readInputFile(path, &text, &reason)) {
        *error = "cannot read --serve-token " + printable(path) + ": " + reason;
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the length and the absence of whitespace are checked, not that the characters are hex
    // digits.
    if (text.size() < 16 || text.size() > kServeTokenHexDigits ||
        text.find_first_of(" \t\r\n") != std::string::npos) {
        *error = "--serve-token " + printable(path) +
                 " holds no token (one line of 16 to 64 characters, no spaces)";
        return false;
    }
    *token = text;
    return true;
}

} // namespace platform
