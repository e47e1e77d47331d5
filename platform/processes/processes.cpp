#include "platform/processes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/display.h"
#include "platform/log.h"
#include "platform/messages.h"

extern char** environ;

namespace platform {

namespace {

struct SingleInstance {
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    std::string socketPath;
    std::thread listener;
};

struct Processes {
    std::mutex spawnMutex;
    std::vector<pid_t> spawnedChildren;
    std::mutex instanceMutex;
    SingleInstance instance;
    // The socket's name for a forced end, which must not wait for instanceMutex: set before
    // socketListed, read only after it.
    char socketPathAtExit[sizeof(sockaddr_un::sun_path)] = {};
    std::atomic<bool> socketListed{false};
};
Processes gProcesses;

constexpr int kRaiseConnectTries = 20;
constexpr auto kRaiseConnectPause = std::chrono::milliseconds(50);

// Children we started are collected when they have ended, so none lingers as a zombie for long.
void reapChildren() {
    std::erase_if(gProcesses.spawnedChildren, [](pid_t pid) {
        int status;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

// $XDG_RUNTIME_DIR, or a private folder under $TMPDIR (/tmp) that must really be ours: anyone
// may make that name first. Empty with the reason in *problem otherwise.
std::string runtimeFolder(std::string* problem) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (xdg && xdg[0] == '/' && ::stat(xdg, &info) == 0 && S_ISDIR(info.st_mode)) return xdg;

    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/frontpanel-" +
                         std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + folder + ": " + std::strerror(errno);
    } else if (::lstat(folder.c_str(), &info) != 0) {
        *problem = "cannot use " + folder + ": " + std::strerror(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        *problem = folder + (S_ISLNK(info.st_mode) ? " is a link" : " is not a folder");
    } else if (info.st_uid != ::getuid()) {
        *problem = folder + " belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        *problem = folder + " is open to other users (mode " + mode + ")";
    } else {
        return folder;
    }
    return {};
}

std::string keyFileBase(const std::string& key) {
    std::string safe;
    for (char c : key) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || c == '.';
        safe += plain ? c : '_';
    }
    return safe.empty() ? std::string("frontpanel") : safe;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof(address->sun_path)) return false;
    path.copy(address->sun_path, path.size());
    return true;
}

// The first copy may hold the lock but not listen yet; give it a moment.
bool askToRaise(const std::string& socketPath) {
    sockaddr_un address;
    if (!socketAddress(socketPath, &address)) return false;
    for (int attempt = 0; attempt < kRaiseConnectTries; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(fd);
        if (rc == 0) return true;
        std::this_thread::sleep_for(kRaiseConnectPause);
    }
    return false;
}

// A display that shows no window (scripts, screenshots, CI) has nothing to bring to the front
// and stands in no one's way, so such runs go side by side with each other and with a window.
bool takesPartInSingleInstance() {
    return displayShowsWindows();
}

int listenOn(const std::string& socketPath) {
    sockaddr_un address;
    if (!socketAddress(socketPath, &address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // We hold the lock, so a socket file left here belongs to a copy that died.
    ::unlink(socketPath.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each connection is one request: the later copy connects and hangs up.
void listenLoop(int listenFd, int wakeFd, Window* window, uint32_t msg) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::close(client);
        postMessage(window, msg);
    }
}

void releaseLocked() {
    if (gProcesses.instance.listener.joinable()) {
        uint64_t one = 1;
        while (::write(gProcesses.instance.wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        gProcesses.instance.listener.join();
    }
    if (gProcesses.instance.wakeFd >= 0) ::close(gProcesses.instance.wakeFd);
    if (gProcesses.instance.listenFd >= 0) ::close(gProcesses.instance.listenFd);
    gProcesses.socketListed.store(false, std::memory_order_release);
    if (!gProcesses.instance.socketPath.empty()) ::unlink(gProcesses.instance.socketPath.c_str());
    if (gProcesses.instance.lockFd >= 0) ::close(gProcesses.instance.lockFd);
    gProcesses.instance = SingleInstance();
}

} // namespace

bool launchProgram(const std::string& hostPath) {
    std::lock_guard lock(gProcesses.spawnMutex);
    reapChildren();

    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return false;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: a Ctrl+C meant for the panel does not end the launcher.
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                          POSIX_SPAWN_SETPGROUP);

    std::string path = hostPath;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    gProcesses.spawnedChildren.push_back(pid);
    return true;
}

bool claimSingleInstance(const std::string& key) {
    std::lock_guard lock(gProcesses.instanceMutex);
    if (!takesPartInSingleInstance()) return true;
    // Without a safe place for the lock the panel still runs, said on stderr: refusing to run
    // would let anyone who makes that folder first keep the panel off the screen.
    std::string problem;
    std::string folder = runtimeFolder(&problem);
    if (folder.empty()) {
        platform::logLine("%s; not used, so this copy runs without checking for another "
                          "(set XDG_RUNTIME_DIR to a private folder)",
                          problem.c_str());
        return true;
    }
    std::string base = folder + "/" + keyFileBase(key);

    int lockFd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return true;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lockFd);
        return error != EWOULDBLOCK;
    }

    releaseLocked();
    gProcesses.instance.lockFd = lockFd;
    gProcesses.instance.socketPath = base + ".sock";
    gProcesses.instance.listenFd = listenOn(gProcesses.instance.socketPath);
    if (gProcesses.instance.listenFd < 0) {
        gProcesses.instance.socketPath.clear();
    } else {
        gProcesses.instance.socketPath.copy(gProcesses.socketPathAtExit,
                                            sizeof gProcesses.socketPathAtExit - 1);
        gProcesses.socketPathAtExit[gProcesses.instance.socketPath.size()] = '\0';
        gProcesses.socketListed.store(true, std::memory_order_release);
    }
    return true;
}

bool raiseRunningInstance(const std::string& key) {
    std::string problem;
    std::string folder = runtimeFolder(&problem);
    return !folder.empty() && askToRaise(folder + "/" + keyFileBase(key) + ".sock");
}

void listenForRaiseRequests(Window* window, uint32_t msg) {
    std::lock_guard lock(gProcesses.instanceMutex);
    if (gProcesses.instance.listenFd < 0 || gProcesses.instance.listener.joinable()) return;
    gProcesses.instance.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (gProcesses.instance.wakeFd < 0) return;
    gProcesses.instance.listener = std::thread(listenLoop, gProcesses.instance.listenFd,
                                               gProcesses.instance.wakeFd, window, msg);
}

void releaseSingleInstance() {
    std::lock_guard lock(gProcesses.instanceMutex);
    releaseLocked();
}

void abandonSingleInstance() {
    if (gProcesses.socketListed.load(std::memory_order_acquire))
        ::unlink(gProcesses.socketPathAtExit);
}

} // namespace platform
