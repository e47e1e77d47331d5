/*
 * Tests the panel program's start-up and its endings in-process, each test with a fresh state and
 * its own runtime directory and storage card folder. startUp creates the hidden main window and
 * starts the link thread and timers, runMessageLoop runs until an ending, and endPanel removes the
 * window, the thread and the drawing surfaces. TearDown ends the panel and releases the
 * single-instance claim, so the next test can claim it again. A launcher script adds one line to a
 * marker file each time it runs, which lets tests count launches. pumpUntil dispatches queued
 * messages in place of the loop.
 */
#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/message_ids.h"
#include "core/state.h"
#include "panel/artwork_internal.h"
#include "panel/main_window.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/processes.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields no lines and counts as 0, so polling the marker before the
// launcher has written it just keeps waiting.
int countLines(const std::string& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        // The directory is exported through XDG_RUNTIME_DIR with overwrite on, so anything found
        // through that variable points into this test's own directory.
        runtime = testsupport::makeTempDir("runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        card = testsupport::makeTempDir("card");
        // The settings file and the launcher are placed under this folder, so it must be set
        // before startUp runs.
        platform::setStorageCardFolder(card);
        marker = card + "/launched";
    }
    void TearDown() override {
        // Tests that already ended the panel reach this call a second time, so endPanel also runs
        // on a panel that has ended. The instance is released only after it.
        endPanel();
        platform::releaseSingleInstance();
    }

    // A home launcher that notes each start in the marker file.
    void installLauncher() {
        fs::create_directories(card + "/App");
        std::string path = card + "/App/tzFD_Home.exe";
        // The script adds one line to the marker each run. chmod 0755 makes it executable, so it
        // can be started as a program.
        std::ofstream(path) << "#!/bin/sh\necho started >> '" << marker << "'\n";
        ::chmod(path.c_str(), 0755);
    }
    // Runs due messages, as the loop would, without blocking on an empty queue, until done().
    static bool pumpUntil(const std::function<bool()>& done) {
        // Each poll first dispatches every queued message, so due timer ticks are handled, and
        // only then asks done().
        return testsupport::waitUntil([&] {
            platform::Message message;
            while (platform::peekMessage(message)) platform::dispatchMessage(message);
            return done();
        });
    }

    std::string runtime, card, marker;
};

TEST_F(StartupTest, NormalStartIsHiddenWithTheLinkRunningAndTimersArmed) {
    installLauncher();
    std::ofstream(card + "/tzSET.DAT") << "UA31";
    // A copy that owns the instance returns 1. The second-copy child below counts any nonzero
    // result as its failure code 10.
    ASSERT_EQ(startUp(), 1);

    platform::Window* window = appState.windows.mainWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(platform::findWindow(kMainClassName, kMainTitle), window);
    int width = 0, height = 0;
    platform::windowPixels(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 480);
    EXPECT_FALSE(platform::isWindowShown(window));
    EXPECT_NE(appState.link.thread, nullptr);
    EXPECT_EQ(appState.view.fullPanelView, 1);
    EXPECT_EQ(appState.shared.lcdStreaming, 1u);
    EXPECT_EQ(appState.pen.pressedKey, 0u);
    EXPECT_EQ(appState.view.settings.colourMode, 3);
    EXPECT_EQ(appState.view.savedSettings.solidPixels, 1);
    EXPECT_NE(appState.surfaces.backBuffer, nullptr);

    // The launcher runs as a separate process, so its line may appear only after startUp has
    // returned.
    EXPECT_TRUE(testsupport::waitUntil([&] { return countLines(marker) == 1; }));
    // The status timer runs: its first tick queues a status packet (no device takes it).
    ASSERT_TRUE(pumpUntil([] { return appState.shared.txQueue.count() > 0; }));
    EXPECT_EQ(appState.shared.txQueue.slots()[0].commandCode, 0xB1);
    // There is still only one line, so the timer ticks pumped above did not start the launcher
    // again.
    EXPECT_EQ(countLines(marker), 1);
}

// An event the link thread stored while start-up ran is still delivered once the loop runs.
TEST_F(StartupTest, EventStoredDuringStartUpIsKept) {
    // Stands for an event that the link thread stored before the loop ran; startUp must leave it
    // in place.
    appState.shared.mcuEvent = 'S';
    ASSERT_TRUE(startUp());
    EXPECT_EQ(appState.shared.mcuEvent, 'S');
    platform::Window* window = appState.windows.mainWindow;
    // sendMessage handles the event before it returns, so the window is already shown and the
    // stored event is reset to 0.
    platform::sendMessage(window, WM_PANEL_EVENT);
    EXPECT_TRUE(platform::isWindowShown(window));
    EXPECT_EQ(appState.shared.mcuEvent, 0);
}

TEST_F(StartupTest, MissingLauncherDoesNotStopTheStart) {
    ASSERT_EQ(startUp(), 1);
    EXPECT_NE(appState.link.thread, nullptr);
    EXPECT_EQ(appState.view.fullPanelView, 1);
}

TEST_F(StartupTest, ControlKeysChangeNothingAndTheExitCornerEndsWithZero) {
    ASSERT_EQ(startUp(), 1);
    platform::Window* window = appState.windows.mainWindow;
    // Both control keys are queued ahead of the touch at (780, 5), near the top right of the
    // 800-pixel-wide window.
    platform::keyHit('A', platform::keyModControl);
    platform::keyHit('Q', platform::keyModControl);
    platform::penDown(780, 5);
    // touchX of 780 shows that the loop reached the pen event, so neither control key ended it.
    EXPECT_EQ(runMessageLoop(), 0);
    // The loop ended at the exit corner, not at Ctrl+Q.
    EXPECT_EQ(appState.pen.touchX, 780u);
    // After the loop the window still has its title; only endPanel destroys it.
    EXPECT_NE(platform::windowTitle(window), "");
    EXPECT_FALSE(platform::isWindowShown(window));

    endPanel();
    EXPECT_EQ(appState.link.thread, nullptr);
    EXPECT_EQ(platform::windowTitle(window), "") << "gone";
    EXPECT_FALSE(drawingSurfacesReady());
}

