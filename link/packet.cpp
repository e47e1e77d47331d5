/*
 * Carries panel packets to the MCU. Any thread queues them, and the link thread takes the queue's
 * head, or a start-up packet directly, and writes it into the mailbox sector through
 * submitLinkRequest. Each transfer first fills linkRequest, then asks the front end's observer to
 * tell the device the time, then moves the bytes. A failed packet write clears linkOpen and
 * records lossReason for the recovery that follows.
 */
#include "link/packet_internal.h"

#include <cstring>
#include <string>

#include "core/state.h"
#include "link/discovery.h"
#include "platform/devices.h"
#include "platform/log.h"

void queuePanelPacket(const PanelPacket& packet, OutgoingPacketKind kind) {
    // Without a device the queue is full at once by rule; only a drop while the MCU reads is news.
    if (appState.shared.txQueue.push(packet, kind) ||
        appState.shared.linkState.load(std::memory_order_relaxed) != LinkState::connected)
        return;
    platform::logVerbose("queue full: packet dropped");
    // Only press and release add to the count; other kinds get the log line alone.
    if (kind == OutgoingPacketKind::press || kind == OutgoingPacketKind::release)
        appState.shared.keyPacketsDropped.fetch_add(1);
}

uint32_t keyPacketsDropped() {
    return appState.shared.keyPacketsDropped.load();
}

bool sendNextPacket() {
    assertLinkThread();
    if (!appState.link.linkOpen) return false;
    TxQueue& queue = appState.shared.txQueue;
    PanelPacket head;
    // finishHead learns whether the write went out, so the head leaves the queue only once it was
    // written.
    if (!queue.startHead(&head)) return false;
    const bool written = writePanelPacket(head);
    queue.finishHead(written);
    return written;
}

bool writePanelPacket(const PanelPacket& packet) {
    assertLinkThread();
    alignas(64) uint8_t sector[kSectorBytes] = {};
    std::memcpy(sector, &packet, sizeof packet);
    if (submitLinkRequest(DISK_IOCTL_WRITE, kMailboxSector, 1, sector, kSectorBytes).ok) {
        const LinkObservers& observers = appState.link.output.observers;
        if (observers.packetWritten) observers.packetWritten(packet);
        return true;
    }
    appState.link.linkOpen = false;
    appState.link.lossReason = "cannot write sector " + std::to_string(kMailboxSector);
    return false;
}

uint8_t pendingPacketCount() {
    return appState.shared.txQueue.count();
}

bool tellDeviceTime(std::string* reason) {
    const auto tell = appState.link.output.observers.tellDeviceTime;
    return !tell || tell(reason);
}

LinkTransfer submitLinkRequest(uint32_t code, uint32_t startSector, uint32_t sectorCount,
                               uint8_t* buffer, uint32_t length) {
    AppState::Link& link = appState.link;
    // The record is filled even when no handle is open or the code is refused, so it always
    // describes the latest attempt.
    link.linkRequest = {startSector, sectorCount, 1, 0, nullptr, buffer, length};
    if (!link.linkHandle) return {};

    platform::DeviceOp op;
    if (code == DISK_IOCTL_READ)
        op = platform::DeviceOp::read;
    else if (code == DISK_IOCTL_WRITE)
        op = platform::DeviceOp::write;
    else
        return {};

    // When the time cannot be told, the reason goes to the person at the panel under the device's
    // name and no transfer runs: ok stays false with zero bytes.
    if (std::string why; !tellDeviceTime(&why)) {
        tellLinkDeviceState(platform::deviceName(link.linkHandle), why);
        return {};
    }
    const LinkRequest& request = link.linkRequest;
    LinkTransfer got;
    got.ok = platform::deviceTransfer(link.linkHandle, op, request.startSector, request.sectorCount,
                                      request.buffer, request.bufferLength, &got.bytes);
    return got;
}
