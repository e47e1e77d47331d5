// The seam between the mailbox wire format (mailbox.cpp) and a model of how the MCU behaves: the
// model hears every packet and answers through pushEvent and the LCD calls of sim.h.
#pragma once

#include "sim/sim.h"

namespace sim {

struct SimModel {
    void* state = nullptr;
    // Runs on the writer's thread, one packet at a time, outside the mailbox lock (so it may call
    // back into sim.h) and before the packet is recorded: when waitForPackets sees a packet the
    // model has already answered it.
    void (*onPacket)(Simulator* sim, void* state, const Packet& packet) = nullptr;
};

// Replaces the simulator's model; a default SimModel detaches it.
void attachModel(Simulator* sim, const SimModel& model);

} // namespace sim
