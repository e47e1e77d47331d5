/*
 * Both ends of the simulator's control channel, plus the served clock that `time` requests set.
 * openControlSocket binds a listening Unix socket in a private folder, and startControlThread then
 * runs serveLoop, which polls a wake eventfd, the listener and every client. Each client's bytes
 * are read up to a newline, answered through answerControl, and the whole answer is taken before
 * more is read; deadlines drop clients that stall. closeControl signals the eventfd, joins the
 * thread and removes the socket file. The client side connects, sends one line and needs "ok"
 * back, with every wait bounded; tellTime keeps its connection between calls.
 */
#include "sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// One bit per pixel, eight pixels a byte; for 340 x 120 dots that is 5100 bytes, or 10200 hex
// digits. kMaxLine allows the longest lcd-load hex plus 64 bytes for the word and space.
constexpr int kLcdBytes = kLcdWidth * kLcdHeight / 8;
constexpr size_t kMaxLine = 2 * kLcdBytes + 64;
// The server's terms: a whole request line within kLineTime, its answer taken within kTakeTime,
// at most kMaxClients at once; past any of them the client is dropped, so none holds another up.
constexpr auto kLineTime = std::chrono::seconds(2);
constexpr auto kTakeTime = std::chrono::seconds(2);
constexpr size_t kMaxClients = 64;
// The client's: a connection taken within kConnectTime, the answer within kAnswerTime.
constexpr auto kConnectTime = std::chrono::seconds(2);
constexpr auto kAnswerTime = std::chrono::seconds(3);

// Set before the serving thread starts and released after it has ended; the thread only reads
// the descriptors, and the wake descriptor is the one way in while it runs.
struct Server {
    // -1 means no socket was opened, and startControlThread then serves nothing.
    int listen = -1;
    int wake = -1; // an eventfd: closeControl ends the loop at once
    std::string path;
    std::thread thread;
};
Server gServer;

// deadline is kLineTime out while the client owes a request line, and kTakeTime out while an
// answer waits in out.
struct Client {
    int fd;
    std::string in;  // request bytes not yet answered
    std::string out; // the answer not yet taken
    Clock::time_point deadline;
};

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The path and its terminating zero must fit in sun_path; memcpy copies the terminator too.
bool fillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = "control socket path '" + platform::printable(path) + "' is empty or too long";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Anyone who can reach the socket can drive the MCU: the folder must be ours alone.
bool folderIsPrivate(const std::string& path, std::string* error) {
    // Examples: "/run/s/x.sock" gives "/run/s", "/x.sock" gives "/" (slash at 0), and "x.sock"
    // gives ".".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        *error = errnoText("control socket folder " + platform::printable(folder));
        return false;
    }
    // The folder must be a directory owned by the effective user, with no group or other
    // permission bits.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        *error = "control socket folder " + platform::printable(folder) +
                 " must be a folder of this user that no one else can enter (mode 0700)";
        return false;
    }
    return true;
}

// Rounds up, so a deadline 0.3 ms away gives 1 ms instead of a 0 that would spin poll. A past
// deadline gives 0, so poll returns at once.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// Starts on the next request line if one is already in; false when there is none.
bool answerNext(Simulator* sim, Client& client) {
    // Only the first complete line is answered; any later pipelined lines stay in in until this
    // answer is taken.
    const size_t end = client.in.find('\n');
    if (end == std::string::npos) return false;
    client.out = answerControl(sim, client.in.substr(0, end)) + "\n";
    client.in.erase(0, end + 1);
    client.deadline = Clock::now() + kTakeTime;
    return true;
}

// Sends what the socket takes now; false when the client is gone.
bool flush(Simulator* sim, Client& client) {
    while (!client.out.empty()) {
        const ssize_t put =
            ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer (EAGAIN) keeps the client, and the rest of out waits for the next
        // POLLOUT. Any other error drops it.
        if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client.out.erase(0, static_cast<size_t>(put));
    }
    // With the answer all sent, a line already buffered is answered straight away. Otherwise the
    // client gets kLineTime for its next line.
    if (!answerNext(sim, client)) client.deadline = Clock::now() + kLineTime;
    return true;
}

// Reads what has come; false on the end, an error or a line longer than any request.
bool takeInput(Simulator* sim, Client& client) {
    char chunk[4096];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    client.in.append(chunk, static_cast<size_t>(got));
    // A completed line is answered and sent at once, without waiting for POLLOUT.
    if (answerNext(sim, client)) return flush(sim, client);
    // Buffered input with no newline that already exceeds kMaxLine cannot be a request, so the
    // client is dropped.
    return client.in.size() <= kMaxLine;
}

