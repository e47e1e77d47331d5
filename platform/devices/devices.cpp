#include "platform/devices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices_internal.h"
#include "platform/log.h"

namespace platform {

struct Device {
    std::string name;
    const DeviceBackend* backend;
    void* ctx;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const DeviceBackend*> backends{nbdDeviceBackend()};
    std::vector<std::pair<std::string, std::string>> map;
    std::set<std::string> held;
};

Registry gRegistry;

const DeviceBackend* backendFor(Registry& r, const std::string& target) {
    for (const DeviceBackend* backend : r.backends)
        if (backend->accepts(target)) return backend;
    return pathDeviceBackend()->accepts(target) ? pathDeviceBackend() : nullptr;
}

void* openFailure(std::string* error, const std::string& reason) {
    *error = reason;
    return nullptr;
}

// ---- paths: block devices and image files ----

struct PathContext {
    int fd;
    uint32_t blockSize; // logical block size of a block device; 0 for a plain file
};

// Retries interrupted and partial calls; stops short only at the end of the medium.
bool fullTransfer(int fd, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                  uint32_t* done) {
    uint32_t moved = 0;
    while (moved < count) {
        ssize_t n = op == DeviceOp::read
                        ? pread(fd, buffer + moved, count - moved, offset + moved)
                        : pwrite(fd, buffer + moved, count - moved, offset + moved);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *done = moved;
            return false;
        }
        if (n == 0) break;
        moved += uint32_t(n);
    }
    *done = moved;
    return true;
}

// A URI scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool startsLikeScheme(const std::string& target) {
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(target[0])))
        return false;
    return std::all_of(target.begin(), target.begin() + colon, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// "SIM", "sim2", "simv2": a simulator meant, not a file in the current folder.
bool looksLikeSimName(const std::string& target) {
    return target.size() >= 3 && target.find('/') == std::string::npos &&
           strncasecmp(target.c_str(), "sim", 3) == 0;
}

bool pathAccepts(const std::string& target) {
    return !target.empty() && !startsLikeScheme(target) && !looksLikeSimName(target);
}

void* pathOpen(const std::string& target, std::string* error) {
    struct stat before;
    if (stat(target.c_str(), &before) != 0) return openFailure(error, std::strerror(errno));
    bool block = S_ISBLK(before.st_mode);
    if (!block && !S_ISREG(before.st_mode))
        return openFailure(error, "neither a block device nor a regular file");

    // O_EXCL makes a second exclusive opener of the block device fail with EBUSY; O_DIRECT keeps
    // the page cache from serving stale mailbox sectors.
    int flags = O_RDWR | O_CLOEXEC | (block ? O_EXCL | O_DIRECT : 0);
    int fd = open(target.c_str(), flags);
    if (fd < 0) return openFailure(error, std::strerror(errno));

    struct stat opened;
    int blockSize = 0;
    const char* reason = nullptr;
    if (fstat(fd, &opened) != 0 || S_ISBLK(opened.st_mode) != block ||
        (!block && !S_ISREG(opened.st_mode)))
        reason = "changed while it was being opened";
    else if (block && (ioctl(fd, BLKSSZGET, &blockSize) != 0 || blockSize < 512 ||
                       (blockSize & (blockSize - 1)) != 0))
        reason = "no usable logical block size";
    if (reason) {
        close(fd);
        return openFailure(error, reason);
    }
    return new PathContext{fd, uint32_t(blockSize)};
}

bool blockDeviceIo(void* ctx, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                   uint32_t* done) {
    return fullTransfer(static_cast<PathContext*>(ctx)->fd, op, offset, buffer, count, done);
}

bool pathTransfer(void* ctx, DeviceOp op, uint64_t byteOffset, uint8_t* buffer, uint32_t byteCount,
                  uint32_t* done) {
    auto* path = static_cast<PathContext*>(ctx);
    if (path->blockSize == 0) {
        // An image is a disk of its own size: a write past its end would grow the file.
        struct stat info;
        uint32_t fits = byteCount;
        if (op == DeviceOp::write) {
            if (fstat(path->fd, &info) != 0) return false;
            uint64_t size = uint64_t(info.st_size);
            fits =
                byteOffset >= size ? 0 : uint32_t(std::min<uint64_t>(byteCount, size - byteOffset));
        }
        bool ok = fullTransfer(path->fd, op, byteOffset, buffer, fits, done);
        return ok && fits == byteCount;
    }
    return blockAlignedTransfer(path, blockDeviceIo, path->blockSize, op, byteOffset, buffer,
                                byteCount, done);
}

bool pathSize(void* ctx, uint64_t* bytes) {
    auto* path = static_cast<PathContext*>(ctx);
    if (path->blockSize != 0) return ioctl(path->fd, BLKGETSIZE64, bytes) == 0;
    struct stat info;
    if (fstat(path->fd, &info) != 0) return false;
    *bytes = uint64_t(info.st_size);
    return true;
}

void pathClose(void* ctx) {
    auto* path = static_cast<PathContext*>(ctx);
    close(path->fd);
    delete path;
}

constexpr DeviceBackend kPathBackend{"path",       pathAccepts, pathOpen,
                                     pathTransfer, pathClose,   pathSize};

// A ?password= (or &password=, ;password=) parameter, in any case and anywhere in the text, keeps
// its name and loses its value.
void hidePasswords(std::string* text) {
    constexpr std::string_view kKey = "password=";
    for (size_t at = 0; at + kKey.size() < text->size(); ++at) {
        if (std::string_view("?&;").find((*text)[at]) == std::string_view::npos ||
            strncasecmp(text->c_str() + at + 1, kKey.data(), kKey.size()) != 0)
            continue;
        const size_t value = at + 1 + kKey.size();
        const size_t end = std::min(text->find_first_of("&;# \t\n", value), text->size());
        text->replace(value, end - value, "***");
    }
}

} // namespace

