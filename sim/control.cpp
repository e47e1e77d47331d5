#include "sim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace sim {

namespace {

constexpr int kLcdBytes = kLcdWidth * kLcdHeight / 8;
constexpr size_t kMaxLine = 2 * kLcdBytes + 64;
constexpr int kPollMs = 100;
constexpr int kAnswerWaitMs = 5000;

int gListen = -1;
std::string gPath;
std::thread gThread;
std::atomic<bool> gStop{false};

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool fillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = "control socket path '" + path + "' is empty or too long";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Anyone who can reach the socket can drive the MCU: the folder must be ours alone.
bool folderIsPrivate(const std::string& path, std::string* error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        *error = errnoText("control socket folder " + folder);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        *error = "control socket folder " + folder +
                 " must be a folder of this user that no one else can enter (mode 0700)";
        return false;
    }
    return true;
}

// Reads up to the line end; false on end, error or an overlong line.
bool readLine(int fd, std::string* line, int timeoutMs) {
    line->clear();
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_PEEK);
        if (got <= 0) return false;
        const void* end = std::memchr(chunk, '\n', static_cast<size_t>(got));
        const size_t take =
            end ? static_cast<const char*>(end) - chunk + 1 : static_cast<size_t>(got);
        if (::recv(fd, chunk, take, 0) != static_cast<ssize_t>(take)) return false;
        line->append(chunk, end ? take - 1 : take);
        if (end) return true;
        if (line->size() > kMaxLine) return false;
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void serve(Simulator* sim, int client) {
    std::string request;
    while (!gStop.load() && readLine(client, &request, kPollMs * 50))
        if (!writeAll(client, answerControl(sim, request) + "\n")) break;
    ::close(client);
}

void acceptLoop(Simulator* sim) {
    while (!gStop.load()) {
        pollfd wait{gListen, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0) continue;
        const int client = ::accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) serve(sim, client);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

bool request(const std::string& socketPath, const std::string& line, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(socketPath, &address, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText("control socket");
        return false;
    }
    std::string answer;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!ok) *error = errnoText("cannot reach the simulator's control socket " + socketPath);
    if (ok && !(writeAll(fd, line + "\n") && readLine(fd, &answer, kAnswerWaitMs))) {
        *error = "the simulator's control socket " + socketPath + " did not answer";
        ok = false;
    }
    ::close(fd);
    if (ok && answer != "ok") {
        *error = "the simulator refused: " + answer;
        ok = false;
    }
    return ok;
}

} // namespace

bool openControlSocket(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(path, &address, error) || !folderIsPrivate(path, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText("control socket");
        return false;
    }
    // A socket left by a simulator that ended without cleaning up; the folder is ours alone.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    const mode_t previous = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        *error = errnoText("control socket " + path);
        ::close(fd);
        return false;
    }
    gListen = fd;
    gPath = path;
    return true;
}

bool startControlThread(Simulator* sim, std::string* error) {
    if (gListen < 0) return true;
    gStop.store(false);
    try {
        gThread = std::thread(acceptLoop, sim);
    } catch (const std::system_error& e) {
        *error = std::string("control thread: ") + e.what();
        return false;
    }
    return true;
}

void closeControl() {
    gStop.store(true);
    if (gThread.joinable()) gThread.join();
    if (gListen >= 0) {
        ::close(gListen);
        ::unlink(gPath.c_str());
    }
    gListen = -1;
}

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
    return "error unknown request '" + word.substr(0, 32) + "'";
}

bool sendMcuEvent(const std::string& socketPath, uint8_t code, std::string* error) {
    char line[16];
    std::snprintf(line, sizeof line, "mcu 0x%02X", code);
    return request(socketPath, line, error);
}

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

} // namespace sim
