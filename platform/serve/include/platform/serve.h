// The panel in a browser: one page and a WebSocket from an embedded web server, showing the frames
// the glass shows and, when allowed, taking a viewer's clicks as pen down and up. The UI thread
// only hands frames over; a slow viewer loses frames, never the panel its pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace platform {

// Enough for a fitter and a bench's watchers; each one costs a sender thread and a compressor.
constexpr int kMaxViewers = 4;
// A viewer says only "hello TOKEN", "down X Y" and "up X Y": anything longer is not one of ours.
constexpr size_t kMaxViewerMessageBytes = 256;
// A token file holds this many hex digits of random bytes (and at most this many are read).
constexpr size_t kServeTokenHexDigits = 64;

struct ServeAddress {
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 literal, or "localhost"
    int port = 0;                   // 0: a free port, told on stderr
    bool loopback = true;
};
// "[ADDR:]PORT", "[::1]:PORT": a bare port is loopback. False with a one-line reason.
bool parseServeAddress(const std::string& text, ServeAddress* address, std::string* error);

enum class ViewerMessageKind : uint8_t { hello, penDown, penUp };
struct ViewerMessage {
    ViewerMessageKind kind = ViewerMessageKind::hello;
    std::string token; // hello's, may be empty
    int x = 0, y = 0;  // window pixels
};
// One text message of a viewer; false for anything else.
bool parseViewerMessage(std::string_view text, ViewerMessage* message);
// Compares without an early exit, so the time taken tells nothing of where a guess went wrong.
bool sameToken(std::string_view a, std::string_view b);

// The token in FILE, or a new random one written there (mode 0600) when FILE is missing, said
// once on stderr. A file that others may read is refused. False with a one-line reason.
bool loadServeToken(const std::string& path, std::string* token, std::string* error);

struct ServeOptions {
    ServeAddress address;
    std::string token;    // empty: none asked (loopback only)
    bool control = false; // view-only unless set
    // The link as the person at the panel is told of it ("waiting", "connected", "lost"); read
    // on the server's threads.
    const char* (*linkState)() = nullptr;
};
// A non-loopback address without a token is refused: false with a one-line reason.
bool checkServeOptions(const ServeOptions& options, std::string* error);
// Starts the server and says its address on stderr, once the options pass the check. False with
// a one-line reason.
bool startServing(const ServeOptions& options, std::string* error);
// Closes every viewer and joins the server's threads; nothing happens when none was started.
void stopServing();
// The address actually served (its port when 0 was asked); 0 when not serving.
int servedPort();
// Frame messages sent to viewers since the start: what a bench shows it measured.
uint64_t servedFrames();

// The display's frame observer: a bordered window's framebuffer changed in the given rows (all
// of it when there are none). UI thread; returns at once while nobody watches.
void serveFrame(Window* window, const uint32_t* pixels, int width, int height,
                const PixelRect* areas, size_t areaCount);

} // namespace platform
