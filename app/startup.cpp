#include "app/startup.h"

#include <cstdio>
#include <unistd.h>

#include "core/message_ids.h"
#include "core/state.h"
#include "link/worker.h"
#include "panel/artwork.h"
#include "panel/layout.h"
#include "panel/main_window.h"
#include "panel/settings.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "platform/signals.h"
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

bool launchProgram(const std::string& cardPath) {
    std::string hostPath;
    return platform::mapStorageCardPath(cardPath, &hostPath) && platform::launchProgram(hostPath);
}

bool startUp(const LinkObservers& observers) {
    recordUiThread();
    AppState::Windows& windows = appState.windows;
    appState.ending.request = requestEnding;

    // Another copy runs: this one starts the launcher, then puts that copy in front of it.
    if (!platform::claimSingleInstance(kMainClassName)) {
        const bool launched = launchProgram(kHomeLauncherCardPath);
        const bool raised = platform::raiseRunningInstance(kMainClassName);
        platform::logLine("another copy is running in a window; %s%s, and this one ends "
                          "(--headless runs beside it)",
                          launched ? "the home launcher was started and " : "",
                          raised ? "the running copy was asked to come to the front"
                                 : "the running copy did not answer");
        return false;
    }

    if (!registerMainClass(kMainClassName)) return false;
    platform::Window* window =
        platform::createWindow(kMainClassName, kMainTitle, platform::WindowStyle::bordered, 0, 0,
                               kScreenWidth, kScreenHeight);
    if (!window) return false;
    windows.mainWindow = window;
    appState.ending.window.store(window);
    platform::listenForRaiseRequests(window, WM_PANEL_RAISE);
    launchProgram(kHomeLauncherCardPath);

    appState.shared.lcdStreaming.store(true, std::memory_order_relaxed);
    if (!startLinkThread({window, WM_PANEL_REPAINT, WM_PANEL_EVENT, observers})) return false;

    platform::showWindow(window, false);
    loadArtwork(window);
    if (!buildSurfaces(window)) return false;
    loadSettings();

    // mcuEvent is left alone: it is zero from process start, and clearing it here could only
    // drop an event the link thread has already stored and is waiting to deliver.
    appState.events.lastMcuEvent = 0;
    appState.events.navForeground = false;
    appState.pen.pressedKey = 0;
    appState.pen.lastVolumeKey = 0;
    appState.pen.lastFileKey = 0;
    windows.navWindow = nullptr;
    appState.packets.statusRepeat = 0;
    appState.shared.ticksSinceRepaint.store(0, std::memory_order_relaxed);
    appState.view.fullPanelView = true;
    // An ending asked for before the window existed had nothing to tell yet.
    if (appState.ending.requested.load()) platform::postMessage(window, WM_PANEL_END);
    return true;
}

int runMessageLoop() {
    platform::Message message;
    while (platform::getMessage(message))
        if (!translateAccelerator(message)) platform::dispatchMessage(message);
    return static_cast<int>(message.wParam);
}

void requestEnding(EndingReason reason) {
    AppState::Ending& ending = appState.ending;
    if (ending.requested.exchange(true)) return;
    ending.reason.store(reason);
    if (platform::Window* window = ending.window.load())
        platform::postMessage(window, WM_PANEL_END);
}

// No send of the link thread or the bench may wait on a loop that has ended, so the queue closes
// first.
void endPanel(const std::function<void()>& stopBeside) {
    platform::closeThreadQueue();
    if (stopBeside) stopBeside();
    // A change made since the last save tick would be lost otherwise.
    saveSettingsIfChanged();
    releaseHeldKey();
    stopLinkThread();
    platform::releaseSingleInstance();
    AppState::Windows& windows = appState.windows;
    appState.ending.window.store(nullptr);
    if (windows.mainWindow) platform::destroyWindow(windows.mainWindow);
    windows.mainWindow = nullptr;
    releaseSurfaces();
    releaseArtwork();
}

int runPanel(bool showOnStart, const LinkObservers& observers,
             const std::function<void()>& stopBeside) {
    int exitCode = 0;
    if (startUp(observers)) {
        if (showOnStart) {
            platform::showWindow(appState.windows.mainWindow, true);
            platform::updateWindow(appState.windows.mainWindow);
            platform::setForegroundWindow(appState.windows.mainWindow);
        }
        exitCode = runMessageLoop();
    }
    endPanel(stopBeside);
    return exitCode;
}

namespace {

// The run in progress, for an ending that comes from inside the display's wait.
const ProgramRun* gRunning = nullptr;

// Everything after the panel's own ending: the bench, the display and the signals.
int finishProgram(const ProgramRun& run, int exitCode) {
    if (run.finishBench) exitCode = run.finishBench(exitCode);
    if (appState.ending.requested.load() &&
        appState.ending.reason.load() == EndingReason::displayLost)
        exitCode = platform::kExitNoDisplay;
    platform::shutdownDisplay();
    platform::stopSignalWatch();
    if (run.closeBench && !run.closeBench() && exitCode == 0) exitCode = 1;
    gRunning = nullptr;
    return exitCode;
}

} // namespace

int runProgram(const ProgramRun& run) {
    // Blocked before any thread starts, the display's own included, so only ours takes them.
    platform::blockEndingSignals();
    platform::startSignalWatch([] { requestEnding(EndingReason::signal); });
    std::string error;
    if (!run.selectDisplay(&error)) {
        platform::logLine("%s", error.c_str());
        platform::stopSignalWatch();
        if (run.closeBench) run.closeBench();
        return platform::kExitNoDisplay;
    }
    gRunning = &run;
    if (run.startBench) run.startBench();
    return finishProgram(run, runPanel(run.showOnStart, run.observers, run.stopBench));
}

void endForLostDisplay() {
    requestEnding(EndingReason::displayLost);
    platform::logLine("the display went away; the panel ends");
    endPanel(gRunning ? gRunning->stopBench : std::function<void()>{});
    int exitCode = gRunning ? finishProgram(*gRunning, 0) : platform::kExitNoDisplay;
    std::fflush(nullptr);
    ::_exit(exitCode);
}
