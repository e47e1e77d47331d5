// The seam between the mailbox wire format (mailbox.cpp) and a model of how the MCU behaves: the
// model hears every packet and every read of the mailbox sector, and answers through pushEvent
// and the LCD calls of sim.h.
#pragma once

#include "sim/lcd_font.h"
#include "sim/sim.h"

namespace sim {

struct SimModel {
    void* state = nullptr;
    // Runs on the writer's thread, one packet at a time, outside the mailbox lock (so it may call
    // back into sim.h) and before the packet is recorded: when waitForPackets sees a packet the
    // model has already answered it.
    void (*onPacket)(Simulator* sim, void* state, const Packet& packet) = nullptr;
    // Runs before each read of the mailbox sector, under the same rules; `frame` is a streaming
    // read of a whole frame. Time-driven behaviour moves on here.
    void (*onRead)(Simulator* sim, void* state, bool frame) = nullptr;
    // Runs when the knob sent a step event to the panel, under the same rules.
    void (*onKnob)(Simulator* sim, void* state) = nullptr;
    // Puts the model back to its start state (restartSimulator), under the same rules.
    void (*restart)(Simulator* sim, void* state) = nullptr;
    // Frees state once the model is replaced or the simulator goes away.
    void (*destroy)(void* state) = nullptr;
};

// A model's LCD, of which only `rows` changed since it last set it: those rows are taken from
// the whole image `pixels`. After setLcdImage from elsewhere the whole image is taken, so the
// model's picture then replaces that one whole, as it was before.
void setLcdRows(Simulator* sim, const uint8_t* pixels, LcdRows rows);

// Replaces the simulator's model, freeing the one before; a default SimModel detaches it. Not
// from inside a model's own callbacks.
void attachModel(Simulator* sim, const SimModel& model);

} // namespace sim
