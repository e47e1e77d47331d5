// Any bytes as mailbox reads: the first byte picks idle or streaming reads and how short the
// device reports them; the rest is served as sector 629 onwards, one read per 5120 bytes. Each
// sector is filled from its offset 504 on, so that short inputs already reach the event byte and
// the chunk tags.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/message_ids.h"
#include "core/state.h"
#include "link/frames.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"

namespace {

constexpr size_t kHeaderStart = 504;

std::shared_ptr<testsupport::MemoryDevice> mailbox;

// Pixels are 0 or 255 and nothing outside columns 2 to 312 is ever lit.
void checkPanelImage() {
    const LcdImage::Pixels image = appState.shared.panelImage.snapshot();
    for (int y = 0; y < kLcdHeight; y++) {
        for (int x = 0; x < kLcdWidth; x++) {
            uint8_t b = image[y * kLcdWidth + x];
            if (b != 0 && b != 255) std::abort();
            if (b && (x < 2 || x > 312)) std::abort();
        }
    }
}

intptr_t panelProc(platform::Window* window, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == WM_PANEL_EVENT) {
        if (appState.shared.mcuEvent == 0) std::abort();
        appState.shared.mcuEvent = 0;
    }
    if (msg == WM_PANEL_REPAINT) checkPanelImage();
    return 0;
}

void setUp() {
    platform::registerDeviceBackend(testsupport::memoryDeviceBackend());
    mailbox = testsupport::createMemoryDevice("fuzz", kMailboxSector + kFrameSectors);
    platform::mapDevice("DSK1:", "mem:fuzz");
    appState.link.linkHandle = platform::openDevice("DSK1:");
    if (!appState.link.linkHandle) std::abort();
    platform::registerWindowClass("FuzzPanel", panelProc);
    platform::Window* window =
        platform::createWindow("FuzzPanel", "FuzzPanel", platform::WindowStyle::popup, 0, 0, 1, 1);
    appState.link.output = {window, WM_PANEL_REPAINT, WM_PANEL_EVENT, {}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size == 0) return 0;
    bool streaming = data[0] & 1;
    uint32_t shortBy = (data[0] >> 1) & 3;
    data++;
    size--;

    appState.lcd = AppState::Lcd{};
    constexpr size_t frameBytes = kSectorBytes * kFrameSectors;
    uint8_t* sectors = mailbox->bytes.data() + kMailboxSector * kSectorBytes;
    do {
        size_t n = size < frameBytes ? size : frameBytes;
        std::memset(sectors, 0, frameBytes);
        for (size_t i = 0; i < n; i++) {
            size_t sector = i / kSectorBytes, at = (i + kHeaderStart) % kSectorBytes;
            sectors[sector * kSectorBytes + at] = data[i];
        }
        data += n;
        size -= n;
        mailbox->shortBy = shortBy;
        streaming ? readFrameSectors() : readIdleSector();
        checkPanelImage();
    } while (size > 0);
    return 0;
}
