// The server: CivetWeb's threads take the page and the viewers' messages; each viewer has a sender
// thread of its own that sends the rows changed since its last send, run-length coded. The frame
// the UI thread hands over is one shared copy with a dirty-row set per viewer, so a viewer that
// falls behind gets the newest rows once it can take them and everything in between is dropped.
#include <civetweb.h>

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

// A status change (link, shown) reaches a viewer within this.
constexpr auto kStatusPoll = std::chrono::milliseconds(250);
// A viewer is sent at most one frame in this, the newest, with every row changed since the last:
// a page to watch needs no more, and the frames between cost the panel nothing.
constexpr auto kFrameInterval = std::chrono::milliseconds(100);

struct Viewer {
    mg_connection* connection = nullptr;
    std::string peer;
    bool admitted = false; // gave the token (or none was asked)
    bool closing = false;
    bool toldViewOnly = false;
    bool penDown = false;
    int penX = 0, penY = 0;
    std::vector<uint8_t> dirty; // one flag a row: changed since this viewer's last send
    std::vector<uint32_t> page; // what the page was sent; its sender's alone outside the lock
    bool pageWhole = false;     // every row of page was sent
    std::string sentStatus;
    std::thread sender;
};

struct Server {
    std::mutex mutex; // all below but the atomics; held for copies only, never for I/O
    std::condition_variable changed;
    mg_context* context = nullptr;
    ServeOptions options;
    std::atomic<int> port{0};
    std::list<Viewer> viewers;
    std::atomic<int> watching{0}; // admitted viewers: the UI thread's one check
    std::atomic<uint64_t> framesSent{0};
    int width = 0, height = 0;
    std::vector<uint32_t> frame;
    // While the glass is read for a first viewer: the areas the UI handed over meanwhile.
    bool filling = false;
    std::vector<PixelRect> handedWhileFilling;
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
    for (Viewer& viewer : gServer.viewers) {
        viewer.dirty.assign(height, 1);
        viewer.pageWhole = false;
    }
}

// An area of a frame is new: copied, and its rows marked for every viewer. Under the lock.
void takeArea(const uint32_t* pixels, PixelRect area) {
    const int x0 = std::max(area.x, 0), x1 = std::min(area.x + area.w, gServer.width);
    const int y0 = std::max(area.y, 0), y1 = std::min(area.y + area.h, gServer.height);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t width = gServer.width;
    for (int y = y0; y < y1; y++)
        std::copy(pixels + y * width + x0, pixels + y * width + x1, &gServer.frame[y * width + x0]);
    if (gServer.filling) gServer.handedWhileFilling.push_back({x0, y0, x1 - x0, y1 - y0});
    for (Viewer& viewer : gServer.viewers)
        if (viewer.admitted) std::fill(viewer.dirty.begin() + y0, viewer.dirty.begin() + y1, 1);
}

// The first viewer finds no copy kept: the glass is read as it is now. An area the UI hands over
// meanwhile may be newer than the read and keeps its copy; every other pixel has not changed
// since the read began, so the read's is right.
void fillFromGlass() {
    std::shared_ptr<Framebuffer> glass = windowFramebuffer(inputWindow());
    if (!glass) return;
    const int width = glass->width(), height = glass->height();
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    {
        std::lock_guard lock(gServer.mutex);
        resizeFrame(width, height);
        gServer.filling = true;
        gServer.handedWhileFilling.clear();
    }
    glass->read([&](const uint32_t* shown) { std::copy_n(shown, pixels.size(), pixels.data()); });
    std::lock_guard lock(gServer.mutex);
    gServer.filling = false;
    if (gServer.width != width || gServer.height != height) return;
    for (const PixelRect& area : gServer.handedWhileFilling)
        for (int y = area.y; y < area.y + area.h; y++)
            std::copy_n(&gServer.frame[static_cast<size_t>(y) * width + area.x], area.w,
                        &pixels[static_cast<size_t>(y) * width + area.x]);
    gServer.frame = std::move(pixels);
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

struct Run {
    int y0, count;
};

void putShort(std::vector<uint8_t>& message, int value) {
    message.push_back(static_cast<uint8_t>(value & 0xFF));
    message.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
}

// Pixels as runs of one colour, four bytes each: the run's length (1 to 255), then blue, green
// and red. A panel's rows are long stretches of a few colours: this takes a fraction of what a
// general compressor costs, and the page undoes it in a few lines.
void appendRunLengths(std::vector<uint8_t>& out, const uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count;) {
        const uint32_t pixel = pixels[i];
        size_t length = 1;
        while (i + length < count && length < 255 && pixels[i + length] == pixel) length++;
        out.insert(out.end(),
                   {static_cast<uint8_t>(length), static_cast<uint8_t>(pixel),
                    static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel >> 16)});
        i += length;
    }
}

