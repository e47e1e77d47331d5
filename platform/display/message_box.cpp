// Message boxes in a process of their own. The display library's box blocks its caller and forks
// a child that inherits every descriptor, the single-instance lock among them; a box of our own
// process, started fresh, holds none of ours, waits for nobody and is ended with the panel.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/display.h"
#include "platform/display_backend.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kMessageBoxArgument = "--internal-message-box";

struct Boxes {
    std::mutex mutex;
    std::vector<pid_t> open; // each the leader of its own process group
};
Boxes gBoxes;

// The box's own group: this process and the child the display library forks for the box.
void endGroup(int) {
    ::kill(0, SIGKILL);
}

} // namespace

bool spawnMessageBox(const std::string& text, const std::string& caption) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // Its own group, so the ending takes the display library's child of it too; none of the
    // signals the panel keeps for its own thread stays blocked there.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    char* argv[] = {const_cast<char*>("frontpanel"), const_cast<char*>(kMessageBoxArgument),
                    const_cast<char*>(caption.c_str()), const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return false;
    std::lock_guard lock(gBoxes.mutex);
    gBoxes.open.push_back(pid);
    return true;
}

void closeMessageBoxes() {
    std::lock_guard lock(gBoxes.mutex);
    for (pid_t pid : gBoxes.open) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    gBoxes.open.clear();
}

bool runMessageBoxProcess(int argc, char** argv, int* exitCode) {
    if (argc != 4 || std::strcmp(argv[1], kMessageBoxArgument) != 0) return false;
    // Never outlives the panel, even one that was killed: its end takes the whole group.
    ::signal(SIGTERM, endGroup);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) {
        *exitCode = 0;
        return true;
    }
    *exitCode = showStartupMessageBox(argv[3], argv[2]) ? 0 : 1;
    return true;
}

} // namespace platform