// One answer at a time: a client that does not take it is not read from.
bool serveClient(Simulator* sim, Client& client, short events) {
    // No events: only the deadline check in serveLoop applies.
    if (events == 0) return true;
    // POLLHUP and POLLERR also come here, and recv or send then reports the end or error.
    return client.out.empty() ? takeInput(sim, client) : flush(sim, client);
}

void acceptClients(std::vector<Client>& clients) {
    for (;;) {
        // The listener is non-blocking, so this drains every pending connection and stops at
        // EAGAIN or any other error.
        const int fd = ::accept4(gServer.listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Past kMaxClients, the refusal is sent once without blocking, and the connection is
        // closed whether or not it went out.
        if (clients.size() < kMaxClients) {
            clients.push_back({fd, {}, {}, Clock::now() + kLineTime});
            continue;
        }
        static const std::string busy =
            "error the simulator serves " + std::to_string(kMaxClients) + " clients already\n";
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }
}

// With no clients poll waits indefinitely. Otherwise it wakes at the nearest deadline, so idle
// clients are dropped even without events.
int pollTimeout(const std::vector<Client>& clients) {
    if (clients.empty()) return -1;
    auto nearest = std::min_element(clients.begin(), clients.end(),
                                    [](auto& a, auto& b) { return a.deadline < b.deadline; });
    return msUntil(nearest->deadline);
}

void serveLoop(Simulator* sim) {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        // Index 0 is the wake eventfd, 1 the listener, and client i sits at i + 2. The list is
        // rebuilt every round because clients come and go.
        fds.assign({{gServer.wake, POLLIN, 0}, {gServer.listen, POLLIN, 0}});
        for (const Client& c : clients)
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
        if (::poll(fds.data(), fds.size(), pollTimeout(clients)) < 0) {
            if (errno == EINTR) continue;
            platform::logLine("control socket: %s", std::strerror(errno));
            break;
        }
        // Any event on the wake descriptor ends serving; the clients still connected are closed
        // after the loop.
        if (fds[0].revents) break;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            // serveClient may move the deadline forward before it is checked. A dropped client is
            // only marked with -1 here, so indexes stay aligned with fds until erase_if.
            if (serveClient(sim, c, fds[i + 2].revents) && Clock::now() < c.deadline) continue;
            ::close(c.fd);
            c.fd = -1;
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        // Accepting after the erase lets slots freed this round take new clients.
        if (fds[1].revents) acceptClients(clients);
    }
    for (const Client& c : clients) ::close(c.fd);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bits run through the image in index order, most significant bit first, with no padding at row
// ends. For example, "A0" lights pixels 0 and 2 of its eight.
std::string answerLcd(Simulator* sim, const std::string& hex) {
    if (hex.size() != 2 * kLcdBytes)
        return "error lcd-load wants " + std::to_string(kLcdBytes) + " bytes";
    std::vector<uint8_t> pixels(kLcdWidth * kLcdHeight);
    for (int i = 0; i < kLcdBytes; ++i) {
        const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return "error lcd-load wants hex digits";
        for (int bit = 0; bit < 8; ++bit)
            pixels[i * 8 + bit] = ((high << 4 | low) >> (7 - bit)) & 1;
    }
    setLcdImage(sim, pixels.data());
    return "ok";
}

// Sends the whole text by the deadline.
bool sendAll(int fd, const std::string& text, Clock::time_point deadline) {
    // Each round waits for writability within the deadline; a timeout or poll error fails. EAGAIN
    // or EINTR count as no progress.
    for (size_t done = 0; done < text.size();) {
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, msUntil(deadline)) <= 0) return false;
        const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
        done += static_cast<size_t>(std::max<ssize_t>(put, 0));
    }
    return true;
}

enum class Answer { line, closed, late };

// Reads one line by the deadline.
Answer receiveLine(int fd, std::string* line, Clock::time_point deadline) {
    // Anything after the first newline in the same chunk is discarded.
    line->clear();
    for (;;) {
        const size_t end = line->find('\n');
        if (end != std::string::npos) {
            line->resize(end);
            return Answer::line;
        }
        pollfd wait{fd, POLLIN, 0};
        // A poll error is reported as late, the same as a timeout.
        if (::poll(&wait, 1, msUntil(deadline)) <= 0) return Answer::late;
        char chunk[256];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The length check runs before the append, so a line can reach kMaxLine plus one chunk
        // before it is given up.
        if (got <= 0 || line->size() > kMaxLine) return Answer::closed;
        line->append(chunk, static_cast<size_t>(got));
    }
}