// One message for all the runs of rows of one send: kind 1, width, height, the count of row
// runs, each one's first row and row count (little-endian 16-bit each), then their pixels as
// colour runs.
bool sendRows(Viewer& viewer, const std::vector<Run>& runs, int width, int height) {
    std::vector<uint8_t> message{1};
    putShort(message, width);
    putShort(message, height);
    putShort(message, static_cast<int>(runs.size()));
    for (const Run& run : runs) {
        putShort(message, run.y0);
        putShort(message, run.count);
    }
    for (const Run& run : runs)
        appendRunLengths(message, &viewer.page[static_cast<size_t>(run.y0) * width],
                         static_cast<size_t>(run.count) * width);
    if (!send(viewer.connection, MG_WEBSOCKET_OPCODE_BINARY, message.data(), message.size()))
        return false;
    gServer.framesSent++;
    return true;
}

// The rows this viewer has not seen: a row marked changed whose pixels are what the page already
// has (the panel repaints more than changes) is not sent. Taken into the viewer's own copy of the
// page under the lock, compressed and sent outside it from that copy, which only this viewer's
// sender touches.
bool sendChanges(Viewer& viewer, std::unique_lock<std::mutex>& lock) {
    std::vector<Run> runs;
    const int width = gServer.width, height = gServer.height;
    const size_t rowPixels = width;
    viewer.page.resize(gServer.frame.size());
    for (int y = 0; y < height; y++) {
        const uint32_t* row = &gServer.frame[y * rowPixels];
        uint32_t* page = &viewer.page[y * rowPixels];
        const bool send =
            viewer.dirty[y] && (!viewer.pageWhole || !std::equal(row, row + width, page));
        viewer.dirty[y] = 0;
        if (!send) continue;
        std::copy_n(row, width, page);
        if (!runs.empty() && runs.back().y0 + runs.back().count == y)
            runs.back().count++;
        else
            runs.push_back({y, 1});
    }
    viewer.pageWhole = !viewer.page.empty();
    std::string status = statusText();
    const bool statusChanged = status != viewer.sentStatus;
    viewer.sentStatus = status;
    mg_connection* connection = viewer.connection;
    lock.unlock();
    bool ok = !statusChanged || sendText(connection, status);
    if (!runs.empty()) ok = ok && sendRows(viewer, runs, width, height);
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
        gServer.changed.wait_for(lock, kFrameInterval, [viewer] { return viewer->closing; });
        gServer.changed.wait_for(lock, kStatusPoll - kFrameInterval,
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
    std::string name = host; // less its port
    name = name.substr(0, name.starts_with('[') ? name.find(']') + 1 : name.find(':'));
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
            gServer.port.load(), options.control ? "viewers may press it" : "view-only");
    return true;
}

void stopServing() {
    if (!gServer.context) return;
    // Stopping closes every connection, which joins its viewer's sender through the close handler.
    mg_stop(gServer.context);
    mg_exit_library();
    std::unique_lock lock(gServer.mutex);
    // Any the library did not close is let go here, so no sender outlives the server.
    for (Viewer& viewer : gServer.viewers) viewer.closing = true;
    gServer.changed.notify_all();
    for (Viewer& viewer : gServer.viewers) {
        std::thread sender = std::move(viewer.sender);
        lock.unlock();
        if (sender.joinable()) sender.join();
        lock.lock();
    }
    gServer.context = nullptr;
    gServer.port = 0;
    gServer.viewers.clear();
    gServer.watching.store(0);
}

int servedPort() {
    return gServer.port;
}

uint64_t servedFrames() {
    return gServer.framesSent.load();
}

void serveFrame(Window*, const uint32_t* pixels, int width, int height, const PixelRect* areas,
                size_t areaCount) {
    if (gServer.watching.load(std::memory_order_relaxed) == 0) return;
    {
        std::lock_guard lock(gServer.mutex);
        resizeFrame(width, height);
        if (areaCount == 0) takeArea(pixels, {0, 0, width, height});
        for (size_t i = 0; i < areaCount; i++) takeArea(pixels, areas[i]);
    }
    gServer.changed.notify_all();
}

} // namespace platform
