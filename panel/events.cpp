#include "panel/events.h"

#include "core/message_ids.h"
#include "core/state.h"
#include "link/packet.h"
#include "panel/screen.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kEventPacketTag = 0x30;
constexpr uint8_t kCommandTrailer = 0x30;
constexpr uint32_t kViewSwitchPauseMs = 200;

enum class Front : uint8_t { any, inFront, notInFront };
enum class Streaming : uint8_t { keep, on, off };
enum class Answer : uint8_t {
    noPacket,
    step,    // byte 3 = stepBits, byte 5 = 1 after the same code, else 2
    command, // commandGroup, commandCode by `choice`, trailer 0x30
};
enum class CodeChoice : uint8_t {
    fixed,         // code
    navForeground, // code if navForeground is 1, else otherCode
    usbBit,        // code + statusUsbBit
    navInFront,    // code if the navigation window is in front, else otherCode
};
enum class WindowStep : uint8_t { noWindow, show, hide, switchView };

struct McuEventRule {
    uint8_t event;
    Front front;
    Streaming streaming;
    Answer answer;
    uint8_t stepBits;
    uint8_t group;
    CodeChoice choice;
    uint8_t code, otherCode;
    bool recordsNavForeground;
    WindowStep window;
};

using enum Front;
using enum Streaming;
using enum Answer;
using enum CodeChoice;
using enum WindowStep;

// The first row whose code and front condition match is carried out; a code without a row does
// nothing beyond becoming lastMcuEvent.
constexpr McuEventRule kMcuEventRules[] = {
    {'R', any, keep, step, 0x11, 0, fixed, 0, 0, false, noWindow},
    {'Q', any, keep, step, 0x88, 0, fixed, 0, 0, false, noWindow},
    {'4', any, keep, command, 0, 2, navForeground, 0x08, 0x28, false, noWindow},
    {'5', any, keep, command, 0, 2, navForeground, 0xC8, 0x48, false, noWindow},
    {'7', any, keep, command, 0, 2, fixed, 0xA8, 0, false, noWindow},
    {0x81, any, keep, command, 0, 2, fixed, 0x00, 0, false, noWindow},
    {0x82, notInFront, on, command, 0, 3, usbBit, 0xB0, 0, false, show},
    {0x82, inFront, off, noPacket, 0, 0, fixed, 0, 0, false, hide},
    {0x83, inFront, keep, noPacket, 0, 0, fixed, 0, 0, false, switchView},
    {'S', any, on, command, 0, 3, usbBit, 0xB0, 0, false, show},
    {':', any, off, noPacket, 0, 0, fixed, 0, 0, false, hide},
    {'V', any, off, command, 0, 2, navInFront, 0xB8, 0x88, true, hide},
};

bool panelInFront() {
    return platform::foregroundWindow() == appState.windows.mainWindow;
}

// A missing navigation window is never in front, even when nothing of ours is.
bool navigationInFront() {
    platform::Window* nav = appState.windows.navWindow;
    return nav != nullptr && platform::foregroundWindow() == nav;
}

const McuEventRule* findRule(uint8_t event) {
    int inFront = -1; // looked up once, and only for codes that depend on it
    for (const McuEventRule& rule : kMcuEventRules) {
        if (rule.event != event) continue;
        if (rule.front == any) return &rule;
        if (inFront < 0) inFront = panelInFront() ? 1 : 0;
        if ((rule.front == Front::inFront) == (inFront == 1)) return &rule;
    }
    return nullptr;
}

uint8_t commandCode(const McuEventRule& rule, bool navFront) {
    switch (rule.choice) {
    case fixed:
        return rule.code;
    case navForeground:
        return appState.events.navForeground ? rule.code : rule.otherCode;
    case usbBit:
        return static_cast<uint8_t>(rule.code +
                                    appState.shared.statusUsbBit.load(std::memory_order_relaxed));
    case navInFront:
        return navFront ? rule.code : rule.otherCode;
    }
    return rule.code;
}

void queueAnswer(const McuEventRule& rule, uint8_t event, bool navFront) {
    PanelPacket packet = makePanelPacket(kEventPacketTag);
    if (rule.answer == step) {
        packet.keyField[0] = rule.stepBits;
        packet.keyField[2] = appState.events.lastMcuEvent == event ? 0x01 : 0x02;
    } else {
        packet.commandGroup = rule.group;
        packet.commandCode = commandCode(rule, navFront);
        packet.commandTrailer = kCommandTrailer;
    }
    queuePanelPacket(packet, PacketKind::answer);
}

void showPanel(platform::Window* window) {
    platform::showWindow(window, true);
    platform::updateWindow(window);
    platform::setForegroundWindow(window);
}

void hidePanelIfInFront() {
    if (!panelInFront()) return;
    platform::showWindow(appState.windows.mainWindow, false);
    appState.packets.statusRepeat = 0;
}

void switchPanelView() {
    showPanelView(!appState.view.fullPanelView, kViewSwitchPauseMs);
}

void runRule(const McuEventRule& rule, uint8_t event, platform::Window* window) {
    if (rule.streaming != keep)
        appState.shared.lcdStreaming.store(rule.streaming == on, std::memory_order_relaxed);
    // One look at the front window serves both the answer and navForeground.
    bool navFront = rule.choice == navInFront && navigationInFront();
    if (rule.recordsNavForeground) appState.events.navForeground = navFront;
    if (rule.answer != noPacket) queueAnswer(rule, event, navFront);
    switch (rule.window) {
    case show:
        showPanel(window);
        break;
    case hide:
        hidePanelIfInFront();
        break;
    case switchView:
        switchPanelView();
        break;
    case noWindow:
        break;
    }
}

} // namespace

void handleMcuEvent(platform::Window* window) {
    assertUiThread();
    uint8_t event = appState.shared.mcuEvent.load();
    if (event == 0) return;
    appState.packets.packetTag = kEventPacketTag;
    if (const McuEventRule* rule = findRule(event)) runRule(*rule, event, window);
    appState.events.lastMcuEvent = event;
    appState.shared.mcuEvent.store(0);
}