// The window's close button, the signals and a script's quit all post this close.
TEST_F(StartupTest, ClosingTheWindowEndsTheProgramWithZero) {
    ASSERT_TRUE(startUp());
    platform::Window* window = appState.windows.mainWindow;
    platform::postMessage(window, platform::msgClose);
    EXPECT_EQ(runMessageLoop(), 0);
    endPanel();
    EXPECT_EQ(appState.link.thread, nullptr);
    EXPECT_EQ(appState.windows.mainWindow, nullptr);
    EXPECT_EQ(platform::windowTitle(window), "") << "gone";
    EXPECT_FALSE(drawingSurfacesReady());
}

// A setting changed just before the end is saved by the ending, well before the save tick.
TEST_F(StartupTest, EveryEndingSavesChangedSettings) {
    enum class Ending { exitCorner, close, closeUnchanged };
    // Each round calls TearDown and SetUp itself, so it starts with a fresh state, a new card
    // folder and a free instance.
    for (Ending ending : {Ending::exitCorner, Ending::close, Ending::closeUnchanged}) {
        SCOPED_TRACE(static_cast<int>(ending));
        TearDown();
        SetUp();
        const std::string file = card + "/tzSET.DAT";
        // The trailing word marks old content. Saving rewrites the whole file as UA41, while an
        // unchanged close leaves it byte for byte.
        std::ofstream(file) << "UA31 kept";
        ASSERT_TRUE(startUp());
        platform::Window* window = appState.windows.mainWindow;
        if (ending != Ending::closeUnchanged) {
            platform::penDown(400, 25); // the colour scheme key
            platform::penUp(400, 25);
        }
        if (ending == Ending::exitCorner)
            platform::penDown(780, 5);
        else
            platform::postMessage(window, platform::msgClose);
        EXPECT_EQ(runMessageLoop(), 0);
        endPanel();
        std::ifstream in(file);
        std::string saved((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(saved, ending == Ending::closeUnchanged ? "UA31 kept" : "UA41");
    }
}

// The second copy is a child process; the first is this one, holding the instance with a shown
// window that should come to the front.
TEST_F(StartupTest, SecondCopyLaunchesTheLauncherRaisesTheFirstAndEnds) {
    installLauncher();
    std::ofstream(card + "/tzSET.DAT") << "UA31";
    // The test process claims the instance and shows a listening window, so it acts as the running
    // first copy.
    ASSERT_TRUE(platform::claimSingleInstance(kMainClassName));
    platform::registerWindowClass("first", platform::defaultWindowProc);
    platform::Window* first =
        platform::createWindow("first", "first", platform::WindowStyle::bordered, 0, 0, 800, 480);
    platform::showWindow(first, true);
    platform::listenForRaiseRequests(first, WM_PANEL_RAISE);

    // The child runs startUp as the second copy, with its own copy of the process state. The claim
    // stays with the parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // stderr goes to a file that the parent reads afterwards; exit code 9 marks a failed
        // redirect.
        if (!std::freopen((card + "/stderr.txt").c_str(), "w", stderr)) ::_exit(9);
        int result = startUp();
        // What the second copy must not have done, each with its own exit code.
        int code = result != 0                           ? 10
                   : appState.windows.mainWindow         ? 11
                   : appState.link.thread                ? 12
                   : appState.surfaces.backBuffer        ? 13
                   : appState.view.settings.usbNavi != 0 ? 14
                   : !registerMainClass(kMainClassName)  ? 15
                                                         : 0;
        // _exit skips stdio flushing, so the message is flushed first.
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The second copy started the launcher once before ending.
    EXPECT_TRUE(testsupport::waitUntil([&] { return countLines(marker) == 1; }));
    std::string said;
    std::getline(std::ifstream(card + "/stderr.txt"), said);
    EXPECT_EQ(said, "frontpanel: another copy is running in a window; the home launcher was "
                    "started and the running copy was asked to come to the front, and this one "
                    "ends (--headless runs beside it)");

    // The raise request arrives as a posted message.
    EXPECT_TRUE(testsupport::waitUntil([] {
        bool raised = false;
        platform::Message message;
        while (platform::peekMessage(message)) raised |= message.msg == WM_PANEL_RAISE;
        return raised;
    }));
}

TEST_F(StartupTest, RaiseRequestBringsTheShownPanelToTheFront) {
    ASSERT_EQ(startUp(), 1);
    platform::Window* window = appState.windows.mainWindow;
    platform::sendMessage(window, WM_PANEL_RAISE);
    // A raise neither shows a hidden window nor brings it forward; once the window is shown, the
    // same raise does.
    EXPECT_NE(platform::foregroundWindow(), window); // hidden: a raise does not show it
    platform::showWindow(window, true);
    platform::sendMessage(window, WM_PANEL_RAISE);
    EXPECT_EQ(platform::foregroundWindow(), window);
}

TEST_F(StartupTest, InstanceIsFreeAgainAfterTheStop) {
    ASSERT_EQ(startUp(), 1);
    // While this copy runs, the name cannot be claimed again. After endPanel it can, and
    // TearDown's release then drops that new claim.
    EXPECT_FALSE(platform::claimSingleInstance(kMainClassName));
    platform::raiseRunningInstance(kMainClassName);
    endPanel();
    EXPECT_TRUE(platform::claimSingleInstance(kMainClassName));
}

} // namespace
