#include "core/shared.h"

#include <cstring>

bool TxQueue::push(const PanelPacket& packet) {
    std::lock_guard lock(mutex_);
    slots_[count_] = packet;
    if (count_ >= 2) return false;
    count_++;
    return true;
}

PanelPacket TxQueue::pop() {
    std::lock_guard lock(mutex_);
    PanelPacket head = slots_[0];
    slots_[0] = slots_[1];
    slots_[1] = slots_[2];
    if (count_ > 0) count_--;
    return head;
}

uint8_t TxQueue::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

TxQueue::Slots TxQueue::slots() const {
    std::lock_guard lock(mutex_);
    return slots_;
}

void LcdImage::snapshot(uint8_t* out) const {
    std::lock_guard lock(mutex_);
    std::memcpy(out, pixels_.data(), pixels_.size());
}

LcdImage::Pixels LcdImage::snapshot() const {
    std::lock_guard lock(mutex_);
    return pixels_;
}
