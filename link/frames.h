// Inbound mailbox sectors: event codes and the LCD page memory, expanded into panelImage.
#pragma once

#include <cstdint>

constexpr int kEventOffset = 506;
constexpr int kTagOffset = 508;
constexpr int kChunkBytes = 160;
constexpr uint8_t kFrameEndTag = 0x8E;

// Panel messages sent to the main window.
constexpr uint32_t WM_PANEL_REPAINT = 1283;
constexpr uint32_t WM_PANEL_EVENT = 1285;

bool readIdleSector();
bool readFrameSectors();
void decodeFrameSector(const uint8_t* sector);
void expandPages();

// Copies panelImage whole, never in the middle of an expansion: paints that the link did not ask
// for read a finished frame. The lock is held for the expansion's writes and this copy only.
void snapshotPanelImage(uint8_t* out /* kLcdWidth * kLcdHeight */);
