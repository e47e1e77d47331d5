// A main window for the panel tests: the real window procedure behind a tap that notes every
// message with the (manual) clock time, plus helpers for the transmit queue and the clock.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/message_ids.h"
#include "core/state.h"
#include "panel/main_window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "tests/support/support.h"

namespace paneltest {

using Bytes = std::vector<uint8_t>;

struct SeenMessage {
    uint32_t msg;
    uint64_t atMs;
};

inline std::vector<SeenMessage>& seenMessages() {
    static std::vector<SeenMessage> seen;
    return seen;
}

inline intptr_t tappedMainProc(platform::Window* window, uint32_t msg, uintptr_t wParam,
                               intptr_t lParam) {
    seenMessages().push_back({msg, platform::nowMs()});
    return mainWindowProc(window, msg, wParam, lParam);
}

inline int seenCount(uint32_t msg) {
    int count = 0;
    for (const SeenMessage& seen : seenMessages()) count += seen.msg == msg;
    return count;
}

// Only paints and repaints: the order the view changes are checked by.
inline std::vector<uint32_t> seenDrawing() {
    std::vector<uint32_t> drawing;
    for (const SeenMessage& seen : seenMessages())
        if (seen.msg == platform::msgPaint || seen.msg == WM_PANEL_REPAINT)
            drawing.push_back(seen.msg);
    return drawing;
}

inline Bytes bytesOf(const PanelPacket& packet) {
    Bytes bytes(sizeof(packet));
    std::memcpy(bytes.data(), &packet, sizeof(packet));
    return bytes;
}

// Empties the queue (no link thread runs in these tests) and returns what was pending.
inline std::vector<Bytes> takePackets() {
    std::vector<Bytes> taken;
    TxQueue& queue = appState.shared.txQueue;
    for (PanelPacket head; queue.startHead(&head); queue.finishHead(true))
        taken.push_back(bytesOf(head));
    return taken;
}

inline void dispatchDue() {
    platform::Message message;
    while (platform::peekMessage(message)) platform::dispatchMessage(message);
}

// Moves the manual clock in small steps, delivering what falls due, as a waiting loop would.
inline void runFor(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += 10) {
        testsupport::advanceClock(10);
        dispatchDue();
    }
}

inline platform::Window* makeWindow(const char* className, const char* title,
                                    platform::WindowProc proc) {
    platform::registerWindowClass(className, proc);
    return platform::createWindow(className, title, platform::WindowStyle::bordered, 0, 0, 800,
                                  480);
}

// A fresh state on the manual clock with the main window created (hidden) and stored.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        testsupport::useManualClock(true);
        seenMessages().clear();
        mainWindow = makeWindow("VELDT_VER120", "VELDT_VER120", tappedMainProc);
        ASSERT_NE(mainWindow, nullptr);
        appState.windows.mainWindow = mainWindow;
        appState.view.fullPanelView = 1;
    }
    void TearDown() override { testsupport::useManualClock(false); }

    void putPanelInFront() {
        platform::showWindow(mainWindow, true);
        platform::setForegroundWindow(mainWindow);
    }
    // Another application's window titled "Atlan", in front.
    platform::Window* putNavigationInFront() {
        platform::Window* nav = makeWindow("nav", "Atlan", platform::defaultWindowProc);
        platform::showWindow(nav, true);
        platform::setForegroundWindow(nav);
        return nav;
    }

    platform::Window* mainWindow = nullptr;
};

} // namespace paneltest
