// The link thread's side of the packets, and the disk request every mailbox transfer is described
// by.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire.h"
#include "link/packet.h"

// Link thread: writes the head to sector 629 and takes it off the queue. False when the link is
// closed, nothing is pending or the write failed (linkOpen cleared); the head then stays first.
bool sendNextPacket();
// Link thread: writes one packet to sector 629 past the queue; a failed write clears linkOpen.
bool writePanelPacket(const PanelPacket& packet);
uint8_t pendingPacketCount();

// What one transfer got: whether the device carried it out, and the bytes it moved, which may be
// short, and some even when it failed.
struct LinkTransfer {
    bool ok = false;
    uint32_t bytes = 0;
};

// Fills the request record (linkRequest) and runs one transfer on linkHandle with code 2 or 3,
// the device told the run's time first (tellDeviceTime).
LinkTransfer submitLinkRequest(uint32_t code, uint32_t startSector, uint32_t sectorCount,
                               uint8_t* buffer, uint32_t length);
// Tells the device the run's time where the front end asks for it (LinkObservers), before it is
// opened or reached; false with the reason when that failed.
bool tellDeviceTime(std::string* reason);
