// The server: CivetWeb's threads take the page and the viewers' messages; each viewer has a sender
// thread of its own that sends the rows changed since its last send. The frame the UI thread hands
// over is one shared copy with a dirty-row set per viewer, so a viewer that falls behind gets the
// newest rows once it can take them and everything in between is dropped.
#include <civetweb.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/log.h"
#include "platform/serve.h"

namespace platform {

extern const char kServePage[];

namespace {

// A status change (link, shown) reaches a viewer within this; frames go at once.
constexpr auto kStatusPoll = std::chrono::milliseconds(250);
// Row runs sent in one message at most, so a page decodes the first rows while more come.
constexpr int kRowsPerMessage = 120;

struct Viewer {
    mg_connection* connection = nullptr;
    std::string peer;
    bool admitted = false; // gave the token (or none was asked)
    bool closing = false;
    bool toldViewOnly = false;
    bool penDown = false;
    int penX = 0, penY = 0;
    std::vector<uint8_t> dirty; // one flag a row: changed since this viewer's last send
    std::string sentStatus;
    std::thread sender;
};

struct Server {
    std::mutex mutex; // all below but the atomics; held for copies only, never for I/O
    std::condition_variable changed;
    mg_context* context = nullptr;
    ServeOptions options;
    int port = 0;
    std::list<Viewer> viewers;
    std::atomic<int> watching{0}; // admitted viewers: the UI thread's one check
    int width = 0, height = 0;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> touched; // rows the UI handed over since a fill from the glass began
    std::string startError;
};

Server gServer;

Viewer* viewerOf(const mg_connection* connection) {
    for (Viewer& viewer : gServer.viewers)
        if (viewer.connection == connection) return &viewer;
    return nullptr;
}

bool send(mg_connection* connection, int opcode, const void* data, size_t size) {
    mg_lock_connection(connection);
    const int sent = mg_websocket_write(connection, opcode, static_cast<const char*>(data), size);
    mg_unlock_connection(connection);
    return sent > 0;
}

bool sendText(mg_connection* connection, const std::string& text) {
    return send(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
}

void resizeFrame(int width, int height) {
    if (gServer.width == width && gServer.height == height) return;
    gServer.width = width;
    gServer.height = height;
    gServer.frame.assign(static_cast<size_t>(width) * height, 0);
    gServer.touched.assign(height, 0);
    for (Viewer& viewer : gServer.viewers) viewer.dirty.assign(height, 1);
}

// The rows [y0, y1) of a frame are new: copied, and marked for every viewer. Under the lock.
void takeRows(const uint32_t* pixels, int y0, int y1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, gServer.height);
    if (y0 >= y1) return;
    const size_t width = gServer.width;
    std::memcpy(&gServer.frame[y0 * width], pixels + y0 * width, (y1 - y0) * width * 4);
    std::fill(gServer.touched.begin() + y0, gServer.touched.begin() + y1, 1);
    for (Viewer& viewer : gServer.viewers)
        if (viewer.admitted) std::fill(viewer.dirty.begin() + y0, viewer.dirty.begin() + y1, 1);
}

// The first viewer finds no copy kept: the glass is read as it is now. Rows the UI hands over
// meanwhile are newer than the read and keep their copy.
void fillFromGlass() {
    std::shared_ptr<Framebuffer> glass = windowFramebuffer(inputWindow());
    if (!glass) return;
    std::vector<uint32_t> pixels(static_cast<size_t>(glass->width()) * glass->height());
    {
        std::lock_guard lock(gServer.mutex);
        resizeFrame(glass->width(), glass->height());
        std::fill(gServer.touched.begin(), gServer.touched.end(), 0);
    }
    glass->read([&](const uint32_t* shown) { std::copy_n(shown, pixels.size(), pixels.data()); });
    std::lock_guard lock(gServer.mutex);
    if (gServer.width != glass->width() || gServer.height != glass->height()) return;
    for (int y = 0; y < gServer.height; y++)
        if (!gServer.touched[y]) takeRows(pixels.data(), y, y + 1);
    for (Viewer& viewer : gServer.viewers)
        if (viewer.admitted) std::fill(viewer.dirty.begin(), viewer.dirty.end(), 1);
    gServer.changed.notify_all();
}

std::string statusText() {
    Window* window = inputWindow();
    const char* link = gServer.options.linkState ? gServer.options.linkState() : "unknown";
    return std::string("{\"link\":\"") + link +
           "\",\"shown\":" + (window && isWindowShown(window) ? "true" : "false") +
           ",\"control\":" + (gServer.options.control ? "true" : "false") + "}";
}

// One message: kind 1, first row, row count, width, height (little-endian 16-bit each), then the
// rows' XRGB pixels as zlib data.
bool sendRows(mg_connection* connection, const std::vector<uint32_t>& rows, int y0, int count,
              int width, int height) {
    const uLong raw = static_cast<uLong>(count) * width * 4;
    std::vector<uint8_t> message(9 + compressBound(raw));
    const uint16_t header[] = {static_cast<uint16_t>(y0), static_cast<uint16_t>(count),
                               static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
    message[0] = 1;
    for (int i = 0; i < 4; i++) {
        message[1 + 2 * i] = header[i] & 0xFF;
        message[2 + 2 * i] = header[i] >> 8;
    }
    uLongf packed = message.size() - 9;
    if (compress2(message.data() + 9, &packed, reinterpret_cast<const Bytef*>(rows.data()), raw,
                  Z_BEST_SPEED) != Z_OK)
        return false;
    return send(connection, MG_WEBSOCKET_OPCODE_BINARY, message.data(), 9 + packed);
}

// The runs of rows this viewer has not seen, copied out under the lock and sent outside it.
bool sendChanges(Viewer& viewer, std::unique_lock<std::mutex>& lock) {
    struct Run {
        int y0, count;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> pixels;
    const int width = gServer.width, height = gServer.height;
    for (int y = 0; y < height;) {
        if (!viewer.dirty[y]) {
            y++;
            continue;
        }
        int end = y;
        while (end < height && end - y < kRowsPerMessage && viewer.dirty[end]) end++;
        runs.push_back({y, end - y});
        pixels.insert(pixels.end(), gServer.frame.begin() + static_cast<size_t>(y) * width,
                      gServer.frame.begin() + static_cast<size_t>(end) * width);
        std::fill(viewer.dirty.begin() + y, viewer.dirty.begin() + end, 0);
        y = end;
    }
    std::string status = statusText();
    const bool statusChanged = status != viewer.sentStatus;
    viewer.sentStatus = status;
    mg_connection* connection = viewer.connection;
    lock.unlock();
    bool ok = !statusChanged || sendText(connection, status);
    std::vector<uint32_t> rows;
    size_t at = 0;
    for (const Run& run : runs) {
        const size_t size = static_cast<size_t>(run.count) * width;
        rows.assign(pixels.begin() + at, pixels.begin() + at + size);
        at += size;
        ok = ok && sendRows(connection, rows, run.y0, run.count, width, height);
    }
    lock.lock();
    return ok;
}

bool anyDirty(const Viewer& viewer) {
    return std::find(viewer.dirty.begin(), viewer.dirty.end(), 1) != viewer.dirty.end();
}

void senderLoop(Viewer* viewer) {
    if (gServer.watching.fetch_add(1) == 0) fillFromGlass();
    std::unique_lock lock(gServer.mutex);
    std::fill(viewer->dirty.begin(), viewer->dirty.end(), 1);
    while (!viewer->closing) {
        // A viewer that cannot take what it is sent is let go: its connection is closed.
        if (!sendChanges(*viewer, lock)) break;
        gServer.changed.wait_for(lock, kStatusPoll,
                                 [viewer] { return viewer->closing || anyDirty(*viewer); });
    }
    gServer.watching.fetch_sub(1);
    if (!viewer->closing) {
        lock.unlock();
        send(viewer->connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
    }
}

std::string peerOf(const mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    return info ? info->remote_addr : "?";
}

// A page from elsewhere may open a socket to a loopback port: only our own page's origin is let
// in, and on loopback without a token only a loopback host name, so a rebound name gets nothing.
bool originAllowed(const mg_connection* connection) {
    const char* host = mg_get_header(connection, "Host");
    const char* origin = mg_get_header(connection, "Origin");
    if (!host || !origin) return false;
    if (std::string(origin) != std::string("http://") + host) return false;
    if (!gServer.options.token.empty()) return true;
    std::string name = host;
    name = name.substr(0, name.rfind(':'));
    return name == "localhost" || name == "[::1]" || name.starts_with("127.");
}

int onConnect(const mg_connection* connection, void*) {
    std::lock_guard lock(gServer.mutex);
    if (!originAllowed(connection)) return 1;
    // Those still to say hello count too, so a crowd of silent sockets cannot hold workers.
    if (gServer.viewers.size() >= kMaxViewers * 2) return 1;
    Viewer& viewer = gServer.viewers.emplace_back();
    viewer.connection = const_cast<mg_connection*>(connection);
    viewer.peer = peerOf(connection);
    return 0;
}

void onReady(mg_connection* connection, void*) {
    sendText(connection, gServer.options.token.empty() ? "{\"token\":false}" : "{\"token\":true}");
}

// What the viewer is told, in a message sent once the lock is let go.
std::string refusal(const Viewer& viewer, const char* reason) {
    logWarning("viewer %s refused: %s", viewer.peer.c_str(), reason);
    return std::string("{\"refused\":\"") + reason + "\"}";
}

// Empty when the viewer is in; otherwise the refusal, and the connection closes.
std::string admit(Viewer& viewer, const ViewerMessage& message) {
    if (message.kind != ViewerMessageKind::hello) return refusal(viewer, "hello first");
    if (!sameToken(message.token, gServer.options.token)) return refusal(viewer, "wrong token");
    int admitted = 0;
    for (const Viewer& other : gServer.viewers) admitted += other.admitted ? 1 : 0;
    if (admitted >= kMaxViewers) return refusal(viewer, "too many viewers");
    viewer.admitted = true;
    viewer.dirty.assign(gServer.height, 1);
    viewer.sender = std::thread(senderLoop, &viewer);
    logWarning("viewer %s watching%s", viewer.peer.c_str(),
               gServer.options.control ? ", its clicks press the panel" : " (view-only)");
    return "";
}

// What the viewer is told, if anything.
std::string pen(Viewer& viewer, const ViewerMessage& message) {
    if (!gServer.options.control) {
        if (std::exchange(viewer.toldViewOnly, true)) return "";
        return "{\"notice\":\"view-only: the panel was not pressed\"}";
    }
    if (message.x >= gServer.width || message.y >= gServer.height) return "";
    const bool down = message.kind == ViewerMessageKind::penDown;
    // The panel knows one pen: an up without its down, or a second down, is dropped.
    if (down == viewer.penDown) return "";
    viewer.penDown = down;
    viewer.penX = message.x;
    viewer.penY = message.y;
    down ? penDown(message.x, message.y) : penUp(message.x, message.y);
    return "";
}

int onData(mg_connection* connection, int bits, char* data, size_t size, void*) {
    const int opcode = bits & 0x0F;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
    std::string reply;
    bool keep = true;
    {
        std::lock_guard lock(gServer.mutex);
        Viewer* viewer = viewerOf(connection);
        if (!viewer) return 0;
        ViewerMessage message;
        if (opcode != MG_WEBSOCKET_OPCODE_TEXT || !(bits & 0x80) ||
            !parseViewerMessage(std::string_view(data, size), &message)) {
            reply = refusal(*viewer, "not a viewer message");
            keep = false;
        } else if (!viewer->admitted) {
            reply = admit(*viewer, message);
            keep = reply.empty();
        } else if (message.kind != ViewerMessageKind::hello) {
            reply = pen(*viewer, message);
        }
    }
    if (!reply.empty()) sendText(connection, reply);
    return keep ? 1 : 0;
}

void onClose(const mg_connection* connection, void*) {
    std::unique_lock lock(gServer.mutex);
    Viewer* viewer = viewerOf(connection);
    if (!viewer) return;
    viewer->closing = true;
    // A finger that leaves the glass lifts: so does a viewer that goes away pressing.
    if (viewer->penDown) penUp(viewer->penX, viewer->penY);
    gServer.changed.notify_all();
    std::thread sender = std::move(viewer->sender);
    lock.unlock();
    if (sender.joinable()) sender.join();
    lock.lock();
    gServer.viewers.remove_if([connection](const Viewer& v) { return v.connection == connection; });
}

int onPage(mg_connection* connection, void*) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (std::strcmp(info->local_uri, "/") != 0 ||
        (std::strcmp(info->request_method, "GET") != 0 &&
         std::strcmp(info->request_method, "HEAD") != 0)) {
        mg_send_http_error(connection, 404, "%s", "Not found");
        return 404;
    }
    const size_t size = std::strlen(kServePage);
    mg_printf(connection,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: %zu\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\n"
              "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
              "style-src 'unsafe-inline'; connect-src 'self'; img-src 'self'\r\n"
              "Connection: close\r\n\r\n",
              size);
    if (std::strcmp(info->request_method, "GET") == 0) mg_write(connection, kServePage, size);
    return 200;
}

int onLog(const mg_connection*, const char* message) {
    std::lock_guard lock(gServer.mutex);
    if (gServer.startError.empty()) gServer.startError = message;
    return 1;
}

} // namespace

bool checkServeOptions(const ServeOptions& options, std::string* error) {
    if (options.address.loopback || !options.token.empty()) return true;
    *error = "--serve " + options.address.host +
             " is not a loopback address: viewers from elsewhere need --serve-token FILE";
    return false;
}

bool startServing(const ServeOptions& options, std::string* error) {
    if (!checkServeOptions(options, error)) return false;
    gServer.options = options;
    gServer.startError.clear();
    const bool v6 = options.address.host.find(':') != std::string::npos;
    const std::string ports = (v6 ? "[" + options.address.host + "]" : options.address.host) + ":" +
                              std::to_string(options.address.port);
    const std::string threads = std::to_string(kMaxViewers * 2 + 2);
    const char* settings[] = {"listening_ports",
                              ports.c_str(),
                              "num_threads",
                              threads.c_str(),
                              "request_timeout_ms",
                              "10000",
                              "enable_keep_alive",
                              "no",
                              nullptr};
    mg_init_library(MG_FEATURES_WEBSOCKET | (v6 ? MG_FEATURES_IPV6 : 0));
    mg_callbacks callbacks{};
    callbacks.log_message = onLog;
    gServer.context = mg_start(&callbacks, nullptr, settings);
    if (!gServer.context) {
        *error = "cannot serve the panel on " + ports + ": " +
                 (gServer.startError.empty() ? "the web server did not start" : gServer.startError);
        while (!error->empty() && error->back() == '\n') error->pop_back();
        mg_exit_library();
        return false;
    }
    mg_set_request_handler(gServer.context, "/", onPage, nullptr);
    mg_set_websocket_handler(gServer.context, "/panel", onConnect, onReady, onData, onClose,
                             nullptr);
    mg_server_port port{};
    gServer.port = mg_get_server_ports(gServer.context, 1, &port) == 1 ? port.port : 0;
    logLine("the panel is served on http://%s:%d/ (%s)",
            v6 ? ("[" + options.address.host + "]").c_str() : options.address.host.c_str(),
            gServer.port, options.control ? "viewers may press it" : "view-only");
    return true;
}

void stopServing() {
    if (!gServer.context) return;
    // Closing joins every viewer's sender through the close handler.
    mg_stop(gServer.context);
    mg_exit_library();
    std::lock_guard lock(gServer.mutex);
    gServer.context = nullptr;
    gServer.port = 0;
    gServer.viewers.clear();
    gServer.watching.store(0);
}

int servedPort() {
    return gServer.port;
}

void serveFrame(Window*, const uint32_t* pixels, int width, int height, const PixelRect* areas,
                size_t areaCount) {
    if (gServer.watching.load(std::memory_order_relaxed) == 0) return;
    {
        std::lock_guard lock(gServer.mutex);
        resizeFrame(width, height);
        if (areaCount == 0) takeRows(pixels, 0, height);
        for (size_t i = 0; i < areaCount; i++)
            takeRows(pixels, areas[i].y, areas[i].y + areas[i].h);
    }
    gServer.changed.notify_all();
}

} // namespace platform
