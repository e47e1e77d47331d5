/*
 * Turns a touch on the panel into its row of kTouchMap and carries out that row's action: queuing
 * a key packet, toggling a setting, or switching the view, then drawing the key glow. Volume and
 * file keys remember the last key of their pair in the pen state, so byte 2 of the next packet can
 * tell a switch between the two keys from a repeat. The table can also be searched by name, give a
 * key's centre, and map a packet key field back to its name.
 */
#include "panel/touch_map_internal.h"

#include <strings.h>

#include <cstring>

#include "core/message_ids.h"
#include "core/state.h"
#include "link/packet.h"
#include "panel/glow_internal.h"
#include "panel/screen.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace {

constexpr uint32_t kScreenSwitchPauseMs = 200;

// 2 when the other key of the pair was the last one pressed, else 1.
uint8_t pairValue(IndicatorId lastKey, IndicatorId key) {
    // Zero means no key of the pair has been pressed yet, so the first press gives 1.
    return lastKey != 0 && lastKey != key ? 2 : 1;
}

void resetRepaintCount() {
    appState.shared.ticksSinceRepaint.store(0, std::memory_order_relaxed);
}

void requestRepaint() {
    platform::sendMessage(appState.windows.mainWindow, WM_PANEL_REPAINT);
}

void queueKeyPacket(const TouchRegion& region) {
    AppState::Pen& pen = appState.pen;
    // Only the low byte of the packet tag goes into the packet.
    PanelPacket packet = makePanelPacket(static_cast<uint8_t>(appState.packets.packetTag & 0xFF));
    std::memcpy(packet.keyField, region.keyField, sizeof(packet.keyField));
    if (region.action == TouchAction::volumeKey)
        packet.keyField[2] = pairValue(pen.lastVolumeKey, region.indicator);
    if (region.action == TouchAction::fileKey)
        packet.keyField[2] = pairValue(pen.lastFileKey, region.indicator);
    // Byte 2 is worked out from the previous key before the last key is updated, so a second press
    // of the same key gives 1.
    queuePanelPacket(packet, OutgoingPacketKind::press);
    if (region.action == TouchAction::volumeKey) pen.lastVolumeKey = region.indicator;
    if (region.action == TouchAction::fileKey) pen.lastFileKey = region.indicator;
}

void runTouchRegion(const TouchRegion& region) {
    AppState::View& view = appState.view;
    Settings& settings = view.settings;
    if (region.action == TouchAction::keyPacket || region.action == TouchAction::volumeKey ||
        region.action == TouchAction::fileKey)
        queueKeyPacket(region);
    // Set before any repaint below, so the repaint lights the key that was touched.
    if (region.indicator != 0) appState.pen.pressedKey = region.indicator;

    // Setting keys ask for a repaint and restart the repaint count. The mirror key does not
    // restart the count, and the screen key leaves both steps to showPanelView.
    switch (region.action) {
    case TouchAction::auxLoopKey:
        settings.auxAutoOff = !settings.auxAutoOff;
        requestRepaint();
        resetRepaintCount();
        break;
    case TouchAction::usbModeKey:
        settings.usbNavi = !settings.usbNavi;
        requestRepaint();
        resetRepaintCount();
        // Leaving USB navigation also clears the status repeat count.
        if (!settings.usbNavi) appState.packets.statusRepeat = 0;
        break;
    case TouchAction::colourKey:
        settings.colourMode = nextColourMode(settings.colourMode);
        requestRepaint();
        resetRepaintCount();
        break;
    case TouchAction::screenKey:
        showPanelView(!view.fullPanelView, kScreenSwitchPauseMs);
        break;
    case TouchAction::lcdMirror:
        settings.solidPixels = !settings.solidPixels;
        requestRepaint();
        break;
    case TouchAction::keyPacket:
    case TouchAction::volumeKey:
    case TouchAction::fileKey:
    case TouchAction::naviKey:
    case TouchAction::indicatorOnly:
        break;
    }
}

} // namespace

int findTouchRegion(uint32_t x, uint32_t y) {
    for (int i = 0; i < kTouchMapRows; ++i) {
        const TouchRegion& region = kTouchMap[i];
        // Bounds are inclusive, and the first matching row in table order wins; -1 means no row.
        if (x >= region.x0 && x <= region.x1 && y >= region.y0 && y <= region.y1) return i;
    }
    return -1;
}

int findKeyName(const char* name) {
    for (int row = 0; row < kTouchMapRows; ++row)
        if (kTouchMap[row].name && strcasecmp(kTouchMap[row].name, name) == 0) return row;
    return -1;
}

void keyCentre(const TouchRegion& region, int* x, int* y) {
    // A region running to the bottom is measured to row 479. For example, y0 = 400 gives a centre
    // y of (400 + 479) / 2 = 439.
    const uint16_t bottom = region.y1 == kToBottom ? 479 : region.y1;
    *x = (region.x0 + region.x1) / 2;
    *y = (region.y0 + bottom) / 2;
}

bool keyPoint(const char* name, int* x, int* y) {
    const int row = findKeyName(name);
    if (row < 0) return false;
    keyCentre(kTouchMap[row], x, y);
    return true;
}

const char* keyNameOf(const uint8_t keyField[6]) {
    for (const TouchRegion& region : kTouchMap) {
        const bool pair =
            region.action == TouchAction::volumeKey || region.action == TouchAction::fileKey;
        if (region.action != TouchAction::keyPacket && !pair) continue;
        bool same = true;
        for (int i = 0; i < 6; ++i)
            same &= (pair && i == 2) ? keyField[i] != 0 : keyField[i] == region.keyField[i];
        if (same) return region.name;
    }
    return nullptr;
}

int32_t nextColourMode(int32_t mode) {
    // The modes run 0, 1, 2, 3, 4, 0. A negative mode goes to 1, and any mode of 4 or above goes
    // to 0.
    return mode < 1 ? 1 : mode >= 4 ? 0 : mode + 1;
}

void mapPanelTouch(platform::Surface* windowSurface, uint32_t x, uint32_t y) {
    assertUiThread();
    int row = findTouchRegion(x, y);
    if (row >= 0) runTouchRegion(kTouchMap[row]);
    // The glow is drawn even when no region matched.
    drawKeyGlow(windowSurface);

    // Tested on every run, whatever matched; no row reaches into the corner.
    if (x >= kExitCornerMinX && y <= kExitCornerMaxY) askForEnding(EndingReason::exitCorner);
}
