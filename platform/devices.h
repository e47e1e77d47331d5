// Mailbox devices by name ("DSK1:" to "DSK5:") mapped onto backends: a path (block device or
// image file), the built-in simulator, NBD. Every transfer is whole sectors, synchronous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Device;

constexpr uint32_t kDeviceSectorBytes = 512;

enum class DeviceOp { read, write };

// A backend is a table of functions picked by the target's form, in the way a video driver is
// picked by name. open returns an opaque context or null (errno-style reason in *error).
struct DeviceBackend {
    const char* name;
    // True when this backend serves the target text (e.g. "sim", "sim:v2", "nbd://...", a path).
    bool (*accepts)(const std::string& target);
    void* (*open)(const std::string& target, std::string* error);
    // Transfers byteCount bytes at byteOffset; returns false on failure, *done = bytes moved.
    bool (*transfer)(void* ctx, DeviceOp op, uint64_t byteOffset, uint8_t* buffer,
                     uint32_t byteCount, uint32_t* done);
    void (*close)(void* ctx);
};

// Backends are tried in registration order; the path backend is always registered last.
void registerDeviceBackend(const DeviceBackend* backend);

// Maps a device name to a target. An unmapped name does not exist.
void mapDevice(const std::string& name, const std::string& target);
void clearDeviceMap();
std::vector<std::pair<std::string, std::string>> deviceMap();

// Opens a mapped name exclusively: a second open of the same name fails while the first is held.
// Returns null when the name is unmapped, the backend refuses, or it is held.
Device* openDevice(const std::string& name);
// Whole request: start sector, sector count, buffer of `length` bytes. The result is success plus
// the bytes transferred (which may be short).
bool deviceTransfer(Device* device, DeviceOp op, uint32_t startSector, uint32_t sectorCount,
                    uint8_t* buffer, uint32_t length, uint32_t* bytesTransferred);
void closeDevice(Device* device);
const std::string& deviceName(Device* device);

// The path backend (block devices get O_EXCL|O_DIRECT with aligned bounce buffers rounded to the
// logical block size; plain files use pread/pwrite).
const DeviceBackend* pathDeviceBackend();

// In-memory device for tests, with fault injection. Targets "mem:NAME" reach it once created.
struct MemoryDevice {
    std::mutex mutex;           // held by every transfer; tests hold it to change faults
    std::vector<uint8_t> bytes; // the medium
    int failReads = 0;          // fail the next N reads
    int failWrites = 0;         // fail the next N writes
    uint32_t shortBy = 0;       // report this many bytes fewer on the next transfer, then 0
    bool vanished = false;      // opens fail and transfers fail while set
    std::vector<std::vector<uint8_t>> writes; // every successful write, in order
    int opens = 0;                            // successful opens
};
std::shared_ptr<MemoryDevice> createMemoryDevice(const std::string& name, size_t sectors);
void removeMemoryDevices();
const DeviceBackend* memoryDeviceBackend();

} // namespace platform
