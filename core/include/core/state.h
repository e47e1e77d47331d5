// The one process-wide record that every part of the panel reads and writes.
// Fields are grouped by owner and lifetime; each comment names the owning thread. What both
// threads touch lives in `shared` and carries its guard in its type.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "core/indicator.h"
#include "core/shared.h"
#include "core/wire.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "platform/surfaces.h"

// The four settings kept on the storage card.
struct Settings {
    bool usbNavi = false;
    bool auxAutoOff = false;
    int32_t colourMode = 0;
    bool solidPixels = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// A clock line as drawn: its whole text and its colour. Empty: none drawn.
struct ClockLineText {
    char text[100] = {};
    uint32_t rgb = 0;
    bool operator==(const ClockLineText& other) const {
        return rgb == other.rgb && std::strcmp(text, other.text) == 0;
    }
};

// What the back buffer and the window hold beyond the view's picture, so that a repaint redoes
// only what its inputs changed. The window equals the back buffer except where noted.
struct Composition {
    struct Mirror {
        uint64_t lcdGeneration = 0; // 0: none rendered
        bool fullPanelView = false;
        bool solidPixels = false; // large mirror only
        int32_t colour = 0;       // small mirror only: the scheme in use
        bool dimmed = false;      // the link is lost: the picture is no longer live
        friend bool operator==(const Mirror&, const Mirror&) = default;
    };
    struct Icons {
        int32_t auxRow = -1, usbRow = -1, variantCell = -1; // -1: not in the back buffer
        friend bool operator==(const Icons&, const Icons&) = default;
    };
    int backdropView = -1; // the view whose picture mirrorBackdrop holds
    Mirror mirror;         // in the back buffer
    Icons icons;
    ClockLineText backBufferClock;
    ClockLineText windowClock; // a line reaches the window one repaint after it is drawn
    uint32_t litLamps = 0;     // lamps drawn on the window, a bit per indicator
    uint32_t unlitLamps = 0;
};

// The bench's ears on the link (the packet log): told of every packet written and every event
// read; null when nobody listens.
struct LinkObservers {
    void (*packetWritten)(const PanelPacket& packet) = nullptr;
    void (*eventRead)(uint8_t code) = nullptr;
    void (*eventHandled)(uint8_t code) = nullptr; // once the panel has acted on it
    // Before each open of and transfer with a mailbox device, so a simulator in another process
    // is told the run's simulated time first; false fails the open or transfer, with the reason.
    bool (*tellDeviceTime)(std::string* reason) = nullptr;
};

// What the link notifies, handed to it by the front end at start: it never looks a window up.
struct LinkOutput {
    platform::Window* window = nullptr;
    uint32_t repaintMessage = 0;
    uint32_t eventMessage = 0;
    LinkObservers observers;
};

// Why a run ends. Every way out hands its reason to the one ending in app/, which is handed to
// whoever may end the run (the window, the signal thread, the script runner, the display).
enum class EndingReason : uint8_t {
    exitCorner,
    windowClosed,
    signal,
    scriptQuit,
    scriptEnd,
    scriptFailed,
    displayLost,
};
using EndingRequest = void (*)(EndingReason reason);

// What the person at the panel is told about the link: before the mailbox is first found, while
// it is, and from a loss until it is found again.
enum class LinkState : uint8_t { waiting, connected, lost };
// As the bench's answers and a viewer's page name them.
constexpr const char* kLinkStateNames[] = {"waiting", "connected", "lost"};

struct AppState {
    struct Windows { // UI thread
        platform::Window* mainWindow = nullptr;
        platform::Window* navWindow = nullptr;
    } windows;

    struct Ending { // any thread; request is handed in before the threads start
        EndingRequest request = nullptr;
        std::atomic<bool> requested{false};
        std::atomic<EndingReason> reason{EndingReason::windowClosed}; // the first asked for
        std::atomic<platform::Window*> window{nullptr}; // told to end its loop, once it exists
    } ending;

    struct Pen { // UI thread
        uint32_t touchX = 0, touchY = 0;
        bool held = false; // from pen-down to pen-up: the ending lifts it
        IndicatorId pressedKey = 0;
        IndicatorId lastVolumeKey = 0;
        IndicatorId lastFileKey = 0;
    } pen;

