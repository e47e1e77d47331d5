// The simulator's mailbox: the signature sector, the stream of event codes and LCD page chunks
// read from sector 629, and the packets written to it.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/model.h"
#include "sim/radio.h"

namespace sim {

namespace {

// The simulator's own copy of the wire format, written from the MCU's side: an independent check
// of the panel's, which a shared header would hide. The mailbox sector is in sim.h, for the plugin.
constexpr uint32_t kSectorBytes = platform::kDeviceSectorBytes;
constexpr uint32_t kSignatureSector = 597;
constexpr char kSignatureV1[] = "DARVENT0001";
constexpr char kSignatureV2[] = "DARVENT0002";
constexpr int kSignatureLength = 11;
constexpr int kEventOffset = 506;
constexpr uint8_t kKnobUpEvent = 'R';
constexpr uint8_t kKnobDownEvent = 'Q';
constexpr int kTagOffset = 508; // chunk c's tag at 508 + c
constexpr int kChunkBytes = 160;
constexpr uint8_t kFrameEndTag = 0x8E;
constexpr int kPageColumns = 320; // the controller's page width; image columns beyond it are lost
constexpr int kHalfColumns = kPageColumns / 2;
constexpr int kFramePages = 15; // rows 0 to 119
constexpr int kFrameChunks = kFramePages * 2;
constexpr int kChunksPerSector = 3;
constexpr uint32_t kFrameSectors = kFrameChunks / kChunksPerSector;
constexpr uint8_t kSecondHalf = 0x80;

static_assert(kHalfColumns == kChunkBytes);
static_assert(kFramePages * 8 == kLcdHeight);
static_assert(kFrameChunks % kChunksPerSector == 0, "a frame fills whole sectors");
static_assert(((kFramePages - 1) | kSecondHalf) == kFrameEndTag, "the last chunk ends the frame");

constexpr const char kTargetV1[] = "sim";
constexpr const char kTargetV2[] = "sim:v2";

} // namespace

struct Simulator {
    ~Simulator() {
        if (model.destroy) model.destroy(model.state);
    }
    const char* signature = nullptr;
    std::mutex mutex;
    std::condition_variable packetArrived;
    // Page p, column x: bit k is pixel (x, 8p + k).
    std::array<std::array<uint8_t, kPageColumns>, kFramePages> pages{};
    int nextChunk = 0; // 0 to 29: page nextChunk / 2, second half when odd
    std::deque<uint8_t> events;
    std::vector<Packet> packets;
    std::mutex modelMutex; // one packet at a time through the model
    SimModel model;
    bool lcdSetOutside = false; // by setLcdImage since the model last set it
};

namespace {

struct Simulators {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Simulator>> byTarget;
    bool radio = true; // until a test resets without one
};

Simulators& simulators() {
    static Simulators instance;
    return instance;
}

std::shared_ptr<Simulator> sharedSimulator(const std::string& target) {
    const char* signature = target == kTargetV1   ? kSignatureV1
                            : target == kTargetV2 ? kSignatureV2
                                                  : nullptr;
    if (!signature) return nullptr;
    Simulators& all = simulators();
    std::lock_guard lock(all.mutex);
    std::shared_ptr<Simulator>& sim = all.byTarget[target];
    if (!sim) {
        sim = std::make_shared<Simulator>();
        sim->signature = signature;
        if (all.radio) attachRadio(sim.get());
    }
    return sim;
}

// Packs page p of a whole image. Called with the simulator locked.
void packPage(Simulator& sim, const uint8_t* pixels, int page) {
    std::array<uint8_t, kPageColumns>& columns = sim.pages[size_t(page)];
    columns.fill(0);
    for (int k = 0; k < 8; k++) {
        const uint8_t* row = pixels + (page * 8 + k) * kLcdWidth;
        for (int x = 0; x < kPageColumns; x++) columns[size_t(x)] |= uint8_t((row[x] != 0) << k);
    }
}

// One sector of the stream: the next three chunks, each tagged with its page and half, and the
// next queued event. Called with the simulator locked.
void fillStreamSector(Simulator& sim, uint8_t* sector) {
    std::memset(sector, 0, kSectorBytes);
    for (int c = 0; c < kChunksPerSector; c++) {
        int page = sim.nextChunk / 2;
        bool second = sim.nextChunk % 2 != 0;
        std::memcpy(sector + c * kChunkBytes, sim.pages[page].data() + (second ? kHalfColumns : 0),
                    kChunkBytes);
        sector[kTagOffset + c] = uint8_t(page | (second ? kSecondHalf : 0));
        sim.nextChunk = (sim.nextChunk + 1) % kFrameChunks;
    }
    if (!sim.events.empty()) {
        sector[kEventOffset] = sim.events.front();
        sim.events.pop_front();
    }
}

// The model moves on in time before the mailbox answers, so a read sees its latest screen.
void modelHearsRead(Simulator& sim, bool frame) {
    std::lock_guard modelLock(sim.modelMutex);
    SimModel model;
    {
        std::lock_guard lock(sim.mutex);
        model = sim.model;
    }
    if (model.onRead) model.onRead(&sim, model.state, frame);
}

void readSectors(Simulator& sim, uint64_t first, uint32_t sectors, uint8_t* buffer) {
    if (first == kMailboxSector) modelHearsRead(sim, sectors >= kFrameSectors);
    std::lock_guard lock(sim.mutex);
    if (first == kMailboxSector) {
        // A streaming read starts a frame, so it always carries a whole one.
        if (sectors >= kFrameSectors) sim.nextChunk = 0;
        for (uint32_t s = 0; s < sectors; s++) fillStreamSector(sim, buffer + s * kSectorBytes);
        return;
    }
    std::memset(buffer, 0, size_t(sectors) * kSectorBytes);
    if (first <= kSignatureSector && kSignatureSector < first + sectors)
        std::memcpy(buffer + (kSignatureSector - first) * kSectorBytes, sim.signature,
                    kSignatureLength);
}

void receivePacket(Simulator& sim, const uint8_t* bytes) {
    Packet packet;
    std::memcpy(packet.data(), bytes, packet.size());
    {
        std::lock_guard modelLock(sim.modelMutex);
        SimModel model;
        {
            std::lock_guard lock(sim.mutex);
            model = sim.model;
        }
        if (model.onPacket) model.onPacket(&sim, model.state, packet);
    }
    std::lock_guard lock(sim.mutex);
    sim.packets.push_back(packet);
    sim.packetArrived.notify_all();
}

bool simAccepts(const std::string& target) {
    return target == kTargetV1 || target == kTargetV2;
}

void* simOpen(const std::string& target, std::string* error) {
    // The context holds the simulator, so resetSimulators never pulls it from under an open device.
    return new std::shared_ptr<Simulator>(sharedSimulator(target));
}

bool simTransfer(void* ctx, platform::DeviceOp op, uint64_t byteOffset, uint8_t* buffer,
                 uint32_t byteCount, uint32_t* done) {
    Simulator& sim = **static_cast<std::shared_ptr<Simulator>*>(ctx);
    *done = 0;
    // The mailbox answers whole sectors only; a piece of one would lose its event or chunks.
    if (byteOffset % kSectorBytes != 0 || byteCount % kSectorBytes != 0) return false;
    uint64_t first = byteOffset / kSectorBytes;
    if (op == platform::DeviceOp::read)
        readSectors(sim, first, byteCount / kSectorBytes, buffer);
    else if (first == kMailboxSector && byteCount > 0)
        receivePacket(sim, buffer);
    *done = byteCount;
    return true;
}

void simClose(void* ctx) {
    delete static_cast<std::shared_ptr<Simulator>*>(ctx);
}

bool simSize(void*, uint64_t* bytes) {
    *bytes = kSimMediumBytes;
    return true;
}

constexpr platform::DeviceBackend kSimBackend{"sim",       simAccepts, simOpen,
                                              simTransfer, simClose,   simSize};

} // namespace

const platform::DeviceBackend* simDeviceBackend() {
    return &kSimBackend;
}

Simulator* simulatorFor(const std::string& target) {
    return sharedSimulator(target).get();
}

void resetSimulators(bool radio) {
    std::map<std::string, std::shared_ptr<Simulator>> old;
    Simulators& all = simulators();
    std::lock_guard lock(all.mutex);
    all.byTarget.swap(old);
    all.radio = radio;
}

void restartSimulator(Simulator* sim) {
    std::lock_guard modelLock(sim->modelMutex);
    SimModel model;
    {
        std::lock_guard lock(sim->mutex);
        sim->pages = {};
        sim->nextChunk = 0;
        sim->events.clear();
        sim->packets.clear();
        model = sim->model;
    }
    if (model.restart) model.restart(sim, model.state);
}

void pushEvent(Simulator* sim, uint8_t code) {
    std::lock_guard lock(sim->mutex);
    sim->events.push_back(code);
}

void turnKnob(Simulator* sim, int direction, bool held) {
    const uint8_t code = direction > 0 ? kKnobUpEvent : kKnobDownEvent;
    std::lock_guard modelLock(sim->modelMutex);
    SimModel model;
    {
        std::lock_guard lock(sim->mutex);
        if (held && std::find(sim->events.begin(), sim->events.end(), code) != sim->events.end())
            return;
        sim->events.push_back(code);
        model = sim->model;
    }
    if (model.onKnob) model.onKnob(sim, model.state);
}

void setLcdImage(Simulator* sim, const uint8_t* pixels) {
    std::lock_guard lock(sim->mutex);
    for (int page = 0; page < kFramePages; page++) packPage(*sim, pixels, page);
    sim->lcdSetOutside = true;
}

void setLcdRows(Simulator* sim, const uint8_t* pixels, LcdRows rows) {
    std::lock_guard lock(sim->mutex);
    if (std::exchange(sim->lcdSetOutside, false)) rows = {};
    for (int page = rows.first / 8; page < kFramePages && page * 8 < rows.end; page++)
        packPage(*sim, pixels, page);
}

std::vector<Packet> receivedPackets(Simulator* sim) {
    std::lock_guard lock(sim->mutex);
    return sim->packets;
}

size_t waitForPackets(Simulator* sim, size_t count, uint32_t timeoutMs) {
    std::unique_lock lock(sim->mutex);
    sim->packetArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return sim->packets.size() >= count; });
    return sim->packets.size();
}

void attachModel(Simulator* sim, const SimModel& model) {
    SimModel old;
    {
        std::lock_guard modelLock(sim->modelMutex);
        std::lock_guard lock(sim->mutex);
        old = sim->model;
        sim->model = model;
    }
    if (old.destroy) old.destroy(old.state);
}

} // namespace sim
