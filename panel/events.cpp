#include "panel/events.h"

#include "core/message_ids.h"
#include "core/protocol.h"
#include "core/state.h"
#include "link/packet.h"
#include "panel/screen.h"
#include "platform/clock.h"
#include "platform/display.h"

namespace {

constexpr uint32_t kViewSwitchPauseMs = 200;

enum class Front : uint8_t { any, inFront, notInFront };
enum class Streaming : uint8_t { keep, on, off };
enum class CodeChoice : uint8_t {
    fixed,         // the first code
    navForeground, // the first code if navForeground is 1, else the second
    usbBit,        // the first code + statusUsbBit
    navInFront,    // the first code if the navigation window is in front, else the second
};
enum class WindowStep : uint8_t { noWindow, show, hide, switchView };

// The packet a rule queues is its event's answer in the protocol table.
struct McuEventRule {
    uint8_t event;
    Front front;
    Streaming streaming;
    bool answers;
    CodeChoice choice;
    bool recordsNavForeground;
    WindowStep window;
};

using enum Front;
using enum Streaming;
using enum CodeChoice;
using enum WindowStep;

// The first row whose code and front condition match is carried out; a code without a row does
// nothing beyond becoming lastMcuEvent.
constexpr McuEventRule kMcuEventRules[] = {
    {'R', any, keep, true, fixed, false, noWindow},
    {'Q', any, keep, true, fixed, false, noWindow},
    {'4', any, keep, true, navForeground, false, noWindow},
    {'5', any, keep, true, navForeground, false, noWindow},
    {'7', any, keep, true, fixed, false, noWindow},
    {0x81, any, keep, true, fixed, false, noWindow},
    {0x82, notInFront, on, true, usbBit, false, show},
    {0x82, inFront, off, false, fixed, false, hide},
    {0x83, inFront, keep, false, fixed, false, switchView},
    {'S', any, on, true, usbBit, false, show},
    {':', any, off, false, fixed, false, hide},
    {'V', any, off, true, navInFront, true, hide},
};

constexpr bool rulesAnswerFromTheTable() {
    for (const McuEventRule& rule : kMcuEventRules) {
        const McuEvent* event = mcuEventByCode(rule.event);
        if (!event || (rule.answers && event->answer == AnswerKind::none)) return false;
    }
    return true;
}
static_assert(rulesAnswerFromTheTable());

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

uint8_t commandCode(const McuEventRule& rule, const McuEvent& event, bool navFront) {
    switch (rule.choice) {
    case fixed:
        return event.codes[0];
    case navForeground:
        return event.codes[appState.events.navForeground ? 0 : 1];
    case usbBit:
        return static_cast<uint8_t>(event.codes[0] +
                                    appState.shared.statusUsbBit.load(std::memory_order_relaxed));
    case navInFront:
        return event.codes[navFront ? 0 : 1];
    }
    return event.codes[0];
}

void queueAnswer(const McuEventRule& rule, bool navFront) {
    const McuEvent& event = *mcuEventByCode(rule.event);
    PanelPacket packet = makePanelPacket(kEventTag);
    if (event.answer == AnswerKind::step) {
        packet.keyField[0] = event.stepBits;
        packet.keyField[2] = appState.events.lastMcuEvent == event.code ? 0x01 : 0x02;
    } else {
        packet = commandPacket(kEventTag, event.group, commandCode(rule, event, navFront));
    }
    queuePanelPacket(packet, OutgoingPacketKind::answer);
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

void runRule(const McuEventRule& rule, platform::Window* window) {
    if (rule.streaming != keep)
        appState.shared.lcdStreaming.store(rule.streaming == on, std::memory_order_relaxed);
    // One look at the front window serves both the answer and navForeground.
    bool navFront = rule.choice == navInFront && navigationInFront();
    if (rule.recordsNavForeground) appState.events.navForeground = navFront;
    if (rule.answers) queueAnswer(rule, navFront);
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
    appState.packets.packetTag = kEventTag;
    if (const McuEventRule* rule = findRule(event)) runRule(*rule, window);
    appState.events.lastMcuEvent = event;
    appState.shared.mcuEvent.store(0);
}
