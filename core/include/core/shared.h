// What the UI thread and the link thread both touch, each type carrying its own guard: the
// transmit queue and the LCD image. Their locks are held for byte copies only, never across
// device I/O or a message, so neither thread can wait on one while the other waits on it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "core/wire.h"

// What a packet the panel sends is to the MCU decides what gives way when the queue is full.
enum class OutgoingPacketKind : uint8_t {
    status,  // the periodic report: gives way to every other kind
    press,   // a key held on the panel
    release, // all keys up: kept whenever a press may still wait for it
    answer,  // an answer to an MCU event
};

// A status report takes one of two places, as the MCU's own panel does. Every other packet gets
// in past them: when two are pending it first drops the oldest status report, so reports never
// pile up ahead of what a person did. Only a queue that the link has stopped taking fills
// kCapacity; of it, the last place is a release's, so a press taken in is never left without
// its release. A release is dropped when the newest pending key packet is already a release.
// Taking always takes slot 0; the head being written never gives way.
class TxQueue {
  public:
    static constexpr int kPlaces = 2;
    static constexpr int kCapacity = 8;
    using Slots = std::array<PanelPacket, kCapacity>;

    // False when the packet was dropped.
    bool push(const PanelPacket& packet, OutgoingPacketKind kind);
    // Copies the head and holds it in place until finishHead; false when none is pending.
    bool startHead(PanelPacket* head);
    // Written: the head leaves. Otherwise it stays first for the next try.
    void finishHead(bool written);
    uint8_t count() const;
    // Tests: the pending packets in slots 0 up, the rest zero.
    Slots slots() const;

  private:
    struct Entry {
        PanelPacket packet;
        OutgoingPacketKind kind;
    };
    void makeRoom();
    bool releaseIsLast() const;

    mutable std::mutex mutex_;
    std::array<Entry, kCapacity> entries_{};
    uint8_t count_ = 0;
    bool headBusy_ = false;
};

// The LCD as the link last expanded it: 340 x 120, one byte a dot, 0 or 255. Kept in bands of
// eight rows, one LCD page each; each band remembers the generation that last changed it, so a
// painter can redraw only the bands changed since the image it drew.
class LcdImage {
  public:
    static constexpr int kBytes = kLcdWidth * kLcdHeight;
    static constexpr int kBandRows = 8;
    static constexpr int kBands = kLcdHeight / kBandRows;
    using Pixels = std::array<uint8_t, kBytes>;
    using Bands = uint32_t; // bit b: rows [8b, 8b + 8)
    static constexpr Bands kAllBands = (Bands{1} << kBands) - 1;

    // Runs edit(pixels) under the lock, so no snapshot sees half of what one edit writes. An
    // edit that returns Bands says which it changed; any other edit counts as changing them all.
    // Only a change moves the generation, so a painter can tell an image it has already drawn.
    template <class Edit>
    decltype(auto) write(Edit&& edit) {
        std::lock_guard lock(mutex_);
        if constexpr (std::is_same_v<decltype(edit(pixels_)), Bands>) {
            const Bands changed = edit(pixels_);
            markChanged(changed);
            return changed;
        } else {
            markChanged(kAllBands);
            return edit(pixels_);
        }
    }
    // The generation of the image copied out. With `since`, also the bands changed after that
    // generation (all of them for generation 0).
    uint64_t snapshot(uint8_t* out /* kBytes */) const;
    uint64_t snapshot(uint8_t* out /* kBytes */, uint64_t since, Bands* changed) const;
    Pixels snapshot() const;
    uint64_t generation() const;

  private:
    mutable std::mutex mutex_;
    void markChanged(Bands bands);

    Pixels pixels_{};
    uint64_t generation_ = 1;
    std::array<uint64_t, kBands> bandGenerations_{};
};
