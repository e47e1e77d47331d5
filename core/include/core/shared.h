// What the UI thread and the link thread both touch, each type carrying its own guard: the
// transmit queue and the LCD image. Their locks are held for byte copies only, never across
// device I/O or a message, so neither thread can wait on one while the other waits on it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "core/wire.h"

// What a packet is to the MCU decides what gives way when the queue is full.
enum class PacketKind : uint8_t {
    status,  // the periodic report: gives way to every other kind
    press,   // a key held on the panel
    release, // all keys up: kept whenever a press may still wait for it
    answer,  // an answer to an MCU event
};

// Two places, and a third only a release may take, so a press taken in is never left without
// its release. A full queue makes room by dropping its oldest status packet; a status packet
// meeting a full queue is dropped, as is a press or answer when no status can make room, and a
// release when the newest pending key packet is already a release. Taking always takes slot 0,
// as the MCU's own panel does; the head being written never gives way.
class TxQueue {
  public:
    static constexpr int kPlaces = 2;
    static constexpr int kSlots = 3;
    using Slots = std::array<PanelPacket, kSlots>;

    // False when the packet was dropped.
    bool push(const PanelPacket& packet, PacketKind kind);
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
        PacketKind kind;
    };
    void makeRoom();
    bool releaseIsLast() const;

    mutable std::mutex mutex_;
    std::array<Entry, kSlots> entries_{};
    uint8_t count_ = 0;
    bool headBusy_ = false;
};

// The LCD as the link last expanded it: 340 x 120, one byte a dot, 0 or 255.
class LcdImage {
  public:
    static constexpr int kBytes = kLcdWidth * kLcdHeight;
    using Pixels = std::array<uint8_t, kBytes>;

    // Runs edit(pixels) under the lock, so no snapshot sees half of what one edit writes. An
    // edit that returns a bool says whether it changed anything; only a change moves the
    // generation, so a painter can tell an image it has already drawn.
    template <class Edit>
    decltype(auto) write(Edit&& edit) {
        std::lock_guard lock(mutex_);
        if constexpr (std::is_same_v<decltype(edit(pixels_)), bool>) {
            const bool changed = edit(pixels_);
            generation_ += changed;
            return changed;
        } else {
            ++generation_;
            return edit(pixels_);
        }
    }
    // The generation of the image copied out.
    uint64_t snapshot(uint8_t* out /* kBytes */) const;
    Pixels snapshot() const;
    uint64_t generation() const;

  private:
    mutable std::mutex mutex_;
    Pixels pixels_{};
    uint64_t generation_ = 1;
};