// A Unix socket's connect waits while the server's queue is full, for as long as the socket's
// send timeout allows.
bool connectWithin(int fd, const sockaddr_un& address, const std::string& shown,
                   std::string* error) {
    // connect runs on a blocking socket, bounded by this send timeout. The socket turns
    // non-blocking only once connected.
    const timeval limit{std::chrono::seconds(kConnectTime).count(), 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        *error = errnoText("control socket");
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0)
        return true;
    if (errno == EAGAIN || errno == EINPROGRESS)
        *error = "the simulator's control socket " + shown + " took no connection within " +
                 std::to_string(kConnectTime.count()) + " s";
    else
        *error = errnoText("cannot reach the simulator's control socket " + shown);
    return false;
}

// A connected socket to the server, or -1 with the reason.
int connectControl(const std::string& socketPath, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(socketPath, &address, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText("control socket");
        return -1;
    }
    if (connectWithin(fd, address, platform::printable(socketPath), error)) return fd;
    ::close(fd);
    return -1;
}

// One request line and its answer on a connected socket.
bool exchange(int fd, const std::string& socketPath, const std::string& line, std::string* error) {
    // A single kAnswerTime deadline covers both the send and the receive.
    const std::string shown = platform::printable(socketPath);
    const auto deadline = Clock::now() + kAnswerTime;
    // A refusal may already be waiting when the send fails.
    sendAll(fd, line + "\n", deadline);
    std::string answer;
    const Answer got = receiveLine(fd, &answer, deadline);
    if (got == Answer::late)
        *error = "the simulator's control socket " + shown + " did not answer within " +
                 std::to_string(kAnswerTime.count()) + " s";
    if (got == Answer::closed)
        *error = "the simulator's control socket " + shown + " closed without an answer";
    // Any line other than "ok" is a failure, including the server's "error ..." answers, which are
    // passed on.
    if (got == Answer::line && answer != "ok")
        *error = "the simulator refused: " + platform::printable(answer);
    return got == Answer::line && answer == "ok";
}

// One connection per request, closed whatever the outcome.
bool request(const std::string& socketPath, const std::string& line, std::string* error) {
    const int fd = connectControl(socketPath, error);
    if (fd < 0) return false;
    const bool done = exchange(fd, socketPath, line, error);
    ::close(fd);
    return done;
}

// Milliseconds as the time word carries them: 1 to 15 digits, far beyond any run.
bool parseMs(const std::string& text, uint64_t* ms) {
    // At most 15 digits keeps the value below 10^15, far from uint64 overflow. Signs, spaces and
    // empty text are rejected.
    if (text.empty() || text.size() > 15) return false;
    *ms = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        *ms = *ms * 10 + uint64_t(c - '0');
    }
    return true;
}

} // namespace

bool openControlSocket(const std::string& path, std::string* error) {
    sockaddr_un address;
    // The folder check comes before any socket is created.
    if (!fillAddress(path, &address, error) || !folderIsPrivate(path, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errnoText("control socket");
        return false;
    }
    // A socket left by a simulator that ended without cleaning up; the folder is ours alone.
    struct stat info {};
    // lstat does not follow links, so only a socket at the path is removed. Any other file is
    // left, and bind then fails.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    // The umask applies process-wide, so it is narrowed only around bind; the socket file then
    // never exists with group or other access. chmod afterwards sets 0600 exactly.
    const mode_t previous = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = errnoText("control socket " + platform::printable(path));
        ::close(fd);
        return false;
    }
    // gServer is filled only on success, so a failed open leaves listen at -1.
    gServer.listen = fd;
    gServer.path = path;
    return true;
}

bool startControlThread(Simulator* sim, std::string* error) {
    // No socket was opened, so there is nothing to serve; this still counts as success.
    if (gServer.listen < 0) return true;
    gServer.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gServer.wake < 0) {
        *error = errnoText("control thread");
        return false;
    }
    try {
        // serveLoop calls answerControl, so every simulator call a request makes runs on this
        // thread.
        gServer.thread = std::thread(serveLoop, sim);
    } catch (const std::system_error& e) {
        *error = std::string("control thread: ") + e.what();
        return false;
    }
    return true;
}

// Writing 1 makes the eventfd readable, which ends serveLoop's poll. Every field returns to -1, so
// a second call does nothing.
void closeControl() {
    if (gServer.thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(gServer.wake, &one, sizeof one);
        gServer.thread.join();
    }
    if (gServer.wake >= 0) ::close(gServer.wake);
    if (gServer.listen >= 0) {
        ::close(gServer.listen);
        ::unlink(gServer.path.c_str());
    }
    gServer.wake = -1;
    gServer.listen = -1;
}

