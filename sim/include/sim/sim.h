// The built-in MCU simulator, reached as a mailbox device. It knows only the mailbox wire format:
// sector 597 holds the signature; reads of sector 629 (one or ten sectors) return event codes and
// the LCD page memory in 160-byte chunks, thirty to a frame, the last tagged 0x8E; a write of
// sector 629 carries one 12-byte packet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace sim {

struct Simulator;

using Packet = std::array<uint8_t, 12>;

constexpr int kLcdWidth = 340;
constexpr int kLcdHeight = 120;
// Reads of it stream the event codes and the LCD; writes to it carry the panel's packets.
constexpr uint32_t kMailboxSector = 629;
// The simulated medium, built in or served over NBD: sector 629 and its ten-sector frame fit with
// room.
constexpr uint64_t kSimMediumBytes = 1 << 20;

// Serves the targets "sim" (signature "DARVENT0001") and "sim:v2" ("DARVENT0002"). Every open of
// the same target reaches the same simulator, so a reopened device carries on where it was.
const platform::DeviceBackend* simDeviceBackend();

// The simulator behind a target, created on first use with the radio model behind it (radio.h).
// Null for a target that is not "sim...".
Simulator* simulatorFor(const std::string& target);
// Tests: forget every simulator. Those made afterwards are bare mailboxes that send no event and
// draw nothing of their own unless `radio` is set, so a test drives every byte itself.
void resetSimulators(bool radio = false);

// Every call below is safe from any thread.

// Back to the start state, as a simulator made now: no event queued, no packet heard, and the LCD
// as its model draws it from the model's own start (the control socket's reset).
void restartSimulator(Simulator* sim);

// Queues an event code; each following read of sector 629 carries the next one in byte 506.
void pushEvent(Simulator* sim, uint8_t code);
// The MCU's own rotary knob, one step up (direction > 0) or down: it sends the step event ('R' or
// 'Q'), and the panel's key packet that answers it is one press, however soon the next follows.
// Held (a key's auto-repeat), the knob steps again only once its last step has left the mailbox,
// so it moves at the panel's pace and stops when let go.
void turnKnob(Simulator* sim, int direction, bool held);
// Sets the LCD contents the simulator publishes (row-major 340 x 120, nonzero = lit); a radio
// model draws over them at its next change.
void setLcdImage(Simulator* sim, const uint8_t* pixels);
// Every packet written to sector 629, in order.
std::vector<Packet> receivedPackets(Simulator* sim);
// Waits (real time) until at least `count` packets have arrived; returns how many there are.
size_t waitForPackets(Simulator* sim, size_t count, uint32_t timeoutMs);

} // namespace sim
