// Mailbox devices served over NBD, through the client module (nbd_client.cpp). Only
// "nbd://HOST[:PORT]/EXPORT" and "nbd+unix:///EXPORT?socket=PATH" are taken: no TLS, no vsock,
// no files named by the URI.
// A build without libnbd (FRONTPANEL_NBD=OFF) still knows these forms and refuses them by name.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/devices_internal.h"

#if FRONTPANEL_NBD
#include <mutex>

#include "platform/files.h"
#endif

namespace platform {

namespace {

constexpr const char kTcpPrefix[] = "nbd://";
constexpr const char kUnixPrefix[] = "nbd+unix://";

bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~%!$&'()*+,;=", c);
}

// [USER@] (unused without TLS), then HOST, [IPv6] or empty (the local host), then an optional
// :PORT of 1 to 65535.
bool validAuthority(std::string_view authority, std::string* why) {
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    size_t hostEnd = 0;
    if (authority.starts_with('[')) {
        hostEnd = authority.find(']');
        if (hostEnd == std::string_view::npos) {
            *why = "the [IPv6 address] is not closed";
            return false;
        }
        hostEnd++;
    } else {
        hostEnd = std::min(authority.find(':'), authority.size());
        if (!std::all_of(authority.begin(), authority.begin() + hostEnd, isUnreserved)) {
            *why = "the host name holds a character a host name cannot have";
            return false;
        }
    }
    std::string_view port = authority.substr(hostEnd);
    if (port.empty()) return true;
    port.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

bool nbdAccepts(const std::string& target) {
    return target.starts_with(kTcpPrefix) || target.starts_with(kUnixPrefix);
}
} // namespace

bool nbdTargetValid(const std::string& target, std::string* why) {
    if (std::any_of(target.begin(), target.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        *why = "an address holds no blanks or control characters (write them as %XX)";
        return false;
    }
    const bool unix = target.starts_with(kUnixPrefix);
    std::string_view rest(target);
    rest.remove_prefix(unix ? sizeof kUnixPrefix - 1 : sizeof kTcpPrefix - 1);
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    const size_t queryAt = rest.find('?');
    const std::string_view query =
        queryAt == std::string_view::npos ? std::string_view() : rest.substr(queryAt + 1);
    if (rest.find('#') != std::string_view::npos) {
        *why = "an NBD address has no #fragment";
        return false;
    }
    if (!unix) {
        if (!query.empty() || queryAt != std::string_view::npos) {
            *why = "nbd://HOST[:PORT]/EXPORT takes no ?query";
            return false;
        }
        return validAuthority(authority, why);
    }
    if (!authority.empty()) {
        *why = "nbd+unix names no host: nbd+unix:///EXPORT?socket=PATH";
        return false;
    }
    if (!query.starts_with("socket=") || query.size() == sizeof "socket=" - 1 ||
        query.find('&') != std::string_view::npos) {
        *why = "nbd+unix wants ?socket=PATH and nothing else after the ?";
        return false;
    }
    return true;
}

namespace {

#if FRONTPANEL_NBD

// The client module, loaded by the first open.
struct Loaded {
    std::mutex mutex;
    const NbdClient* client = nullptr;
};
Loaded gLoaded;

struct NbdDevice {
    const NbdClient* client;
    void* ctx;
    uint32_t blockSize;
};

const NbdClient* loadClient(std::string* error) {
    if (frontpanel_nbd_client) return frontpanel_nbd_client();
    return static_cast<const NbdClient*>(loadProgramModule("the NBD client", FRONTPANEL_NBD_MODULE,
                                                           "frontpanel_nbd_client",
                                                           kNbdClientVersion, false, error));
}

// Loaded by the first open, on whichever thread that is; a failed load is tried again next time.
const NbdClient* nbdClient(std::string* error) {
    std::lock_guard lock(gLoaded.mutex);
    if (!gLoaded.client) gLoaded.client = loadClient(error);
    return gLoaded.client;
}

void* nbdOpen(const std::string& target, std::string* error) {
    const NbdClient* client = nbdClient(error);
    if (!client) return nullptr;
    uint32_t blockSize = kDeviceSectorBytes;
    void* ctx = client->open(target, error, &blockSize);
    return ctx ? new NbdDevice{client, ctx, blockSize} : nullptr;
}

bool nbdBlockIo(void* ctx, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                uint32_t* done) {
    auto* nbd = static_cast<NbdDevice*>(ctx);
    return nbd->client->blockIo(nbd->ctx, op, offset, buffer, count, done);
}

bool nbdTransfer(void* ctx, DeviceOp op, uint64_t byteOffset, uint8_t* buffer, uint32_t byteCount,
                 uint32_t* done) {
    auto* nbd = static_cast<NbdDevice*>(ctx);
    // Whole blocks go straight between the caller's buffer and the wire; the mailbox's always are.
    if (byteOffset % nbd->blockSize == 0 && byteCount % nbd->blockSize == 0)
        return nbdBlockIo(nbd, op, byteOffset, buffer, byteCount, done);
    return blockAlignedTransfer(nbd, nbdBlockIo, nbd->blockSize, op, byteOffset, buffer, byteCount,
                                done);
}

void nbdClose(void* ctx) {
    auto* nbd = static_cast<NbdDevice*>(ctx);
    nbd->client->close(nbd->ctx);
    delete nbd;
}

bool nbdSize(void* ctx, uint64_t* bytes) {
    auto* nbd = static_cast<NbdDevice*>(ctx);
    return nbd->client->size(nbd->ctx, bytes);
}

constexpr DeviceBackend kNbdBackend{"nbd", nbdAccepts, nbdOpen, nbdTransfer, nbdClose, nbdSize};

#else

constexpr DeviceBackend kNbdBackend{
    .name = "nbd",
    .accepts = nbdAccepts,
    .unavailable = "this frontpanel was built without NBD support (FRONTPANEL_NBD=OFF)"};

#endif

} // namespace

const DeviceBackend* nbdDeviceBackend() {
    return &kNbdBackend;
}

} // namespace platform
