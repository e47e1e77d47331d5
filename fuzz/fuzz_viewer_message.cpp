// What a viewer's page sends over its socket, and the --serve address from the command line: both
// come from outside the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serve.h"

namespace {

// What parses is what the server acts on: a token it may compare, a point a pen may go to.
void checkMessage(std::string_view text) {
    platform::ViewerMessage message;
    if (!platform::parseViewerMessage(text, &message)) return;
    if (text.size() > platform::kMaxViewerMessageBytes) __builtin_trap();
    if (message.kind == platform::ViewerMessageKind::hello) {
        if (message.token.size() > platform::kServeTokenHexDigits) __builtin_trap();
        if (!platform::sameToken(message.token, message.token)) __builtin_trap();
        if (message.token.find(' ') != std::string::npos) __builtin_trap();
        return;
    }
    if (message.x < 0 || message.y < 0 || message.x > 0xFFFF || message.y > 0xFFFF)
        __builtin_trap();
    // The same point said plainly reads back the same.
    const std::string plain =
        std::string(message.kind == platform::ViewerMessageKind::penDown ? "down " : "up ") +
        std::to_string(message.x) + " " + std::to_string(message.y);
    platform::ViewerMessage again;
    if (!platform::parseViewerMessage(plain, &again) || again.x != message.x ||
        again.y != message.y || again.kind != message.kind)
        __builtin_trap();
}

void checkAddress(const std::string& text) {
    platform::ServeAddress address;
    std::string error;
    if (!platform::parseServeAddress(text, &address, &error)) {
        for (unsigned char c : error)
            if (c < 0x20 || c == 0x7F) __builtin_trap();
        return;
    }
    if (address.port < 0 || address.port > 65535 || address.host.empty()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkMessage(text);
    checkAddress(text);
    return 0;
}