bool blockAlignedTransfer(void* ctx, AlignedIo io, uint32_t blockSize, DeviceOp op, uint64_t offset,
                          uint8_t* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (uint64_t(count) + 2 * uint64_t(blockSize) > UINT32_MAX) return false;
    uint64_t start = offset / blockSize * blockSize;
    uint64_t end = (offset + count + blockSize - 1) / blockSize * blockSize;
    uint32_t span = uint32_t(end - start);
    uint32_t head = uint32_t(offset - start);

    void* memory = nullptr;
    if (posix_memalign(&memory, std::max<size_t>(4096, blockSize), span) != 0) return false;
    std::unique_ptr<uint8_t, decltype(&std::free)> bounce(static_cast<uint8_t*>(memory),
                                                          &std::free);
    uint8_t* aligned = bounce.get();
    uint32_t moved = 0;
    if (op == DeviceOp::write && (head != 0 || (offset + count) % blockSize != 0)) {
        if (!io(ctx, DeviceOp::read, start, aligned, span, &moved)) return false;
        std::memset(aligned + moved, 0, span - moved);
    }
    if (op == DeviceOp::write) std::memcpy(aligned + head, buffer, count);
    if (!io(ctx, op, start, aligned, span, &moved)) return false;
    *done = moved > head ? std::min(count, moved - head) : 0;
    if (op == DeviceOp::read) std::memcpy(buffer, aligned + head, *done);
    return true;
}

void registerDeviceBackend(const DeviceBackend* backend) {
    Registry& r = gRegistry;
    std::lock_guard lock(r.mutex);
    if (backend == pathDeviceBackend()) return; // always last, never in the list
    if (std::find(r.backends.begin(), r.backends.end(), backend) == r.backends.end())
        r.backends.push_back(backend);
}

bool mapDevice(const std::string& name, const std::string& target, std::string* error) {
    Registry& r = gRegistry;
    std::lock_guard lock(r.mutex);
    const DeviceBackend* backend = backendFor(r, target);
    if (!backend) {
        if (error)
            *error = "unknown device target '" + shownTarget(target) +
                     "': use sim, sim:v2, a block device or image path, nbd://HOST[:PORT]/EXPORT "
                     "or nbd+unix:///EXPORT?socket=PATH (write ./" +
                     shownTarget(target) + " for a file of that name)";
        return false;
    }
    std::string problem;
    if (backend == nbdDeviceBackend() && !nbdTargetValid(target, &problem)) {
        if (error) *error = "not a usable NBD address '" + shownTarget(target) + "': " + problem;
        return false;
    }
    if (backend->unavailable) {
        if (error) *error = "device target '" + shownTarget(target) + "': " + backend->unavailable;
        return false;
    }
    for (auto& entry : r.map)
        if (entry.first == name) {
            entry.second = target;
            return true;
        }
    r.map.emplace_back(name, target);
    return true;
}

