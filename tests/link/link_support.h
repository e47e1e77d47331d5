// Helpers shared by the link tests: mailbox devices in memory, sectors to read, and a panel window
// that records what the link sends it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/message_ids.h"
#include "core/state.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "link/packet_internal.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "tests/support/memory_device.h"

namespace linktest {

constexpr size_t kMailboxSectors = 640;

// A memory device mapped as `name` ("DSK1:" ...) whose sector 597 starts with `signature`
// (may be empty or any bytes).
inline std::shared_ptr<testsupport::MemoryDevice>
mailbox(const std::string& name, const std::string& signature = kSignatureV1,
        size_t sectors = kMailboxSectors) {
    std::string memName = "box" + name.substr(3, 1);
    auto device = testsupport::createMemoryDevice(memName, sectors);
    std::memcpy(device->bytes.data() + kSignatureSector * kSectorBytes, signature.data(),
                signature.size());
    platform::mapDevice(name, "mem:" + memName);
    return device;
}

// Opens the mailbox as discovery would have left it.
inline void openLink(const std::string& name) {
    appState.link.linkHandle = platform::openDevice(name);
    appState.link.linkOpen = appState.link.linkHandle ? 1 : 0;
}

inline uint8_t* mailboxSector(testsupport::MemoryDevice& device, int k) {
    return device.bytes.data() + (kMailboxSector + k) * kSectorBytes;
}

// One inbound sector: event byte, three chunks filled with `fill[c]` and tagged `tag[c]`.
inline void fillSector(uint8_t* sector, uint8_t event, const uint8_t (&tag)[3],
                       const uint8_t (&fill)[3]) {
    std::memset(sector, 0, kSectorBytes);
    for (int c = 0; c < 3; c++) {
        std::memset(sector + c * kChunkBytes, fill[c], kChunkBytes);
        sector[kTagOffset + c] = tag[c];
    }
    sector[kEventOffset] = event;
}

inline PanelPacket numberedPacket(uint8_t n) {
    PanelPacket packet = makePanelPacket(0x30);
    for (uint8_t& b : packet.keyField) b = n;
    packet.commandCode = n;
    return packet;
}

inline std::vector<uint8_t> packetBytes(const PanelPacket& packet) {
    const auto* p = reinterpret_cast<const uint8_t*>(&packet);
    return std::vector<uint8_t>(p, p + sizeof packet);
}

// What the panel window received: the message and, for events, the code it found in mcuEvent.
struct Received {
    uint32_t msg;
    uint8_t event;
};

inline std::vector<Received>& received() {
    static std::vector<Received> log;
    return log;
}

// Clears mcuEvent inside the sent message as the real event handler does; ':' stops streaming,
// as the hide event does.
inline intptr_t panelProc(platform::Window* window, uint32_t msg, uintptr_t wParam,
                          intptr_t lParam) {
    if (msg == WM_PANEL_EVENT) {
        received().push_back({msg, appState.shared.mcuEvent});
        if (appState.shared.mcuEvent == ':') appState.shared.lcdStreaming = 0;
        appState.shared.mcuEvent = 0;
        return 0;
    }
    if (msg == WM_PANEL_REPAINT) {
        received().push_back({msg, 0});
        return 0;
    }
    return platform::defaultWindowProc(window, msg, wParam, lParam);
}

// A popup on the calling thread standing in for the main window.
inline platform::Window* makePanelWindow() {
    received().clear();
    platform::registerWindowClass("LinkTestPanel", panelProc);
    platform::Window* window = platform::createWindow("LinkTestPanel", "LinkTestPanel",
                                                      platform::WindowStyle::popup, 0, 0, 10, 10);
    appState.link.output = {window, WM_PANEL_REPAINT, WM_PANEL_EVENT, {}};
    return window;
}

inline int countReceived(uint32_t msg) {
    int n = 0;
    for (const Received& r : received()) n += r.msg == msg;
    return n;
}

} // namespace linktest
