#include "link/worker.h"

#include <atomic>

#include "app/state.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "link/packet.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/log.h"

namespace {

constexpr const char* kLinkClassName = "DiskRead";

struct StartupPacket {
    PanelPacket packet;
    bool clearsStatusUsbBit;
    uint32_t pauseMs;
};

// sync, tag, keyField, commandGroup, commandCode, commandTrailer
constexpr StartupPacket kStartupPackets[] = {
    {{{0xA5, 0xE3}, 0x00, {0, 0, 0x33, 0, 0, 0}, 0x00, 0x00, 0x30}, false, 100},
    {{{0xA5, 0xE3}, 0x00, {0, 0, 0, 0, 0, 0}, 0x01, 0x12, 0x30}, false, 100},
    {{{0xA5, 0xE3}, 0x00, {0, 0, 0, 0, 0, 0}, 0x03, 0xB9, 0x30}, true, 300},
    {{{0xA5, 0xE3}, 0x00, {0, 0, 0, 0, 0, 0}, 0x03, 0xBD, 0x30}, true, 0},
};

void closeLinkDevice() {
    if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    appState.link.linkHandle = nullptr;
}

// One pass, counted when it finds nothing, then the pause that follows every pass.
void discoveryPass() {
    discoverLinkDevice();
    if (appState.link.linkOpen == 0) appState.link.discoveryFailures++;
    platform::sleepMs(kDiscoveryPauseMs);
}

void sendStartupPackets() {
    for (const StartupPacket& startup : kStartupPackets) {
        if (startup.clearsStatusUsbBit)
            std::atomic_ref(appState.packets.statusUsbBit).store(0, std::memory_order_relaxed);
        queuePanelPacket(startup.packet);
        sendNextPacket();
        if (startup.pauseMs) platform::sleepMs(startup.pauseMs);
    }
}

} // namespace

int linkThreadMain(void* unused) {
    recordLinkThread();
    if (!platform::registerWindowClass(kLinkClassName, linkWindowProc)) return 0;
    platform::Window* window = startLink();
    int exitCode = 0;
    if (window) {
        platform::Message message;
        while (platform::getMessage(message)) platform::dispatchMessage(message);
        exitCode = static_cast<int>(message.wParam);
        platform::killTimer(window, LINK_TIMER_ID);
        platform::destroyWindow(window);
        appState.windows.linkWindow = nullptr;
    }
    // The program stops this thread and joins it; leave no device held behind.
    closeLinkDevice();
    appState.link.linkOpen = 0;
    return exitCode;
}

platform::Window* startLink() {
    assertLinkThread();
    platform::Window* window = platform::createWindow(kLinkClassName, kLinkClassName,
                                                      platform::WindowStyle::popup, 0, 0, 10, 10);
    appState.windows.linkWindow = window;
    if (window) platform::showWindow(window, false);

    appState.link.linkOpen = 0;
    appState.link.discoveryFailures = 0;
    // Without a device this waits until one appears or the program stops the thread.
    do discoveryPass();
    while (appState.link.linkOpen == 0 && !platform::stopRequested());
    if (appState.link.linkOpen == 0) return window;

    sendStartupPackets();
    if (window) platform::setTimer(window, LINK_TIMER_ID, kFirstTickMs);
    return window;
}

intptr_t linkWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case platform::msgTimer:
        linkPollTick();
        return 0;
    case platform::msgCreate:
        return 0;
    default:
        return platform::defaultWindowProc(window, msg, wParam, lParam);
    }
}

void linkPollTick() {
    assertLinkThread();
    platform::Window* window = appState.windows.linkWindow;
    platform::killTimer(window, LINK_TIMER_ID);

    uint32_t mode = std::atomic_ref(appState.link.lcdStreaming).load(std::memory_order_relaxed);
    if (appState.link.linkOpen != 1)
        recoverLink();
    else if (mode == 1 ? !readFrameSectors() : !readIdleSector())
        recoverLink();

    platform::setTimer(window, LINK_TIMER_ID, mode == 1 ? kStreamingTickMs : kIdleTickMs);
    if (pendingPacketCount() > 0) sendNextPacket();

    std::atomic_ref ticks(appState.link.ticksSinceRepaint);
    if (ticks.fetch_add(1, std::memory_order_relaxed) + 1 > kForcedRepaintTicks)
        platform::sendMessage(appState.windows.mainWindow, WM_PANEL_REPAINT);
}

void recoverLink() {
    assertLinkThread();
    AppState::Link& link = appState.link;
    // Only the first recovery after a loss still holds the device; later ones stay quiet.
    if (link.linkHandle)
        platform::logVerbose("mailbox %s lost", platform::deviceName(link.linkHandle).c_str());
    closeLinkDevice();
    platform::sleepMs(kDiscoveryPauseMs);
    link.linkOpen = 0;
    // The budget counts every failed pass since link start; once spent, one pass per recovery.
    do discoveryPass();
    while (link.discoveryFailures < kRecoveryPassBudget && link.linkOpen == 0 &&
           !platform::stopRequested());
    if (link.linkOpen) platform::logVerbose("mailbox recovered");
}
