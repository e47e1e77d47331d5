// The NBD client, through libnbd: a module of its own (frontpanel-nbd.so) that the program loads
// when it first opens an NBD target, so that libnbd and what it brings (gnutls, libxml2, icu) stay
// out of every run that reaches no NBD server.
#include <algorithm>
#include <chrono>
#include <libnbd.h>
#include <string>
#include <string_view>

#include "platform/devices_internal.h"

namespace platform {

namespace {

// libnbd has no timeouts of its own; without these a silent host would hold the link thread for
// as long as TCP keeps trying. Name lookup for nbd://HOST still blocks for as long as the
// resolver takes.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kCommandTimeoutMs = 3000;

struct NbdContext {
    nbd_handle* handle;
    uint64_t size;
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

void* nbdOpen(const std::string& target, std::string* error, uint32_t* blockSize) {
    nbd_handle* handle = nbd_create();
    if (!handle) return nbdFailure(nullptr, error, nbdReason("cannot start the NBD client"));
    uint32_t transport =
        target.starts_with("nbd://") ? LIBNBD_ALLOW_TRANSPORT_TCP : LIBNBD_ALLOW_TRANSPORT_UNIX;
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
    *blockSize = std::max<uint32_t>(kDeviceSectorBytes, uint32_t(minimum));
    return new NbdContext{handle, uint64_t(size)};
}

bool nbdBlockIo(void* ctx, DeviceOp op, uint64_t offset, uint8_t* buffer, uint32_t count,
                uint32_t* done) {
    auto* nbd = static_cast<NbdContext*>(ctx);
    *done = 0;
    // A broken connection leaves a dead handle: every later transfer fails, and the link's
    // recovery closes the device and opens it anew.
    if (nbd->abandoned) return false;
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

constexpr NbdClient kClient{kNbdClientVersion, nbdOpen, nbdBlockIo, nbdClose, nbdSize};

} // namespace

} // namespace platform

extern "C" const platform::NbdClient* frontpanel_nbd_client() {
    return &platform::kClient;
}
