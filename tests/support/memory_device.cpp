/*
 * An in-memory block device backend for tests. createMemoryDevice registers a zeroed, named
 * MemoryDevice in a process-wide map under a mutex, and the backend opens "mem:" plus that name by
 * handing back a heap shared_ptr as the context. Transfers and size queries lock the device and
 * honour its test settings: vanished refuses them, the failure counters fail that many calls, and
 * shortBy trims one transfer. removeMemoryDevices empties the map, but open contexts keep their
 * devices alive until close deletes the shared_ptr.
 */
#include "tests/support/memory_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

constexpr const char kPrefix[] = "mem:";

struct Media {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<MemoryDevice>> byName;
};

Media& media() {
    static Media instance;
    return instance;
}

bool memoryAccepts(const std::string& target) {
    return target.starts_with(kPrefix);
}

void* memoryOpen(const std::string& target, std::string* error) {
    std::shared_ptr<MemoryDevice> device;
    {
        Media& all = media();
        std::lock_guard lock(all.mutex);
        // sizeof kPrefix - 1 is the prefix length without its terminator, so "mem:disk" looks up
        // "disk".
        auto it = all.byName.find(target.substr(sizeof kPrefix - 1));
        if (it != all.byName.end()) device = it->second;
    }
    // The registry lock is released before the device lock is taken, so this path never holds both
    // at once.
    if (device) {
        std::lock_guard lock(device->mutex);
        if (!device->vanished) {
            device->opens++;
            // The context keeps the medium alive past removeMemoryDevices.
            return new std::shared_ptr<MemoryDevice>(std::move(device));
        }
        // Only vanished devices count refused opens; a name never registered just gets ENODEV.
        device->refusedOpens++;
    }
    *error = target + ": " + std::strerror(ENODEV);
    return nullptr;
}

bool memoryTransfer(void* ctx, platform::DeviceOp op, uint64_t byteOffset, uint8_t* buffer,
                    uint32_t byteCount, uint32_t* done) {
    MemoryDevice& device = **static_cast<std::shared_ptr<MemoryDevice>*>(ctx);
    std::lock_guard lock(device.mutex);
    *done = 0;
    if (device.vanished) return false;
    // Reads are counted before injected failures, so a failed read still counts.
    if (op == platform::DeviceOp::read) device.reads++;
    int& failures = op == platform::DeviceOp::read ? device.failReads : device.failWrites;
    if (failures > 0) {
        failures--;
        return false;
    }
    // Like a disk: a transfer that runs past the end moves what fits.
    uint64_t size = device.bytes.size();
    // A transfer past the end moves what fits: with 1024 bytes, offset 1000 and 100 requested, 24
    // move. At or past the end 0 move, yet the call still succeeds.
    uint32_t count =
        byteOffset >= size ? 0 : uint32_t(std::min<uint64_t>(byteCount, size - byteOffset));
    // shortBy trims a single transfer and is then reset.
    count -= std::min(count, device.shortBy);
    device.shortBy = 0;
    if (op == platform::DeviceOp::read) {
        if (count) std::memcpy(buffer, device.bytes.data() + byteOffset, count);
    } else {
        if (count) std::memcpy(device.bytes.data() + byteOffset, buffer, count);
        // Every successful write is logged, even one that moved 0 bytes.
        device.writes.emplace_back(buffer, buffer + count);
    }
    *done = count;
    return true;
}

void memoryClose(void* ctx) {
    delete static_cast<std::shared_ptr<MemoryDevice>*>(ctx);
}

bool memorySize(void* ctx, uint64_t* bytes) {
    MemoryDevice& device = **static_cast<std::shared_ptr<MemoryDevice>*>(ctx);
    std::lock_guard lock(device.mutex);
    if (device.vanished) return false;
    *bytes = device.bytes.size();
    return true;
}

constexpr platform::DeviceBackend kMemoryBackend{"memory",       memoryAccepts, memoryOpen,
                                                 memoryTransfer, memoryClose,   memorySize};

} // namespace

std::shared_ptr<MemoryDevice> createMemoryDevice(const std::string& name, size_t sectors) {
    auto device = std::make_shared<MemoryDevice>();
    device->bytes.assign(sectors * platform::kDeviceSectorBytes, 0);
    Media& all = media();
    std::lock_guard lock(all.mutex);
    all.byName[name] = device;
    return device;
}

void removeMemoryDevices() {
    Media& all = media();
    std::lock_guard lock(all.mutex);
    all.byName.clear();
}

const platform::DeviceBackend* memoryDeviceBackend() {
    return &kMemoryBackend;
}

} // namespace testsupport
