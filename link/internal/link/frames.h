// Inbound mailbox sectors: event codes and the LCD page memory, expanded into the panel image.
// Both are announced to the window the front end handed the link (see LinkOutput).
#pragma once

#include <cstdint>

// One read of the mailbox: idle (a sector, for its event) or streaming (a whole frame). False when
// it failed or came short, with lossReason saying why.
bool readIdleSector();
bool readFrameSectors();
void decodeFrameSector(const uint8_t* sector);
void expandPages();
// Asks the front end's window to repaint the mirror.
void requestPanelRepaint();
