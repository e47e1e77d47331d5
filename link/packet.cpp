#include "link/packet.h"

#include <cstring>
#include <mutex>

#include "app/state.h"
#include "platform/devices.h"
#include "platform/log.h"

namespace {
// Both threads add and the link thread takes; held for a few byte copies, never for device I/O.
std::mutex queueMutex;
} // namespace

PanelPacket makePanelPacket(uint8_t tag) {
    PanelPacket packet = {};
    packet.sync[0] = kPacketSync0;
    packet.sync[1] = kPacketSync1;
    packet.tag = tag;
    return packet;
}

void queuePanelPacket(const PanelPacket& packet) {
    uint8_t n;
    {
        std::lock_guard lock(queueMutex);
        n = appState.packets.txCount;
        appState.packets.txQueue[n] = packet;
        if (n < 2) appState.packets.txCount = n + 1;
    }
    if (n >= 2) platform::logVerbose("queue full: packet dropped");
}

bool sendNextPacket() {
    assertLinkThread();
    if (appState.link.linkOpen != 1) return false;

    alignas(64) uint8_t sector[kSectorBytes] = {};
    {
        std::lock_guard lock(queueMutex);
        PanelPacket* queue = appState.packets.txQueue;
        std::memcpy(sector, &queue[0], sizeof(PanelPacket));
        queue[0] = queue[1];
        queue[1] = queue[2];
        if (appState.packets.txCount > 0) appState.packets.txCount--;
    }

    if (submitLinkRequest(DISK_IOCTL_WRITE, kMailboxSector, 1, sector, kSectorBytes)) return true;
    appState.link.linkOpen = 0;
    platform::logVerbose("mailbox write failed");
    return false;
}

uint8_t pendingPacketCount() {
    std::lock_guard lock(queueMutex);
    return appState.packets.txCount;
}

int submitLinkRequest(uint32_t code, uint32_t startSector, uint32_t sectorCount, uint8_t* buffer,
                      uint32_t length) {
    AppState::Link& link = appState.link;
    link.linkRequest = {startSector, sectorCount, 1, 0, nullptr, buffer, length};
    link.bytesReturned = 0;
    if (!link.linkHandle) return 0;

    platform::DeviceOp op;
    if (code == DISK_IOCTL_READ)
        op = platform::DeviceOp::read;
    else if (code == DISK_IOCTL_WRITE)
        op = platform::DeviceOp::write;
    else
        return 0;

    const LinkRequest& request = link.linkRequest;
    bool ok =
        platform::deviceTransfer(link.linkHandle, op, request.startSector, request.sectorCount,
                                 request.buffer, request.bufferLength, &link.bytesReturned);
    return ok ? 1 : 0;
}
