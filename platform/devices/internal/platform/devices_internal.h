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

// nbd_client.cpp, built as the module that devices_nbd.cpp loads on the first open of an NBD
// target. Both sides come from one build; the version refuses a stray file of another.
constexpr uint32_t kNbdClientVersion = 1;
struct NbdClient {
    uint32_t version;
    // *blockSize: the transfer unit the export asks for, a multiple of a sector.
    void* (*open)(const std::string& target, std::string* error, uint32_t* blockSize);
    AlignedIo blockIo;
    void (*close)(void* ctx);
    bool (*size)(void* ctx, uint64_t* bytes);
};
// Runs any transfer through a bounce buffer aligned for O_DIRECT and widened to whole blocks; a
// write that covers a block only in part reads that block first so its other bytes survive.
bool blockAlignedTransfer(void* ctx, AlignedIo io, uint32_t blockSize, DeviceOp op, uint64_t offset,
                          uint8_t* buffer, uint32_t count, uint32_t* done);

} // namespace platform

// The module's one entry. Weak here: a program linked with the client itself (the tests) uses it
// without loading the module.
extern "C" const platform::NbdClient* frontpanel_nbd_client() __attribute__((weak));
