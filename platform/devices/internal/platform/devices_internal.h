// Seams between the device registry and its backends in other files; not for the logic.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices.h"

namespace platform {

// devices_nbd.cpp
const DeviceBackend* nbdDeviceBackend();
// Checks the forms nbdDeviceBackend takes ("nbd://HOST[:PORT]/EXPORT",
// "nbd+unix:///EXPORT?socket=PATH") before anything is started; *why says what is wrong.
bool nbdTargetValid(const std::string& target, std::string* why);

// devices.cpp
// Moves whole aligned blocks only: io sees offsets and counts that are multiples of blockSize.
using AlignedIo = bool (*)(void* ctx, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                           uint32_t* done);
// Runs any transfer through a bounce buffer aligned for O_DIRECT and widened to whole blocks; a
// write that covers a block only in part reads that block first so its other bytes survive.
bool blockAlignedTransfer(void* ctx, AlignedIo io, uint32_t blockSize, DeviceOp op, uint64_t offset,
                          uint8_t* buffer, uint32_t count, uint32_t* done);

} // namespace platform