// Until told, this is steady ms since start_, but given_ keeps the highest value returned, so it
// never goes back. Once told, it stays at current_ until the next tell.
uint64_t ServedClock::now() const {
    std::lock_guard lock(mutex_);
    if (told_) return current_;
    given_ = std::max(given_, platform::wallClock().now() - start_);
    return given_;
}

// While told the clock does not advance by itself, so this is the gap to a time that only a later
// tell reaches.
int ServedClock::realWaitMs(uint64_t due) const {
    const uint64_t now = this->now();
    return due > now ? static_cast<int>(std::min<uint64_t>(due - now, INT_MAX)) : 0;
}

// The first tell after a start or restart floors at given_, and later tells floor at current_.
// Example: steady time gave 5000 and tell(0) sets offset 5000, so the time is 5000. tell(1500)
// then gives 6500. A new panel's tell(0) falls below 6500, so offset becomes 6500.
void ServedClock::tell(uint64_t ms) {
    std::lock_guard lock(mutex_);
    if (!told_) offset_ = 0;
    const uint64_t floor = told_ ? current_ : given_;
    if (ms + offset_ < floor) offset_ = floor - ms;
    current_ = ms + offset_;
    told_ = true;
}

// Setting given_ to 0 is the one path by which this clock's time may go back.
void ServedClock::restart() {
    std::lock_guard lock(mutex_);
    start_ = platform::wallClock().now();
    told_ = false;
    offset_ = current_ = given_ = 0;
}

// A function-local static: one clock per process, built on first use.
ServedClock& servedClock() {
    static ServedClock clock;
    return clock;
}

// The word is split at the first space. In mcu, the "0x" must be lower case, but hex digits may be
// either case.
std::string answerControl(Simulator* sim, const std::string& line) {
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "mcu") {
        if (argument.size() != 4 || argument[0] != '0' || argument[1] != 'x' ||
            hexValue(argument[2]) < 0 || hexValue(argument[3]) < 0)
            return "error mcu wants a code like 0x53";
        pushEvent(sim, static_cast<uint8_t>(hexValue(argument[2]) << 4 | hexValue(argument[3])));
        return "ok";
    }
    if (word == "lcd-load") return answerLcd(sim, argument);
    if (word == "time") {
        uint64_t ms = 0;
        if (!parseMs(argument, &ms)) return "error time wants milliseconds, like 1500";
        servedClock().tell(ms);
        return "ok";
    }
    if (word == "reset") {
        if (!argument.empty()) return "error reset takes nothing";
        servedClock().restart();
        // The clock is reset first, so anything restartSimulator reads from it is already back on
        // steady time from 0.
        restartSimulator(sim);
        return "ok";
    }
    // At most 32 characters of the unknown word are echoed, made printable.
    return "error unknown request '" + platform::printable(word.substr(0, 32)) + "'";
}

bool sendMcuEvent(const std::string& socketPath, uint8_t code, std::string* error) {
    char line[16];
    // The line is always 9 characters, such as "mcu 0x53".
    std::snprintf(line, sizeof line, "mcu 0x%02X", code);
    return request(socketPath, line, error);
}

// The inverse of answerLcd: any nonzero pixel becomes a 1 bit, most significant bit first. pixels
// must hold kLcdWidth * kLcdHeight bytes.
bool sendLcdImage(const std::string& socketPath, const uint8_t* pixels, std::string* error) {
    std::string line = "lcd-load ";
    line.reserve(line.size() + 2 * kLcdBytes);
    for (int i = 0; i < kLcdBytes; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) byte |= (pixels[i * 8 + bit] ? 1 : 0) << (7 - bit);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        line += hex;
    }
    return request(socketPath, line, error);
}

bool tellTime(KeptControl& control, uint64_t ms, std::string* error) {
    // The same time already told on the connection still open is not sent again.
    if (control.fd >= 0 && control.toldMs == ms) return true;
    const std::string line = "time " + std::to_string(ms);
    // A kept connection the server has dropped meanwhile fails once; a new one is made for it.
    for (bool kept = control.fd >= 0;; kept = false) {
        if (control.fd < 0) control.fd = connectControl(control.socketPath, error);
        if (control.fd < 0) return false;
        if (exchange(control.fd, control.socketPath, line, error)) {
            control.toldMs = ms;
            return true;
        }
        closeKeptControl(control);
        if (!kept) return false;
    }
}

void closeKeptControl(KeptControl& control) {
    if (control.fd >= 0) ::close(control.fd);
    control.fd = -1;
    // The told time is forgotten, so the next tellTime sends its time even if unchanged.
    control.toldMs = UINT64_MAX;
}

} // namespace sim
