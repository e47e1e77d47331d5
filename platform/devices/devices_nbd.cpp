// Mailbox devices served over NBD, through libnbd. Only "nbd://HOST[:PORT]/EXPORT" and
// "nbd+unix:///EXPORT?socket=PATH" are taken: no TLS, no vsock, no files named by the URI.
// A build without libnbd (FRONTPANEL_NBD=OFF) still knows these forms and refuses them by name.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/devices_internal.h"

#if FRONTPANEL_NBD
#include <chrono>
#include <libnbd.h>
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

// libnbd has no timeouts of its own; without these a silent host would hold the link thread for
// as long as TCP keeps trying. Name lookup for nbd://HOST still blocks for as long as the
// resolver takes.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kCommandTimeoutMs = 3000;

struct NbdContext {
    nbd_handle* handle;
    uint64_t size;
    uint32_t blockSize;
    // After a timeout a command is still in flight into a freed buffer: the handle must never
    // run again, only be closed.
    bool abandoned = false;
};

// Drives the handle until progress() reports done (1) or failure (-1), or the time runs out (0).
template <typename Progress>
int pollUntil(nbd_handle* handle, Progress progress, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int state = progress();
        if (state != 0) return state;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return 0;
        if (nbd_poll(handle, int(left)) == -1) return -1;
    }
}

void* nbdFailure(nbd_handle* handle, std::string* error, const std::string& reason) {
    *error = reason;
    nbd_close(handle);
    return nullptr;
}

// Names of library and system functions that libnbd puts before its reasons.
constexpr std::string_view kCallNames[] = {
    "connect: ", "getaddrinfo: ", "socket: ", "recv: ", "send: ", "poll: "};

// What failed, in the user's words, then libnbd's reason without the functions' names
// ("nbd_aio_connect_uri: connect: Connection refused" becomes "WHAT: Connection refused").
std::string nbdReason(const std::string& what) {
    const char* raw = nbd_get_error();
    std::string reason = raw ? raw : "";
    if (reason.starts_with("nbd_") && reason.find(": ") != std::string::npos)
        reason = reason.substr(reason.find(": ") + 2);
    for (std::string_view name : kCallNames)
        if (reason.starts_with(name)) reason = reason.substr(name.size());
    return reason.empty() ? what : what + ": " + reason;
}

void* nbdOpen(const std::string& target, std::string* error) {
    nbd_handle* handle = nbd_create();
    if (!handle) return nbdFailure(nullptr, error, nbdReason("cannot start the NBD client"));
    uint32_t transport =
        target.starts_with(kTcpPrefix) ? LIBNBD_ALLOW_TRANSPORT_TCP : LIBNBD_ALLOW_TRANSPORT_UNIX;
    if (nbd_set_uri_allow_transports(handle, transport) == -1 ||
        nbd_set_uri_allow_tls(handle, LIBNBD_TLS_DISABLE) == -1 ||
        // A transfer's bytes count only once it completed, so zeroing each buffer first is waste.
        nbd_set_pread_initialize(handle, false) == -1 ||
        nbd_set_uri_allow_local_file(handle, false) == -1 ||
        nbd_aio_connect_uri(handle, target.c_str()) == -1)
        return nbdFailure(handle, error, nbdReason("the NBD server cannot be reached"));

    int connected = pollUntil(
        handle,
        [&] {
            if (nbd_aio_is_connecting(handle)) return 0;
            return nbd_aio_is_ready(handle) ? 1 : -1;
        },
        kConnectTimeoutMs);
    if (connected == 0)
        return nbdFailure(handle, error,
                          "no answer within " + std::to_string(kConnectTimeoutMs) + " ms");
    if (connected < 0)
        return nbdFailure(handle, error, nbdReason("the NBD server cannot be reached"));

    int64_t size = nbd_get_size(handle);
    int64_t minimum = nbd_get_block_size(handle, LIBNBD_SIZE_MINIMUM);
    if (size < 0 || minimum < 0 || minimum > 65536)
        return nbdFailure(handle, error, "the export announces no usable size");
    // Strict alignment would refuse anything smaller than the server's block.
    uint32_t blockSize = std::max<uint32_t>(kDeviceSectorBytes, uint32_t(minimum));
    return new NbdContext{handle, uint64_t(size), blockSize};
}

bool nbdBlockIo(void* ctx, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                uint32_t* done) {
    auto* nbd = static_cast<NbdContext*>(ctx);
    *done = 0;
    // Like a disk: a transfer that runs past the end of the export moves what fits.
    if (offset >= nbd->size) return true;
    count = uint32_t(std::min<uint64_t>(count, nbd->size - offset));
    int64_t cookie =
        op == DeviceOp::read
            ? nbd_aio_pread(nbd->handle, buffer, count, offset, nbd_completion_callback{}, 0)
            : nbd_aio_pwrite(nbd->handle, buffer, count, offset, nbd_completion_callback{}, 0);
    if (cookie == -1) return false;
    int result = pollUntil(
        nbd->handle, [&] { return nbd_aio_command_completed(nbd->handle, cookie); },
        kCommandTimeoutMs);
    if (result == 0) nbd->abandoned = true;
    if (result != 1) return false;
    *done = count;
    return true;
}

// A broken connection leaves a dead handle: every later transfer fails, and the link's recovery
// closes the device and opens it anew.
bool nbdTransfer(void* ctx, DeviceOp op, uint64_t byteOffset, uint8_t* buffer, uint32_t byteCount,
                 uint32_t* done) {
    auto* nbd = static_cast<NbdContext*>(ctx);
    *done = 0;
    if (nbd->abandoned) return false;
    // Whole blocks go straight between the caller's buffer and the wire; the mailbox's always are.
    if (byteOffset % nbd->blockSize == 0 && byteCount % nbd->blockSize == 0)
        return nbdBlockIo(nbd, op, byteOffset, buffer, byteCount, done);
    return blockAlignedTransfer(nbd, nbdBlockIo, nbd->blockSize, op, byteOffset, buffer, byteCount,
                                done);
}

void nbdClose(void* ctx) {
    auto* nbd = static_cast<NbdContext*>(ctx);
    nbd_close(nbd->handle);
    delete nbd;
}

// The export size came with the handshake at open.
bool nbdSize(void* ctx, uint64_t* bytes) {
    *bytes = static_cast<NbdContext*>(ctx)->size;
    return true;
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
