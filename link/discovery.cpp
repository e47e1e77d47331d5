#include "link/discovery.h"

#include <algorithm>
#include <cstring>

#include "core/state.h"
#include "link/packet_internal.h"
#include "platform/devices.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kLastMailboxSector = kMailboxSector + kFrameSectors - 1;

// A device that ends inside the mailbox would answer every frame read short: it is not used. Its
// size is what the open device already knows, so the MCU sees no read beyond the signature's.
bool holdsMailboxSectors() {
    uint64_t bytes = 0;
    return platform::deviceSize(appState.link.linkHandle, &bytes) &&
           bytes >= uint64_t(kLastMailboxSector + 1) * kSectorBytes;
}

std::string tooSmall() {
    return "too small for the mailbox (it needs sectors up to " +
           std::to_string(kLastMailboxSector) + "); not used";
}

// What a device that holds no usable mailbox is, for the person at the panel.
std::string unusableState(const LinkTransfer& read) {
    if (!read.ok) return "cannot read sector " + std::to_string(kSignatureSector);
    if (read.bytes < kSectorBytes) return tooSmall();
    return "no mailbox signature in sector " + std::to_string(kSignatureSector);
}

bool isMapped(const char* name) {
    return std::ranges::any_of(platform::deviceMap(),
                               [&](const auto& entry) { return entry.first == name; });
}

void noteFound(const char* name, uint8_t variant) {
    std::atomic<LinkState>& state = appState.shared.linkState;
    const bool recovered = state.load() == LinkState::lost;
    if (recovered) appState.shared.linkRecoveries.fetch_add(1);
    appState.shared.linkVariant.store(variant, std::memory_order_relaxed);
    state.store(LinkState::connected);
    tellLinkDeviceState(name,
                        recovered ? "recovered" : "found, variant " + std::to_string(variant + 1));
}

} // namespace

void tellLinkDeviceState(const std::string& name, const std::string& state) {
    assertLinkThread();
    for (size_t i = 0; i < std::size(kLinkDeviceNames); i++) {
        std::string& told = appState.link.toldDeviceState[i];
        if (name != kLinkDeviceNames[i] || told == state) continue;
        told = state;
        platform::logWarning("%s: %s", platform::describeDevice(name).c_str(),
                             platform::printable(state).c_str());
    }
}

void discoverLinkDevice() {
    assertLinkThread();
    AppState::Link& link = appState.link;
    for (const char* name : kLinkDeviceNames) {
        if (link.linkHandle) {
            platform::closeDevice(link.linkHandle);
            link.linkHandle = nullptr;
        }
        std::string reason;
        // A simulator in another process is told the time before it is opened.
        const bool told = !isMapped(name) || tellDeviceTime(&reason);
        link.linkHandle = told ? platform::openDevice(name, &reason) : nullptr;
        std::memset(link.signatureBuffer, 0, sizeof link.signatureBuffer);
        const LinkTransfer read = link.linkHandle
                                      ? submitLinkRequest(DISK_IOCTL_READ, kSignatureSector, 1,
                                                          link.signatureBuffer, kSectorBytes)
                                      : LinkTransfer{};
        // A failed read may leave part of a sector behind; it must not count as a signature.
        if (link.linkHandle && !read.ok)
            std::memset(link.signatureBuffer, 0, sizeof link.signatureBuffer);
        link.linkOpen = false;

        // Neither signature holds a zero byte, so a zero among the first 11 cannot match.
        const uint8_t* sig = link.signatureBuffer;
        const bool signature = std::memcmp(sig, kSignatureV2, kSignatureLength) == 0 ||
                               std::memcmp(sig, kSignatureV1, kSignatureLength) == 0;
        if (signature && holdsMailboxSectors()) {
            link.linkOpen = true;
            noteFound(name, sig[kSignatureLength - 1] == '2' ? 1 : 0);
            return;
        }
        if (signature)
            tellLinkDeviceState(name, tooSmall());
        else if (link.linkHandle)
            tellLinkDeviceState(name, unusableState(read));
        else if (!reason.empty())
            tellLinkDeviceState(name, "cannot open: " + reason);
        if (link.linkHandle) platform::closeDevice(link.linkHandle);
        link.linkHandle = nullptr;
    }
}
