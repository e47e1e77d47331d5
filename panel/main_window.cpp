/*
 * Runs the panel window's messages on the UI thread: three timers, pen-down and pen-up, and the
 * panel's own messages for paints, MCU events, settings, raising and the ending. The status timer
 * queues status packets only while statusRepeat is below 3. The save timer saves changed settings.
 * The repeat timer, armed by pen-down and killed by pen-up, runs the touch map again on the stored
 * point. pressedKey, set by the touch map or a colour tap, decides at pen-up whether a release is
 * queued, whether the window hides, and which lamp is erased.
 */
#include "panel/main_window.h"

#include <atomic>
#include <utility>

#include "core/message_ids.h"
#include "core/protocol.h"
#include "core/state.h"
#include "link/packet.h"
#include "panel/events.h"
#include "panel/glow_internal.h"
#include "panel/layout.h"
#include "panel/screen.h"
#include "panel/settings.h"
#include "panel/touch_map_internal.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/surfaces.h"

namespace {

// Resolved at compile time from the first touch-map row with each action: 25, 27 and 29.
constexpr IndicatorId kIndicatorNavi = indicatorFor(TouchAction::naviKey);
constexpr IndicatorId kIndicatorUsbMode = indicatorFor(TouchAction::usbModeKey);
constexpr IndicatorId kIndicatorColour = indicatorFor(TouchAction::colourKey);
constexpr const char* kNavigationTitle = "Atlan";
constexpr uint32_t kStatusPacketTicks = 3;
constexpr uint32_t kStatusRepeatLimit = 10;
constexpr uint32_t kViewOpenPauseMs = 50;

void queueStatusPacket(uint8_t code) {
    queuePanelPacket(commandPacket(kPlainTag, kStatusGroup, code), OutgoingPacketKind::status);
}

void statusTick(platform::Window* window) {
    platform::killTimer(window, STATUS_TIMER_ID);
    appState.windows.navWindow = platform::findWindow("", kNavigationTitle);

    AppState::Packets& packets = appState.packets;
    const AppState::View& view = appState.view;
    std::atomic<uint8_t>& usbBit = appState.shared.statusUsbBit;
    uint32_t n = packets.statusRepeat;
    if (platform::foregroundWindow() != appState.windows.mainWindow) {
        // Example: with usbNavi off and auxAutoOff on, u is kStatusUsbAudioBit and a is 0, so the
        // code is kStatusAway plus the audio bit.
        if (n < kStatusPacketTicks) {
            uint8_t u = view.settings.usbNavi ? 0 : kStatusUsbAudioBit;
            uint8_t a = view.settings.auxAutoOff ? 0 : kStatusAuxOnBit;
            usbBit.store(u, std::memory_order_relaxed);
            queueStatusPacket(static_cast<uint8_t>(kStatusAway + u + a));
        }
    } else if (!view.settings.usbNavi && n < kStatusPacketTicks) {
        usbBit.store(kStatusUsbAudioBit, std::memory_order_relaxed);
        queueStatusPacket(kStatusInFront);
    }
    // The count stops at the limit rather than growing without end; only values below
    // kStatusPacketTicks send packets here.
    if (n < kStatusRepeatLimit) packets.statusRepeat = n + 1;
    refreshLinkStateLine(window);

    platform::setTimer(window, STATUS_TIMER_ID, kStatusIntervalMs);
}

void saveTick(platform::Window* window) {
    platform::killTimer(window, SAVE_TIMER_ID);
    saveSettingsIfChanged();
    platform::setTimer(window, SAVE_TIMER_ID, kSaveIntervalMs);
}

// The touch map works on the point pen-down stored, so a held key repeats.
void repeatTick(platform::Window* window) {
    platform::killTimer(window, REPEAT_TIMER_ID);
    // In the wallpaper view a held pen does nothing, but the timer is still armed again until
    // pen-up kills it.
    if (appState.view.fullPanelView) {
        const AppState::Pen& pen = appState.pen;
        platform::Surface* surface = platform::getWindowSurface(window);
        mapPanelTouch(surface, pen.touchX, pen.touchY);
        platform::releaseWindowSurface(window, surface);
    }
    platform::setTimer(window, REPEAT_TIMER_ID, kRepeatIntervalMs);
}

// A pen message's point: x in the low word of lParam, y in the high word.
struct PenPoint {
    uint32_t x, y;
};

// Example: lParam 0x01200190 gives x 400 and y 288.
PenPoint storeTouchPoint(intptr_t lParam) {
    const PenPoint point = {static_cast<uint32_t>(lParam) & 0xFFFF,
                            (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF};
    appState.pen.touchX = point.x;
    appState.pen.touchY = point.y;
    return point;
}

// What pen-up tells the MCU: every key but the USB mode key has its release.
void queueKeyRelease() {
    const IndicatorId key = appState.pen.pressedKey;
    // A pressedKey of 0 means no key was pressed, so nothing is queued.
    if (key != 0 && key != kIndicatorUsbMode)
        queuePanelPacket(kReleasePacket, OutgoingPacketKind::release);
}

void penDown(platform::Window* window, intptr_t lParam) {
    const PenPoint point = storeTouchPoint(lParam);
    appState.pen.held = true;
    AppState::View& view = appState.view;
    platform::Window* mainWindow = appState.windows.mainWindow;
    platform::Surface* surface = platform::getWindowSurface(window);
    // The touch that opens the full panel is no key press: no repeat may map it there.
    bool repeats = true;
    if (view.fullPanelView) {
        mapPanelTouch(surface, point.x, point.y);
    } else {
        if (isColourTap(point.x, point.y)) {
            view.settings.colourMode = nextColourMode(view.settings.colourMode);
            appState.pen.pressedKey = kIndicatorColour;
            platform::sendMessage(mainWindow, WM_PANEL_REPAINT);
        } else {
            repeats = false;
            showPanelView(true, kViewOpenPauseMs);
        }
        // Both wallpaper-view touches restart the count of ticks since the last repaint.
        appState.shared.ticksSinceRepaint.store(0, std::memory_order_relaxed);
    }
    platform::releaseWindowSurface(window, surface);
    if (repeats)
        platform::setTimer(window, REPEAT_TIMER_ID, kRepeatIntervalMs);
    else
        platform::killTimer(window, REPEAT_TIMER_ID);
}

void penUp(platform::Window* window, intptr_t lParam) {
    platform::killTimer(window, REPEAT_TIMER_ID);
    storeTouchPoint(lParam);
    appState.pen.held = false;
    // The release and the NAVI check read pressedKey before eraseKeyGlow sets it to 0, so this
    // order matters.
    queueKeyRelease();
    const IndicatorId key = appState.pen.pressedKey;
    platform::Window* mainWindow = appState.windows.mainWindow;
    if (key == kIndicatorNavi && platform::foregroundWindow() == mainWindow) {
        platform::showWindow(mainWindow, false);
        // Resetting statusRepeat lets the next status ticks queue status packets again.
        appState.packets.statusRepeat = 0;
    }
    if (appState.view.fullPanelView) {
        platform::Surface* surface = platform::getWindowSurface(window);
        eraseKeyGlow(surface);
        platform::releaseWindowSurface(window, surface);
    }
}

} // namespace

void releaseHeldKey() {
    // Only a pen still down queues the release, and held is cleared, so a second call or a call
    // after pen-up queues nothing.
    if (!std::exchange(appState.pen.held, false)) return;
    queueKeyRelease();
}

intptr_t mainWindowProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    assertUiThread();
    switch (msg) {
    case platform::msgCreate:
        // The repeat timer is not set here; only pen-down arms it.
        platform::setTimer(window, STATUS_TIMER_ID, kStatusIntervalMs);
        platform::setTimer(window, SAVE_TIMER_ID, kSaveIntervalMs);
        return 0;
    case platform::msgClose:
        // Closing asks for the ending instead of going to the default handling.
        askForEnding(EndingReason::windowClosed);
        return 0;
    case WM_PANEL_END:
        platform::postQuitMessage(0);
        return 0;
    case platform::msgPaint:
        paintScreen(window);
        return 0;
    case platform::msgCommand:
        // Only the low word of wParam holds the command id; Ctrl+A is swallowed and every other
        // command goes to the default handler.
        if ((wParam & 0xFFFF) == kCommandIgnored) return 0;
        return platform::defaultWindowProc(window, msg, wParam, lParam);
    case platform::msgTimer:
        // Each timer id is tested on its own; an unknown id is ignored.
        if (wParam == STATUS_TIMER_ID) statusTick(window);
        if (wParam == SAVE_TIMER_ID) saveTick(window);
        if (wParam == REPEAT_TIMER_ID) repeatTick(window);
        return 0;
    case platform::msgPenDown:
        penDown(window, lParam);
        return 0;
    case platform::msgPenUp:
        penUp(window, lParam);
        return 0;
    case platform::msgRightUp:
        // Returning 0 keeps a right-button release from the default handling.
        return 0;
    case WM_PANEL_REPAINT:
        repaintMirror(window);
        return 0;
    case WM_PANEL_EVENT:
        handleMcuEvent(window);
        return 0;
    case WM_PANEL_SETTINGS:
        *reinterpret_cast<Settings*>(lParam) = appState.view.settings;
        return 1;
    case WM_PANEL_RAISE:
        // What a bring-to-front from another copy does: a hidden panel stays hidden.
        platform::setForegroundWindow(window);
        return 0;
    default:
        return platform::defaultWindowProc(window, msg, wParam, lParam);
    }
}
