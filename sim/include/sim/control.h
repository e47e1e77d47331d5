// The simulator's control channel, so scripts drive a simulator that runs in another process
// (the nbdkit plugin) with the same words as the built-in one. A Unix socket, mode 0600, in a
// folder only its owner can enter; one line each way per request:
//   mcu 0xNN            -> ok      queue an MCU event
//   lcd-load HEX        -> ok      show a picture: 340 x 120 dots, 8 a byte, rows top first
//   time MS             -> ok      the panel's simulated time: the simulator's clock from now on
//   reset               -> ok      the simulator back to its start state, on its own clock
//   anything else       -> error REASON
// One thread serves every client by poll: a client that is slow to send its line or to take its
// answer is dropped after a short deadline, and one past the limit of clients is refused at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "sim/sim.h"

namespace sim {

// The clock of a simulator served in a process of its own (the plugin puts it in as the process's
// clock): steady time from its start or reset, until a panel on simulated time tells it the time
// (`time MS`), then the time told until a reset. It never goes back from a time it has given: a
// second panel that starts over at 0 moves it on from where the first left it.
class ServedClock final : public platform::Clock {
  public:
    uint64_t now() const override;
    int realWaitMs(uint64_t due) const override;
    bool pass(uint32_t) override { return false; }
    void tell(uint64_t ms);
    // On steady time again, from 0.
    void restart();

  private:
    mutable std::mutex mutex_;
    uint64_t start_ = platform::wallClock().now(); // steady ms at 0
    bool told_ = false;
    uint64_t offset_ = 0;  // told time + offset_: this clock's time
    uint64_t current_ = 0; // while told
    mutable uint64_t given_ = 0;
};
ServedClock& servedClock();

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

// A connection kept for the request made before every transfer: the time, one line each way. It
// is made at the first request, dropped on any fault and made again at the next (the server
// drops a connection idle for a while), and a time already told is not told again.
struct KeptControl {
    std::string socketPath;
    int fd = -1;
    uint64_t toldMs = UINT64_MAX;
};
bool tellTime(KeptControl& control, uint64_t ms, std::string* error);
void closeKeptControl(KeptControl& control);

} // namespace sim