bool isNbdTarget(const std::string& target) {
    return nbdDeviceBackend()->accepts(target);
}

void clearDeviceMap() {
    Registry& r = gRegistry;
    std::lock_guard lock(r.mutex);
    r.map.clear();
}

std::vector<std::pair<std::string, std::string>> deviceMap() {
    Registry& r = gRegistry;
    std::lock_guard lock(r.mutex);
    return r.map;
}

std::string describeDevice(const std::string& name) {
    for (const auto& [mapped, target] : deviceMap())
        if (mapped == name) return name + "=" + shownTarget(target);
    return name;
}

std::string shownTarget(const std::string& target) {
    std::string shown = target;
    // scheme://USER[:PASSWORD]@HOST...: the user part is a credential.
    size_t start = shown.find("://");
    if (start != std::string::npos && startsLikeScheme(shown)) {
        start += 3;
        size_t end = shown.find_first_of("/?#", start);
        size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
        if (at != std::string::npos && at >= start) shown.replace(start, at - start, "***");
    }
    hidePasswords(&shown);
    return printable(shown);
}

Device* openDevice(const std::string& name, std::string* reason) {
    Registry& r = gRegistry;
    std::string target;
    const DeviceBackend* backend = nullptr;
    {
        std::lock_guard lock(r.mutex);
        auto it = std::find_if(r.map.begin(), r.map.end(),
                               [&](const auto& entry) { return entry.first == name; });
        if (it == r.map.end()) return nullptr;
        if (r.held.count(name)) {
            if (reason) *reason = "already open";
            return nullptr;
        }
        target = it->second;
        backend = backendFor(r, target);
        if (!backend || backend->unavailable) {
            if (reason) *reason = backend ? backend->unavailable : "no backend serves this target";
            return nullptr;
        }
        r.held.insert(name);
    }

    // Opening may wait on the network; the registry stays free meanwhile.
    std::string error;
    void* ctx = backend->open(target, &error);

    std::lock_guard lock(r.mutex);
    if (!ctx) {
        r.held.erase(name);
        if (reason) *reason = error.empty() ? "refused" : error;
        return nullptr;
    }
    return new Device{name, backend, ctx};
}

bool deviceTransfer(Device* device, DeviceOp op, uint32_t startSector, uint32_t sectorCount,
                    uint8_t* buffer, uint32_t length, uint32_t* bytesTransferred) {
    uint32_t moved = 0;
    bool ok = false;
    if (device && (buffer || length == 0)) {
        // The request names the sectors, the buffer bounds what may be touched.
        uint64_t asked = uint64_t(sectorCount) * kDeviceSectorBytes;
        uint32_t count = uint32_t(std::min<uint64_t>(asked, length));
        uint64_t offset = uint64_t(startSector) * kDeviceSectorBytes;
        ok =
            count == 0 || device->backend->transfer(device->ctx, op, offset, buffer, count, &moved);
        moved = std::min(moved, count);
    }
    if (bytesTransferred) *bytesTransferred = moved;
    return ok;
}

bool deviceSize(Device* device, uint64_t* bytes) {
    return device && device->backend->size && device->backend->size(device->ctx, bytes);
}

void closeDevice(Device* device) {
    if (!device) return;
    device->backend->close(device->ctx);
    {
        Registry& r = gRegistry;
        std::lock_guard lock(r.mutex);
        r.held.erase(device->name);
    }
    delete device;
}

std::vector<std::string> forgetHeldDevicesForTests() {
    Registry& r = gRegistry;
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names(r.held.begin(), r.held.end());
    r.held.clear();
    return names;
}

const std::string& deviceName(Device* device) {
    static const std::string none;
    return device ? device->name : none;
}

const DeviceBackend* pathDeviceBackend() {
    return &kPathBackend;
}

} // namespace platform
