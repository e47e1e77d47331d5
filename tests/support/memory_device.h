// An in-memory mailbox device with fault injection, for the tests and the fuzzers. Targets
// "mem:NAME" reach it once the device is created and its backend registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace testsupport {

struct MemoryDevice {
    std::mutex mutex;           // held by every transfer; tests hold it to change faults
    std::vector<uint8_t> bytes; // the medium
    int failReads = 0;          // fail the next N reads
    int failWrites = 0;         // fail the next N writes
    uint32_t shortBy = 0;       // report this many bytes fewer on the next transfer, then 0
    bool vanished = false;      // opens fail and transfers fail while set
    std::vector<std::vector<uint8_t>> writes; // every successful write, in order
    int opens = 0;                            // successful opens
    int refusedOpens = 0;                     // opens refused while vanished
    int reads = 0;                            // reads asked for, failed ones too
};

// A zeroed medium of `sectors` sectors, replacing any earlier device of that name.
std::shared_ptr<MemoryDevice> createMemoryDevice(const std::string& name, size_t sectors);
// Devices still open keep their medium; new opens of the removed names fail.
void removeMemoryDevices();
const platform::DeviceBackend* memoryDeviceBackend();

} // namespace testsupport
