/*
 * Holds the two locked stores that the UI and link threads share: a small transmit queue whose
 * push decides what gives way, and the LCD image with a generation for each band. The link takes a
 * packet with startHead, writes it, then calls finishHead. While that head is busy, makeRoom never
 * touches slot 0. Painters pass the generation they last drew to snapshot and learn which bands to
 * redraw.
 */
#include "core/shared.h"

#include <cstring>

bool TxQueue::push(const PanelPacket& packet, OutgoingPacketKind kind) {
    std::lock_guard lock(mutex_);
    // A status joins only a queue with fewer than kPlaces pending; it never pushes anything out.
    if (kind == OutgoingPacketKind::status && count_ >= kPlaces) return false;
    if (count_ >= kPlaces) {
        if (kind == OutgoingPacketKind::release && releaseIsLast()) return false;
        // Example: two statuses are pending and a press arrives. makeRoom drops the older status,
        // the count falls to 1, and the press takes slot 1.
        makeRoom();
    }
    // Only a release may take the last slot, so a press that got in always leaves room for its
    // release.
    const int places = kind == OutgoingPacketKind::release ? kCapacity : kCapacity - 1;
    if (count_ >= places) return false;
    entries_[count_++] = {packet, kind};
    return true;
}

// The newest pending key packet is a release: a later one adds nothing the MCU needs.
bool TxQueue::releaseIsLast() const {
    for (int i = count_ - 1; i >= 0; --i) {
        if (entries_[i].kind == OutgoingPacketKind::release) return true;
        if (entries_[i].kind == OutgoingPacketKind::press) return false;
    }
    return false;
}

// Drops the oldest status packet not being written, if there is one.
void TxQueue::makeRoom() {
    for (int i = headBusy_ ? 1 : 0; i < count_; ++i) {
        if (entries_[i].kind != OutgoingPacketKind::status) continue;
        for (int j = i; j + 1 < count_; ++j) entries_[j] = entries_[j + 1];
        entries_[--count_] = {};
        return;
    }
}

bool TxQueue::startHead(PanelPacket* head) {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return false;
    *head = entries_[0].packet;
    headBusy_ = true;
    return true;
}

void TxQueue::finishHead(bool written) {
    std::lock_guard lock(mutex_);
    // Nothing leaves unless startHead ran since the last finish, so a stray finish cannot drop an
    // unsent packet.
    if (written && headBusy_) {
        for (int j = 0; j + 1 < count_; ++j) entries_[j] = entries_[j + 1];
        entries_[--count_] = {};
    }
    headBusy_ = false;
}

uint8_t TxQueue::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

TxQueue::Slots TxQueue::slots() const {
    std::lock_guard lock(mutex_);
    Slots slots{};
    for (int i = 0; i < kCapacity; ++i) slots[i] = entries_[i].packet;
    return slots;
}

uint64_t LcdImage::snapshot(uint8_t* out) const {
    std::lock_guard lock(mutex_);
    std::memcpy(out, pixels_.data(), pixels_.size());
    return generation_;
}

uint64_t LcdImage::snapshot(uint8_t* out, uint64_t since, Bands* changed) const {
    std::lock_guard lock(mutex_);
    std::memcpy(out, pixels_.data(), pixels_.size());
    *changed = 0;
    for (int b = 0; b < kBands; ++b)
        if (since == 0 || bandGenerations_[b] > since) *changed |= Bands{1} << b;
    return generation_;
}

void LcdImage::markChanged(Bands bands) {
    // An empty change leaves the generation alone, so painters see no new image.
    if (!bands) return;
    ++generation_;
    for (int b = 0; b < kBands; ++b)
        if (bands >> b & 1) bandGenerations_[b] = generation_;
}

uint64_t LcdImage::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

LcdImage::Pixels LcdImage::snapshot() const {
    std::lock_guard lock(mutex_);
    return pixels_;
}
