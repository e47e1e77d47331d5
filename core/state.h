// The one process-wide record that every part of the panel reads and writes.
// Fields are grouped by owner and lifetime; each comment names the owning thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "link/packet.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "platform/surfaces.h"

constexpr int kLcdWidth = 340;
constexpr int kLcdHeight = 120;
constexpr int kPageCount = 16;
constexpr int kPageBytes = 512;
constexpr int kSectorBytes = 512;
constexpr int kFrameSectors = 10;

struct AppState {
    struct Windows { // UI thread, except linkWindow (link thread)
        void* appInstance = nullptr;
        platform::Window* mainWindow = nullptr; // stored before the link thread exists
        platform::Window* navWindow = nullptr;
        platform::Window* linkWindow = nullptr;
        platform::Thread* linkThread = nullptr; // joined at exit
    } windows;

    struct Pen { // UI thread
        uint32_t touchX = 0, touchY = 0;
        uint32_t pressedKey = 0;
        uint32_t lastVolumeKey = 0;
        uint32_t lastFileKey = 0;
    } pen;

    struct View { // UI thread
        uint8_t fullPanelView = 0;
        int32_t usbNavi = 0;
        int32_t auxAutoOff = 0;
        int32_t colourMode = 0;
        int32_t solidPixels = 0;
        int32_t savedUsbNavi = 0;
        int32_t savedAuxAutoOff = 0;
        int32_t savedColourMode = 0;
        int32_t savedSolidPixels = 0;
        std::FILE* settingsFile = nullptr;
    } view;

    struct Packets { // txQueue/txCount: both threads under the queue lock; rest UI thread
        PanelPacket txQueue[3] = {};
        uint8_t txCount = 0;
        uint32_t packetTag = 0;
        uint32_t statusRepeat = 0;
        uint8_t statusUsbBit = 0; // also zeroed by the link start-up
    } packets;

    struct Events { // mcuEvent: set by link, cleared by UI inside the sent message
        uint8_t mcuEvent = 0;
        uint8_t lastMcuEvent = 0;
        uint8_t navForeground = 0;
    } events;

    struct Link { // link thread, except lcdStreaming (written by UI) and linkVariant (read by UI)
        platform::Device* linkHandle = nullptr; // null = no device
        uint32_t linkOpen = 0;
        uint8_t linkVariant = 0;
        uint32_t lcdStreaming = 0;
        uint32_t discoveryFailures = 0;
        uint32_t ticksSinceRepaint = 0;
        LinkRequest linkRequest = {};
        uint32_t bytesReturned = 0;
        alignas(64) uint8_t signatureBuffer[kSectorBytes] = {};
        alignas(64) uint8_t frameBuffer[kSectorBytes * kFrameSectors] = {};
    } link;

    struct Lcd { // pageMemory/shownPages: link thread; panelImage: written by link, read by UI
        uint8_t pageMemory[kPageCount * kPageBytes] = {};
        uint8_t shownPages[kPageCount * kPageBytes] = {};
        alignas(64) uint8_t panelImage[kLcdWidth * kLcdHeight] = {};
    } lcd;

    struct Surfaces { // UI thread
        platform::Surface* wallpaperSurface = nullptr;
        platform::Surface* panelArtSurface = nullptr;
        platform::Surface* keyRowGlowSurface = nullptr;
        platform::Surface* presetGlowSurface = nullptr;
        platform::Surface* sideGlowSurface = nullptr;
        platform::Surface* topGlowSurface = nullptr;
        platform::Surface* usbIconSurface = nullptr;
        platform::Surface* auxIconSurface = nullptr;
        platform::Surface* timerIconSurface = nullptr;
        platform::Surface* photoSurface = nullptr;
        platform::Surface* variantIconSurface = nullptr;
        platform::Surface* backBuffer = nullptr;
        platform::Bitmap* backBufferBitmap = nullptr;
        platform::Bitmap* backBufferOriginalBitmap = nullptr;
        platform::Surface* mirrorBackground = nullptr;
        platform::Surface* mirrorSurface = nullptr;
        platform::Bitmap* mirrorBackgroundDib = nullptr;
        platform::Bitmap* mirrorSurfaceDib = nullptr;
        platform::BitmapRecord mirrorBackgroundInfo = {};
        platform::BitmapRecord mirrorSurfaceInfo = {};
        platform::Surface* screenContext = nullptr;
        bool released = false; // drawing after release must do nothing
    } surfaces;

    struct Clock { // UI thread
        platform::LocalTime clockNow = {};
        uint16_t clockPreviousMinute = 0;
        char clockText[100] = {};
    } clock;
};

extern AppState appState;

// Tests only: production never resets the record.
void resetAppStateForTests();

// Debug builds check that thread-owned operations run on their owner; an owner not yet recorded
// is not checked, so tests may drive either side from one thread.
void recordUiThread();
void recordLinkThread();
void assertUiThread();
void assertLinkThread();
