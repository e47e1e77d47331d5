#include "app/startup.h"

#include <atomic>
#include <cstdio>

#include "app/artwork.h"
#include "app/settings.h"
#include "app/state.h"
#include "link/worker.h"
#include "panel/main_window.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/surfaces.h"

namespace {

struct Accelerator {
    uint32_t key;
    intptr_t modifiers;
    uint32_t command;
};

// Accelerator table 2: neither command has an effect, the window consumes or ignores them.
constexpr Accelerator kAccelerators[] = {
    {'A', platform::keyModControl, kCommandIgnored},
    {'Q', platform::keyModControl, kCommandQuitKey},
};

bool translateAccelerator(const platform::Message& message) {
    if (message.window == nullptr || message.msg != platform::msgKey) return false;
    for (const Accelerator& accelerator : kAccelerators) {
        if (message.wParam == accelerator.key && message.lParam == accelerator.modifiers) {
            platform::sendMessage(message.window, platform::msgCommand, accelerator.command, 0);
            return true;
        }
    }
    return false;
}

} // namespace

bool registerMainClass(const std::string& className) {
    return platform::registerWindowClass(className, mainWindowProc);
}

int launchProgram(const std::string& cardPath) {
    std::string hostPath;
    if (!platform::mapStorageCardPath(cardPath, &hostPath)) return 0;
    return platform::launchProgram(hostPath) ? 1 : 0;
}

int startUp(void* instance) {
    recordUiThread();
    AppState::Windows& windows = appState.windows;
    windows.appInstance = instance;

    // Another copy runs: this one starts the launcher, then puts that copy in front of it.
    if (!platform::claimSingleInstance(kMainClassName)) {
        launchProgram(kHomeLauncherCardPath);
        platform::raiseRunningInstance(kMainClassName);
        return 0;
    }

    if (!registerMainClass(kMainClassName)) return 0;
    platform::Window* window = platform::createWindow(
        kMainClassName, kMainTitle, platform::WindowStyle::bordered, 0, 0, kMainWidth, kMainHeight);
    if (!window) return 0;
    windows.mainWindow = window;
    platform::listenForRaiseRequests(window, WM_PANEL_RAISE);
    launchProgram(kHomeLauncherCardPath);

    std::atomic_ref(appState.link.lcdStreaming).store(1, std::memory_order_relaxed);
    windows.linkThread = platform::startThread("link", linkThreadMain, nullptr);
    if (!windows.linkThread) return 0;

    platform::showWindow(window, false);
    loadArtwork(window);
    if (!buildSurfaces(window)) return 0;
    loadSettings();

    // mcuEvent is left alone: it is zero from process start, and clearing it here could only
    // drop an event the link thread has already stored and is waiting to deliver.
    appState.events.lastMcuEvent = 0;
    appState.events.navForeground = 0;
    appState.pen.pressedKey = 0;
    appState.pen.lastVolumeKey = 0;
    appState.pen.lastFileKey = 0;
    windows.navWindow = nullptr;
    appState.packets.statusRepeat = 0;
    std::atomic_ref(appState.link.ticksSinceRepaint).store(0, std::memory_order_relaxed);
    appState.view.fullPanelView = 1;
    return 1;
}

int runMessageLoop() {
    platform::Message message;
    while (platform::getMessage(message))
        if (!translateAccelerator(message)) platform::dispatchMessage(message);
    return static_cast<int>(message.wParam);
}

// No send of the link thread may wait on a loop that has ended, so the queue closes first.
void stopPanel() {
    platform::closeThreadQueue();
    AppState::Windows& windows = appState.windows;
    if (windows.linkThread) {
        platform::requestStop(windows.linkThread);
        platform::joinThread(windows.linkThread);
        windows.linkThread = nullptr;
    }
    platform::releaseSingleInstance();
    if (appState.view.settingsFile) {
        std::fclose(appState.view.settingsFile);
        appState.view.settingsFile = nullptr;
    }
    platform::Window* window = windows.mainWindow;
    windows.mainWindow = nullptr;
    if (window && platform::isWindow(window)) platform::destroyWindow(window);
    // Surfaces exist only once the window does; the endings may have released them already.
    if (window && !appState.surfaces.released) releaseSurfaces();
    releaseArtwork();
}

int runPanel(void* instance) {
    int exitCode = 0;
    if (startUp(instance)) exitCode = runMessageLoop();
    stopPanel();
    return exitCode;
}
