#include "cli/keyboard.h"

#include <string_view>

#include "core/protocol.h"
#include "panel/touch_map.h"
#include "platform/display.h"
#include "sim/sim.h"
#include "testbench/bench.h"
#include "testbench/script.h"

namespace {

// The code of an MCU event as the protocol table names it; a name it lacks does not compile.
consteval uint8_t mcuEventCode(std::string_view name) {
    return mcuEventByName(name)->code;
}

struct Shortcut {
    uint32_t key;
    uint8_t event;     // what the press is, and what a recording replays it as
    int knobDirection; // 0: the event is sent as it is; else the knob turns, which sends it
};

// The MCU's own controls, played through the simulator: the rotary knob one step each way (a
// held key keeps turning it), show, hide and the view switch (once however long held).
constexpr Shortcut kShortcuts[] = {
    {platform::keyLeft, mcuEventCode("Q"), -1},
    {platform::keyRight, mcuEventCode("R"), 1},
    {'S', mcuEventCode("S"), 0},
    {'H', mcuEventCode(":"), 0},
    {'V', mcuEventCode("0x83"), 0},
};

bool simulatorShortcut(uint32_t key, intptr_t modifiers, bool repeat) {
    sim::Simulator* simulator = testbench::simulator();
    if (modifiers != 0 || !simulator) return false;
    for (const Shortcut& shortcut : kShortcuts) {
        if (shortcut.key != key) continue;
        if (shortcut.knobDirection != 0)
            sim::turnKnob(simulator, shortcut.knobDirection, repeat);
        else if (!repeat)
            sim::pushEvent(simulator, shortcut.event);
        // A recording replays each press as its event; a held knob's extra steps are not kept.
        if (!repeat) testbench::recordMcuEvent(shortcut.event);
        return true;
    }
    return false;
}

struct PanelShortcut {
    uint32_t key;
    const char* keyName; // as --list-keys shows it
    const char* panelKey;
};

// A desktop user's keyboard for the panel's own keys: a press touches the key's picture (in the
// full panel view) and the release lifts the pen, as a finger does. None of the simulator's.
constexpr PanelShortcut kPanelShortcuts[] = {
    {'P', "P", "POWER"},
    {'1', "1", "PRESET1"},
    {'2', "2", "PRESET2"},
    {'3', "3", "PRESET3"},
    {'4', "4", "PRESET4"},
    {'5', "5", "PRESET5"},
    {'6', "6", "PRESET6"},
    {platform::keyUp, "Up", "VOL+"},
    {platform::keyDown, "Down", "VOL-"},
    {platform::keyPageUp, "PageUp", "SEEK+"},
    {platform::keyPageDown, "PageDown", "SEEK-"},
    {platform::keyHome, "Home", "FOLDER-"},
    {platform::keyEnd, "End", "FOLDER+"},
    {platform::keySpace, "Space", "SCAN"},
    {platform::keyReturn, "Return", "ENTER"},
    {'F', "F", "FM"},
    {'A', "A", "AM"},
    {'C', "C", "CD"},
    {'X', "X", "AUX"},
    {'I', "I", "INFO"},
    {'T', "T", "SETUP"},
    {'B', "B", "BSM"},
    {'E', "E", "EJECT"},
    {'N', "N", "NAVI"},
};

const PanelShortcut* panelShortcutFor(uint32_t key) {
    for (const PanelShortcut& shortcut : kPanelShortcuts)
        if (shortcut.key == key) return &shortcut;
    return nullptr;
}

// The keyboard key that holds the pen down; display thread only.
uint32_t gHeldPanelKey = 0;

void panelKeyPen(const PanelShortcut& shortcut, bool down) {
    int x = 0, y = 0;
    keyPoint(shortcut.panelKey, &x, &y);
    down ? platform::penDown(x, y) : platform::penUp(x, y);
}

} // namespace

bool keyboardShortcut(uint32_t key, intptr_t modifiers, bool repeat) {
    if (simulatorShortcut(key, modifiers, repeat)) return true;
    const PanelShortcut* shortcut = modifiers == 0 ? panelShortcutFor(key) : nullptr;
    if (!shortcut) return false;
    if (!repeat && gHeldPanelKey == 0) {
        panelKeyPen(*shortcut, true);
        gHeldPanelKey = key;
    }
    return true;
}

void keyboardKeyReleased(uint32_t key) {
    if (key != gHeldPanelKey) return;
    panelKeyPen(*panelShortcutFor(key), false);
    gHeldPanelKey = 0;
}

bool askSimulatorToShow() {
    sim::Simulator* simulator = testbench::simulator();
    if (!simulator) return false;
    sim::pushEvent(simulator, mcuEventCode("S"));
    return true;
}

const char* keyboardKeyOf(const char* panelKey) {
    for (const PanelShortcut& shortcut : kPanelShortcuts)
        if (std::string_view(shortcut.panelKey) == panelKey) return shortcut.keyName;
    return nullptr;
}
