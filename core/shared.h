// What the UI thread and the link thread both touch, each type carrying its own guard: the
// transmit queue and the LCD image. Their locks are held for byte copies only, never across
// device I/O or a message, so neither thread can wait on one while the other waits on it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "core/wire.h"

// Three slots, at most two pending: a packet added to a full queue lands in slot 2 and is never
// sent. Taking always takes slot 0, as the MCU's own panel does.
class TxQueue {
  public:
    static constexpr int kSlots = 3;
    using Slots = std::array<PanelPacket, kSlots>;

    // False when the packet was dropped.
    bool push(const PanelPacket& packet);
    PanelPacket pop();
    uint8_t count() const;
    // Tests: every slot, the dropped packet's included.
    Slots slots() const;

  private:
    mutable std::mutex mutex_;
    Slots slots_{};
    uint8_t count_ = 0;
};

// The LCD as the link last expanded it: 340 x 120, one byte a dot, 0 or 255.
class LcdImage {
  public:
    static constexpr int kBytes = kLcdWidth * kLcdHeight;
    using Pixels = std::array<uint8_t, kBytes>;

    // Runs edit(pixels) under the lock, so no snapshot sees half of what one edit writes.
    template <class Edit>
    decltype(auto) write(Edit&& edit) {
        std::lock_guard lock(mutex_);
        return edit(pixels_);
    }
    void snapshot(uint8_t* out /* kBytes */) const;
    Pixels snapshot() const;

  private:
    mutable std::mutex mutex_;
    Pixels pixels_{};
};
