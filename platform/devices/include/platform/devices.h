// Mailbox devices by name ("DSK1:" to "DSK5:") mapped onto backends: a path (block device or
// image file), the built-in simulator, NBD. Every transfer is whole sectors, synchronous.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
    // The medium's size in bytes as the open device already knows it, with no transfer; false
    // when it cannot be told.
    bool (*size)(void* ctx, uint64_t* bytes);
    // Set when the backend knows its targets but this build cannot serve them: mapping one is
    // refused with this reason (the other slots are then empty).
    const char* unavailable = nullptr;
};

// Backends are tried in registration order; the path backend is always registered last. A table
// registered again keeps its place, so tests may register theirs in every set-up.
void registerDeviceBackend(const DeviceBackend* backend);

// Maps a device name to a target. An unmapped name does not exist. A target no backend takes (a
// scheme none serves, such as "sim:v3") is refused with a message in *error (may be null), and
// the map stays as it was.
bool mapDevice(const std::string& name, const std::string& target, std::string* error = nullptr);
void clearDeviceMap();
std::vector<std::pair<std::string, std::string>> deviceMap();
// "DSK1:=TARGET" for messages, the target as shownTarget gives it; the bare name when unmapped.
std::string describeDevice(const std::string& name);
// A target as any message shows it: the user part of an NBD address hidden ("nbd://***@host/"),
// the value of a password= query parameter hidden ("?password=***", also anywhere in a message
// that may quote a target), control characters escaped.
std::string shownTarget(const std::string& target);
// Whether the target is an NBD address (nbd://..., nbd+unix://...), in a build with NBD or not.
bool isNbdTarget(const std::string& target);

// Opens a mapped name exclusively: a second open of the same name fails while the first is held.
// Returns null when the name is unmapped (*reason left empty), the backend refuses or it is held
// (*reason says why; reason may be null).
Device* openDevice(const std::string& name, std::string* reason = nullptr);
// Whole request: start sector, sector count, buffer of `length` bytes. The result is success plus
// the bytes transferred (which may be short).
bool deviceTransfer(Device* device, DeviceOp op, uint32_t startSector, uint32_t sectorCount,
                    uint8_t* buffer, uint32_t length, uint32_t* bytesTransferred);
void closeDevice(Device* device);
// The size of an open device in bytes, taken without I/O; false when it cannot be told.
bool deviceSize(Device* device, uint64_t* bytes);
const std::string& deviceName(Device* device);
// The names still held open, now forgotten: a test's leak is reported once, by the reset after it,
// instead of failing every later open of those names. Their backend contexts are not closed.
std::vector<std::string> forgetHeldDevicesForTests();

// The path backend (block devices get O_EXCL|O_DIRECT with aligned bounce buffers rounded to the
// logical block size; plain files use pread/pwrite, and a write never makes a file longer). It
// takes any target but one that starts like a URI scheme ("letters:") or like a simulator name
// without a folder ("SIM", "sim2"), so that a mistyped name is never opened as a file.
const DeviceBackend* pathDeviceBackend();

} // namespace platform