    struct View {                               // UI thread
        std::atomic<bool> fullPanelView{false}; // written by the UI, read by scripts
        Settings settings;
        Settings savedSettings;      // what the card holds
        std::string toldSaveProblem; // why the last save failed, as told; empty after a save
    } view;

    struct Packets { // UI thread
        uint32_t packetTag = 0;
        uint32_t statusRepeat = 0;
    } packets;

    struct Events { // UI thread
        uint8_t lastMcuEvent = 0;
        bool navForeground = false;
    } events;

    struct Link {                           // link thread; output is set before the thread starts
        platform::Thread* thread = nullptr; // the UI thread's handle: started and stopped there
        LinkOutput output;
        platform::Window* linkWindow = nullptr;
        platform::Device* linkHandle = nullptr; // null = no device
        bool linkOpen = false;
        uint32_t discoveryFailures = 0;
        // The last state told of each of kLinkDeviceNames, so each change is told once.
        std::string toldDeviceState[std::size(kLinkDeviceNames)];
        std::string lossReason; // why the held device was given up
        LinkRequest linkRequest = {};
        alignas(64) uint8_t signatureBuffer[kSectorBytes] = {};
        alignas(64) uint8_t frameBuffer[kSectorBytes * kFrameSectors] = {};
    } link;

    struct Lcd { // link thread
        uint8_t pageMemory[kPageCount * kPageBytes] = {};
        uint8_t shownPages[kPageCount * kPageBytes] = {};
    } lcd;

    struct Shared { // both threads
        TxQueue txQueue;
        std::atomic<uint32_t> keyPacketsDropped{0}; // refused by the full queue while connected
        LcdImage panelImage;                        // written by the link, read by the paints
        std::atomic<bool> lcdStreaming{false};      // written by the UI, read by the link
        std::atomic<uint32_t> ticksSinceRepaint{0};
        std::atomic<uint8_t> linkVariant{0};  // written by the link, read by the paints
        std::atomic<uint8_t> statusUsbBit{0}; // UI, and zeroed by the link's start-up
        // Stored by the link before it sends the event message; cleared by the UI inside it.
        std::atomic<uint8_t> mcuEvent{0};
        std::atomic<LinkState> linkState{LinkState::waiting}; // written by the link
        std::atomic<uint32_t> linkRecoveries{0};              // raised by the link at each return
        // platform::nowMs until which the link neither reads nor writes (a stalled head unit);
        // written by the test bench, read and cleared by the link.
        std::atomic<uint64_t> linkPausedUntilMs{0};
    } shared;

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
        // The view's picture under the shown mirror, 32-bit, made once per view.
        platform::Surface* mirrorBackdrop = nullptr;
        platform::Bitmap* mirrorBackdropBitmap = nullptr;
        Composition composed;
    } surfaces;

    struct Mirror { // UI thread
        // The renderers' copy of panelImage, so a render never sees a frame half expanded.
        alignas(64) uint8_t image[LcdImage::kBytes] = {};
        // The renderers' vector width: 0 for the widest the CPU has; tests set 16 to check the
        // narrow path on a CPU that has wider.
        int vectorBytes = 0;
    } mirror;

    struct Clock { // UI thread
        platform::LocalTime clockNow = {};
        uint16_t clockPreviousMinute = 0;
        char clockText[100] = {};
        bool clockTextShowsTime = false;     // clockText holds clockNow's line, not the link's
        const char* clockTextLink = nullptr; // the link's words clockText holds, if any
        uint32_t seenLinkRecoveries = 0;
        uint64_t linkRecoveredAtMs = 0;
        std::string shownLinkText; // what the glass last said about the link
    } clock;
};

extern AppState appState;

// The logic below app/ asks for the ending through what app/ handed in.
inline void askForEnding(EndingReason reason) {
    if (EndingRequest request = appState.ending.request) request(reason);
}

// Tests only: production never resets the record.
void resetAppStateForTests();

// Debug builds check that thread-owned operations run on their owner; an owner not yet recorded
// is not checked, so tests may drive either side from one thread.
void recordUiThread();
void recordLinkThread();
void assertUiThread();
void assertLinkThread();
