#include "link/frames.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "app/state.h"
#include "link/packet.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// Held while an expansion writes panelImage and while a paint copies it, so no paint shows half a
// frame. Never held across a message, so the UI thread cannot wait on it while the link waits on
// the UI thread.
std::mutex imageMutex;

constexpr int kShownPages = 15;
constexpr int kFirstShownColumn = 2;
constexpr int kLastShownColumn = 312;
// The half boundary is 127, not 128: 0x7F already names the second half (of page 15).
constexpr uint8_t kSecondHalfTag = 127;

void deliverEvent(uint8_t code) {
    if (code == 0) return;
    platform::logVerbose("MCU event 0x%02X", code);
    appState.events.mcuEvent = code;
    platform::sendMessage(appState.windows.mainWindow, WM_PANEL_EVENT);
}

} // namespace

bool readIdleSector() {
    assertLinkThread();
    uint8_t* buffer = appState.link.frameBuffer;
    if (!submitLinkRequest(DISK_IOCTL_READ, kMailboxSector, 1, buffer, kSectorBytes) ||
        appState.link.bytesReturned <= kSectorBytes - 2)
        return false;
    deliverEvent(buffer[kEventOffset]);
    return true;
}

bool readFrameSectors() {
    assertLinkThread();
    uint8_t* buffer = appState.link.frameBuffer;
    constexpr uint32_t length = kSectorBytes * kFrameSectors;
    if (!submitLinkRequest(DISK_IOCTL_READ, kMailboxSector, kFrameSectors, buffer, length) ||
        appState.link.bytesReturned <= length - 2)
        return false;
    for (int k = 0; k < kFrameSectors; k++) decodeFrameSector(buffer + k * kSectorBytes);
    return true;
}

void decodeFrameSector(const uint8_t* sector) {
    assertLinkThread();
    deliverEvent(sector[kEventOffset]);
    for (int c = 0; c < 3; c++) {
        uint8_t tag = sector[kTagOffset + c];
        int offset = (tag & 0x0F) * kPageBytes;
        if (tag >= kSecondHalfTag) offset += kChunkBytes;
        std::memcpy(appState.lcd.pageMemory + offset, sector + c * kChunkBytes, kChunkBytes);
        if (tag == kFrameEndTag) expandPages();
    }
}

void expandPages() {
    assertLinkThread();
    bool changed = false;
    {
        std::lock_guard lock(imageMutex);
        const uint8_t* pages = appState.lcd.pageMemory;
        uint8_t* shown = appState.lcd.shownPages;
        uint8_t* image = appState.lcd.panelImage;
        for (int p = 0; p < kShownPages; p++) {
            for (int x = kFirstShownColumn; x <= kLastShownColumn; x++) {
                int at = p * kPageBytes + x;
                uint8_t b = pages[at];
                if (b == shown[at]) continue;
                uint8_t* pixel = image + (8 * p) * kLcdWidth + x;
                for (int k = 0; k < 8; k++, pixel += kLcdWidth) *pixel = (b >> k) & 1 ? 255 : 0;
                shown[at] = b;
                changed = true;
            }
        }
    }
    if (!changed) return;
    platform::sendMessage(appState.windows.mainWindow, WM_PANEL_REPAINT);
    std::atomic_ref(appState.link.ticksSinceRepaint).store(0, std::memory_order_relaxed);
}

void snapshotPanelImage(uint8_t* out) {
    std::lock_guard lock(imageMutex);
    std::memcpy(out, appState.lcd.panelImage, sizeof appState.lcd.panelImage);
}
