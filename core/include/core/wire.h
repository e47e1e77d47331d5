// The mailbox wire format as the panel speaks it: device names and signatures, sectors, the
// 12-byte command record for the MCU, the inbound sector layout and the disk request record.
#pragma once

#include <cstdint>

constexpr const char* kLinkDeviceNames[] = {"DSK1:", "DSK2:", "DSK3:", "DSK4:", "DSK5:"};
constexpr const char kSignatureV1[] = "DARVENT0001";
constexpr const char kSignatureV2[] = "DARVENT0002";
constexpr int kSignatureLength = 11;

constexpr int kSectorBytes = 512;
constexpr int kFrameSectors = 10;
constexpr uint32_t kSignatureSector = 597;
constexpr uint32_t kMailboxSector = 629;

// The LCD page memory the frames carry, and the picture it holds.
constexpr int kLcdWidth = 340;
constexpr int kLcdHeight = 120;
constexpr int kPageCount = 16;
constexpr int kPageBytes = 512;

// Inbound sectors: three 160-byte chunks of page memory, the event code, the chunks' tags.
constexpr int kChunkBytes = 160;
constexpr int kEventOffset = 506;
constexpr int kTagOffset = 508;
constexpr uint8_t kFrameEndTag = 0x8E;

struct PanelPacket {
    uint8_t sync[2];
    uint8_t tag;
    uint8_t keyField[6];
    uint8_t commandGroup;
    uint8_t commandCode;
    uint8_t commandTrailer;
};
static_assert(sizeof(PanelPacket) == 12);

constexpr uint8_t kPacketSync0 = 0xA5;
constexpr uint8_t kPacketSync1 = 0xE3;

// A packet with the sync bytes and the tag set and every other byte zero.
constexpr PanelPacket makePanelPacket(uint8_t tag) {
    return PanelPacket{{kPacketSync0, kPacketSync1}, tag, {}, 0, 0, 0};
}

// The block-device request codes.
constexpr uint32_t DISK_IOCTL_READ = 2;
constexpr uint32_t DISK_IOCTL_WRITE = 3;

// Scatter/gather disk request with one buffer. 28 bytes with 32-bit pointers; the pointer fields
// widen on 64-bit hosts.
struct LinkRequest {
    uint32_t startSector;
    uint32_t sectorCount;
    uint32_t bufferCount;
    uint32_t status;
    void (*completion)();
    uint8_t* buffer;
    uint32_t bufferLength;
};
