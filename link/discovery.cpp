#include "link/discovery.h"

#include <cstring>

#include "core/state.h"
#include "link/packet.h"
#include "platform/devices.h"
#include "platform/log.h"

void discoverLinkDevice() {
    assertLinkThread();
    AppState::Link& link = appState.link;
    for (const char* name : kLinkDeviceNames) {
        if (link.linkHandle) {
            platform::closeDevice(link.linkHandle);
            link.linkHandle = nullptr;
        }
        link.linkHandle = platform::openDevice(name);
        std::memset(link.signatureBuffer, 0, sizeof link.signatureBuffer);
        if (link.linkHandle && !submitLinkRequest(DISK_IOCTL_READ, kSignatureSector, 1,
                                                  link.signatureBuffer, kSectorBytes))
            // A failed read may leave part of a sector behind; it must not count as a signature.
            std::memset(link.signatureBuffer, 0, sizeof link.signatureBuffer);
        link.linkOpen = false;

        // Neither signature holds a zero byte, so a zero among the first 11 cannot match.
        const uint8_t* sig = link.signatureBuffer;
        if (std::memcmp(sig, kSignatureV2, kSignatureLength) == 0 ||
            std::memcmp(sig, kSignatureV1, kSignatureLength) == 0) {
            link.linkOpen = true;
            uint8_t variant = sig[kSignatureLength - 1] == '2' ? 1 : 0;
            appState.shared.linkVariant.store(variant, std::memory_order_relaxed);
            platform::logVerbose("mailbox found on %s (variant %d)", name, variant + 1);
            return;
        }
        if (link.linkHandle) platform::closeDevice(link.linkHandle);
        link.linkHandle = nullptr;
    }
}
