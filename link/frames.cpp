#include "link/frames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/state.h"
#include "link/packet_internal.h"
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
    if (output.observers.eventRead) output.observers.eventRead(code);
    appState.shared.mcuEvent.store(code);
    platform::sendMessage(output.window, output.eventMessage);
    if (output.observers.eventHandled) output.observers.eventHandled(code);
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
constexpr int kGroupColumns = 16;

Bytes16 load16(const uint8_t* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void store16(uint8_t* at, Bytes16 v) {
    std::memcpy(at, &v, sizeof v);
}

bool anyByte(Bytes16 v) {
    uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Lanes 0 to 15, for the mask of the shown columns in the last group of a page.
constexpr Bytes16 kLanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Writes the columns that changed since the last frame; returns the pages (bands of eight rows)
// that had any. Sixteen columns at a time: a lane is 0xFF where its column changed, and pixel row
// k of the page takes, in those lanes only, 0xFF where bit k of the column byte is set, else 0.
LcdImage::Bands expandChangedColumns(LcdImage::Pixels& image) {
    const uint8_t* pages = appState.lcd.pageMemory;
    uint8_t* shown = appState.lcd.shownPages;
    LcdImage::Bands changed = 0;
    for (int p = 0; p < kShownPages; p++) {
        for (int x = kFirstShownColumn; x <= kLastShownColumn; x += kGroupColumns) {
            const int at = p * kPageBytes + x;
            const Bytes16 now = load16(pages + at);
            const Bytes16 before = load16(shown + at);
            const uint8_t columns = std::min(kGroupColumns, kLastShownColumn + 1 - x);
            const Bytes16 keep = (Bytes16)(now != before) & (Bytes16)(kLanes < columns);
            if (!anyByte(keep)) continue;
            store16(shown + at, before ^ ((before ^ now) & keep));
            uint8_t* pixel = image.data() + (8 * p) * kLcdWidth + x;
            Bytes16 bit = Bytes16{} + 1; // bit k in every lane for row k
            for (int k = 0; k < 8; k++, pixel += kLcdWidth, bit += bit) {
                const Bytes16 lit = (Bytes16)((now & bit) == bit);
                const Bytes16 old = load16(pixel);
                store16(pixel, old ^ ((old ^ lit) & keep));
            }
            changed |= LcdImage::Bands{1} << p;
        }
    }
    return changed;
}

// Reads sectors from the mailbox on into frameBuffer. A read counts only when at most its last byte
// is missing; one that does not count says why the link is lost.
bool readMailboxSectors(uint32_t sectors) {
    const uint32_t length = kSectorBytes * sectors;
    const LinkTransfer got = submitLinkRequest(DISK_IOCTL_READ, kMailboxSector, sectors,
                                               appState.link.frameBuffer, length);
    if (got.ok && got.bytes > length - 2) return true;
    const std::string sector = std::to_string(kMailboxSector);
    std::string& why = appState.link.lossReason;
    if (got.bytes == 0)
        why = "cannot read sector " + sector;
    else
        why = "short read at sector " + sector + " (" + std::to_string(got.bytes) + " of " +
              std::to_string(length) + " bytes)";
    return false;
}

} // namespace

bool readIdleSector() {
    assertLinkThread();
    if (!readMailboxSectors(1)) return false;
    deliverEvent(appState.link.frameBuffer[kEventOffset]);
    return true;
}

bool readFrameSectors() {
    assertLinkThread();
    if (!readMailboxSectors(kFrameSectors)) return false;
    for (int k = 0; k < kFrameSectors; k++)
        decodeFrameSector(appState.link.frameBuffer + k * kSectorBytes);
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
