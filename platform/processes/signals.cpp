#include "platform/signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/processes.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// One signal often comes twice at once (timeout(1) sends it to its child and to the group): only
// a signal this long after the first counts as a second.
constexpr auto kSecondSignalAfter = std::chrono::milliseconds(1000);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Watch {
    std::thread thread;
    int signalFd = -1;
    int stopFd = -1;
};

struct Signals {
    sigset_t taken; // set before any thread starts
    Watch watch;
};
Signals gSignals;

// The last resort: nothing that a stuck thread may hold is waited for, stderr included (a pipe
// nobody reads may be full): the line goes through a description of our own that never blocks.
// What was being written is put in place or removed, so no hidden new file stays behind.
[[noreturn]] void endNow(int signal, bool again) {
    abandonSingleInstance();
    settleOutputsNow();
    if (again)
        logLineNow("SIG%s again before the ending was done; ending now", sigabbrev_np(signal));
    else
        logLineNow("the ending after SIG%s took longer than %u ms; ending now",
                   sigabbrev_np(signal), kSignalEndingGraceMs);
    ::_exit(1);
}

int takeSignal(int fd) {
    signalfd_siginfo info;
    ssize_t n = ::read(fd, &info, sizeof info);
    return n == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
}

void watchLoop(int signalFd, int stopFd, void (*requestEnding)()) {
    int ending = 0;
    Clock::time_point first, deadline;
    for (;;) {
        int timeout = -1;
        if (ending) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) endNow(ending, false);
            timeout = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int signal = takeSignal(signalFd);
            if (signal && ending && Clock::now() - first >= kSecondSignalAfter)
                endNow(signal, true);
            if (signal && !ending) {
                ending = signal;
                first = Clock::now();
                deadline = first + std::chrono::milliseconds(kSignalEndingGraceMs);
                requestEnding();
            }
        }
    }
}

} // namespace

void blockEndingSignals() {
    sigemptyset(&gSignals.taken);
    for (int signal : kEndingSignals) {
        // One ignored by whoever started us stays ignored (nohup, background jobs).
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&gSignals.taken, signal);
    }
    pthread_sigmask(SIG_BLOCK, &gSignals.taken, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool startSignalWatch(void (*requestEnding)()) {
    gSignals.watch.signalFd = ::signalfd(-1, &gSignals.taken, SFD_CLOEXEC);
    gSignals.watch.stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (gSignals.watch.signalFd < 0 || gSignals.watch.stopFd < 0) {
        stopSignalWatch();
        return false;
    }
    gSignals.watch.thread =
        std::thread(watchLoop, gSignals.watch.signalFd, gSignals.watch.stopFd, requestEnding);
    return true;
}

void stopSignalWatch() {
    if (gSignals.watch.thread.joinable()) {
        uint64_t one = 1;
        while (::write(gSignals.watch.stopFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        gSignals.watch.thread.join();
    }
    if (gSignals.watch.signalFd >= 0) ::close(gSignals.watch.signalFd);
    if (gSignals.watch.stopFd >= 0) ::close(gSignals.watch.stopFd);
    gSignals.watch = Watch();
}

} // namespace platform
