#include "link/frames.h"

#include <algorithm>
#include <cstring>

#include "core/bits.h"
#include "core/state.h"
#include "link/packet.h"
#include "platform/messages.h"

namespace {

constexpr int kShownPages = 15;
constexpr int kFirstShownColumn = 2;
constexpr int kLastShownColumn = 312;
// The half boundary is 127, not 128: 0x7F already names the second half (of page 15).
constexpr uint8_t kSecondHalfTag = 127;

void deliverEvent(uint8_t code) {
    if (code == 0) return;
    const LinkOutput& output = appState.link.output;
    if (output.eventRead) output.eventRead(code);
    appState.shared.mcuEvent.store(code);
    platform::sendMessage(output.window, output.eventMessage);
}

uint64_t load8(const uint8_t* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void store8(uint8_t* at, uint64_t v) {
    std::memcpy(at, &v, sizeof v);
}

// Writes the columns that changed since the last frame; true when any did. Eight columns at a
// time: their page bytes turned over give the eight pixel rows, each spread to 0 / 255 bytes by
// table, and only the changed columns' bytes are merged in.
bool expandChangedColumns(LcdImage::Pixels& image) {
    const uint8_t* pages = appState.lcd.pageMemory;
    uint8_t* shown = appState.lcd.shownPages;
    bool changed = false;
    for (int p = 0; p < kShownPages; p++) {
        for (int x = kFirstShownColumn; x <= kLastShownColumn; x += 8) {
            const int at = p * kPageBytes + x;
            const uint64_t now = load8(pages + at);
            const uint64_t before = load8(shown + at);
            const int columns = std::min(8, kLastShownColumn + 1 - x);
            const uint8_t which = nonzeroByteBits(now ^ before) & ((1u << columns) - 1);
            if (!which) continue;
            const uint64_t keep = kByteSpans[which];
            store8(shown + at, (before & ~keep) | (now & keep));
            const uint64_t rows = transposeBits8x8(now);
            uint8_t* pixel = image.data() + (8 * p) * kLcdWidth + x;
            for (int k = 0; k < 8; k++, pixel += kLcdWidth) {
                const uint64_t lit = kByteSpans[(rows >> (8 * k)) & 0xFF];
                store8(pixel, (load8(pixel) & ~keep) | (lit & keep));
            }
            changed = true;
        }
    }
    return changed;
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
    if (!appState.shared.panelImage.write(expandChangedColumns)) return;
    requestPanelRepaint();
    appState.shared.ticksSinceRepaint.store(0, std::memory_order_relaxed);
}

void requestPanelRepaint() {
    const LinkOutput& output = appState.link.output;
    platform::sendMessage(output.window, output.repaintMessage);
}
