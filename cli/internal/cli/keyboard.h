// The desktop keyboard: keys that play the MCU's own controls through the built-in simulator, and
// keys that press the panel's keys as a finger would. Display thread, as the display hands them.
#pragma once

#include <cstdint>

// DisplayOptions::shortcut: true when the key was taken.
bool keyboardShortcut(uint32_t key, intptr_t modifiers, bool repeat);
// DisplayOptions::keyReleased: lifts the pen a panel key's press put down.
void keyboardKeyReleased(uint32_t key);
// DisplayOptions::restoreRequested: with the built-in simulator that is asking the MCU to show the
// panel, as its S key does; a real MCU decides for itself.
bool askSimulatorToShow();
// The keyboard key of a panel key, for --list-keys; null for none.
const char* keyboardKeyOf(const char* panelKey);
