#include "link/worker_internal.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <utility>

#include "core/protocol.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "link/packet_internal.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/display.h"

namespace {

constexpr const char* kLinkClassName = "DiskRead";
// How often a wait looks at the queue again; the ticks take 50 or 200 ms a packet.
constexpr uint32_t kDrainLookMs = 5;

// What goes with each start-up packet of the protocol table, in its order.
struct StartupPacket {
    PanelPacket packet;
    bool clearsStatusUsbBit;
    uint32_t pauseMs;
};

constexpr StartupPacket kStartupPackets[] = {
    {kLinkStartPackets[0], false, 100},
    {kLinkStartPackets[1], false, 100},
    {kLinkStartPackets[2], true, 300},
    {kLinkStartPackets[3], true, 0},
};
static_assert(std::size(kStartupPackets) == std::size(kLinkStartPackets));

void closeLinkDevice() {
    if (appState.link.linkHandle) platform::closeDevice(appState.link.linkHandle);
    appState.link.linkHandle = nullptr;
}

// One pass, counted when it finds nothing, then the pause that follows every pass.
void discoveryPass() {
    discoverLinkDevice();
    if (!appState.link.linkOpen) appState.link.discoveryFailures++;
    platform::sleepMs(kDiscoveryPauseMs);
}

// Only the first look after a loss still holds the device, and tells of the loss.
void dropLostDevice() {
    AppState::Link& link = appState.link;
    if (link.linkHandle) {
        appState.shared.linkState.store(LinkState::lost);
        tellLinkDeviceState(platform::deviceName(link.linkHandle), "link lost: " + link.lossReason);
    }
    link.lossReason = "the mailbox stopped answering";
    closeLinkDevice();
}

// The pause after a start-up packet. Packets the UI queued go out in it, at most one every
// kStreamingTickMs as the ticks would send them, and only where the next start-up packet still
// keeps its time that far behind. False when a refused write closed the link.
bool startupPause(uint32_t pauseMs) {
    const uint64_t end = platform::nowMs() + pauseMs;
    uint64_t lastWriteMs = platform::nowMs();
    // A stop ends the pause at once, as it ends every sleep.
    while (!platform::stopRequested()) {
        const uint64_t now = platform::nowMs();
        const uint64_t sendAt = std::max(now, lastWriteMs + kStreamingTickMs);
        if (sendAt + kStreamingTickMs > end) break;
        if (now < sendAt) {
            platform::sleepMs(static_cast<uint32_t>(sendAt - now));
        } else if (pendingPacketCount() == 0) {
            platform::sleepMs(kDrainLookMs);
        } else {
            if (!sendNextPacket() && !appState.link.linkOpen) return false;
            lastWriteMs = platform::nowMs();
        }
    }
    const uint64_t now = platform::nowMs();
    if (now < end) platform::sleepMs(static_cast<uint32_t>(end - now));
    return true;
}

// Writes the start-up packets from `next` on, each followed by its pause; returns how many are out
// when a refused write closes the link first. They go past the queue, so none is ever dropped
// and the MCU gets them at their own times: packets pending meanwhile go out in the pauses.
size_t sendStartupPackets(size_t next) {
    for (; next < std::size(kStartupPackets); ++next) {
        const StartupPacket& startup = kStartupPackets[next];
        if (startup.clearsStatusUsbBit)
            appState.shared.statusUsbBit.store(0, std::memory_order_relaxed);
        if (!writePanelPacket(startup.packet)) return next;
        if (startup.pauseMs && !startupPause(startup.pauseMs)) return next + 1;
    }
    return next;
}

} // namespace

bool startLinkThread(const LinkOutput& output) {
    appState.link.output = output;
    appState.link.thread = platform::startThread("link", linkThreadMain, nullptr);
    return appState.link.thread != nullptr;
}

void stopLinkThread() {
    platform::Thread* thread = std::exchange(appState.link.thread, nullptr);
    if (!thread) return;
    const uint64_t by = platform::nowMs() + kDrainLimitMs;
    while (pendingPacketCount() > 0 && appState.shared.linkState.load() == LinkState::connected &&
           platform::nowMs() < by)
        platform::sleepMs(kDrainLookMs);
    platform::requestStop(thread);
    platform::joinThread(thread);
}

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
        appState.link.linkWindow = nullptr;
    }
    // The program stops this thread and joins it; leave no device held behind.
    closeLinkDevice();
    appState.link.linkOpen = false;
    return exitCode;
}

platform::Window* startLink() {
    assertLinkThread();
    platform::Window* window = platform::createWindow(kLinkClassName, kLinkClassName,
                                                      platform::WindowStyle::popup, 0, 0, 10, 10);
    appState.link.linkWindow = window;
    if (window) platform::showWindow(window, false);

    appState.link.linkOpen = false;
    appState.link.discoveryFailures = 0;
    // Without a device this waits until one appears or the program stops the thread. A write
    // refused on the way looks for the mailbox again and goes on where it stopped.
    for (size_t sent = 0; sent < std::size(kStartupPackets);) {
        dropLostDevice();
        do discoveryPass();
        while (!appState.link.linkOpen && !platform::stopRequested());
        if (!appState.link.linkOpen) return window;
        sent = sendStartupPackets(sent);
    }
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

namespace {

// While a pause lasts the tick only comes back; once it is over the link recovers.
bool linkPaused(platform::Window* window) {
    std::atomic<uint64_t>& until = appState.shared.linkPausedUntilMs;
    const uint64_t end = until.load(), now = platform::nowMs();
    if (end == 0) return false;
    if (now < end) {
        platform::setTimer(window, LINK_TIMER_ID,
                           static_cast<uint32_t>(std::min<uint64_t>(end - now, kIdleTickMs)));
        return true;
    }
    uint64_t ended = end; // a pause asked for meanwhile stays
    until.compare_exchange_strong(ended, 0);
    appState.link.lossReason = "the link was paused";
    recoverLink();
    return false;
}

} // namespace

void pauseLink(uint32_t ms) {
    appState.shared.linkPausedUntilMs.store(platform::nowMs() + ms);
}

void linkPollTick() {
    assertLinkThread();
    platform::Window* window = appState.link.linkWindow;
    platform::killTimer(window, LINK_TIMER_ID);
    if (linkPaused(window)) return;

    const bool streaming = appState.shared.lcdStreaming.load(std::memory_order_relaxed);
    // A read that fails has said why the link is lost.
    if (!appState.link.linkOpen || !(streaming ? readFrameSectors() : readIdleSector()))
        recoverLink();

    platform::setTimer(window, LINK_TIMER_ID, streaming ? kStreamingTickMs : kIdleTickMs);
    if (pendingPacketCount() > 0) sendNextPacket();

    std::atomic<uint32_t>& ticks = appState.shared.ticksSinceRepaint;
    if (ticks.fetch_add(1, std::memory_order_relaxed) + 1 > kForcedRepaintTicks)
        requestPanelRepaint();
}

void recoverLink() {
    assertLinkThread();
    AppState::Link& link = appState.link;
    dropLostDevice();
    platform::sleepMs(kDiscoveryPauseMs);
    link.linkOpen = false;
    // The budget counts every failed pass since link start; once spent, one pass per recovery.
    do discoveryPass();
    while (link.discoveryFailures < kRecoveryPassBudget && !link.linkOpen &&
           !platform::stopRequested());
}
