// The simulator's control channel, so scripts drive a simulator that runs in another process
// (the nbdkit plugin) with the same words as the built-in one. A Unix socket, mode 0600, in a
// folder only its owner can enter; one line each way per request:
//   mcu 0xNN            -> ok      queue an MCU event
//   lcd-load HEX        -> ok      show a picture: 340 x 120 dots, 8 a byte, rows top first
//   anything else       -> error REASON
// One thread serves every client by poll: a client that is slow to send its line or to take its
// answer is dropped after a short deadline, and one past the limit of clients is refused at once.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim.h"

namespace sim {

// Checks the folder and makes the socket; the serving thread starts with startControlThread
// (separately, since nbdkit may fork between the two).
bool openControlSocket(const std::string& path, std::string* error);
bool startControlThread(Simulator* sim, std::string* error);
void closeControl();

// What the server does with one request line; returns the answer line.
std::string answerControl(Simulator* sim, const std::string& request);

// The client side: one request, one answer, each wait bounded; false with the reason (or the
// server's error).
bool sendMcuEvent(const std::string& socketPath, uint8_t code, std::string* error);
bool sendLcdImage(const std::string& socketPath, const uint8_t* pixels, std::string* error);

} // namespace sim
