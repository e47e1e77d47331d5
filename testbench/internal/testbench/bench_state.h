// The test bench's one record: what the scripts drive and what they look at. Each part names the
// threads that touch it; what two threads touch carries its guard in its type.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wire.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "sim/control.h"

namespace testbench {

// A packet written or an event read, with when (platform::nowMs).
struct LoggedPacket {
    PanelPacket packet;
    uint64_t ms;
};
struct LoggedEvent {
    uint8_t code;
    uint64_t ms;
};

// The newest kKept of a run's items under their indices from the run's start, so a session of
// days holds as much as one of minutes; an index before first() was dropped.
template <class T>
class History {
  public:
    static constexpr size_t kKept = 10000;
    void push(T item) {
        if (items_.size() == kKept) {
            items_.pop_front();
            ++dropped_;
        }
        items_.push_back(std::move(item));
    }
    void clear() {
        items_.clear();
        dropped_ = 0;
    }
    size_t first() const { return dropped_; }
    size_t end() const { return dropped_ + items_.size(); }
    const T* at(size_t index) const {
        return index >= dropped_ && index < end() ? &items_[index - dropped_] : nullptr;
    }

  private:
    std::deque<T> items_;
    size_t dropped_ = 0;
};

// The packets written, the events read and the lines of the log: the link writes, the script
// reads.
class PacketRecord {
  public:
    bool open(const std::string& path, bool keep, std::string* error);
    // The log put in place whole; false with the reason when it could not be written.
    bool close(std::string* error);
    uint64_t sinceStart() const;
    uint64_t startMs() const; // platform::nowMs when the log opened
    // Keeps the packet and the line (when asked to) and appends the line to the file (when
    // there is one).
    void add(const PanelPacket* packet, const std::string& line);
    void addEvent(uint8_t code, const std::string& line);
    // Counts and indices run from the log's start; only the newest History::kKept are kept.
    size_t count() const;
    size_t firstKept() const;
    bool at(size_t index, LoggedPacket* packet) const;
    size_t eventCount() const;
    size_t firstEventKept() const;
    bool eventAt(size_t index, LoggedEvent* event) const;
    // The kept lines from `first` on, each ending in a newline, for a report.
    size_t lineCount() const;
    std::string linesFrom(size_t first) const;

  private:
    mutable std::mutex mutex_;
    uint64_t startMs_ = 0;
    bool keep_ = false;
    platform::OutputFile file_;
    History<LoggedPacket> packets_;
    History<LoggedEvent> events_;
    History<std::string> lines_;
    void write(const std::string& line); // with mutex_ held
};

// --record: each line preceded by the wait since the one before. The display thread and the
// script's thread write to it.
class Recording {
  public:
    bool start(const std::string& path, std::string* error);
    void line(const std::string& text); // no-op unless recording
    // Puts the recording in place; false with the reason when it could not be written.
    bool stop(std::string* error);

  private:
    std::mutex mutex_;
    platform::OutputFile file_;
    uint64_t lastMs_ = 0;
};

struct BenchState {
    // The MCU that mcu and lcd-load lines and the simulator's keys drive. Set before any thread
    // starts; the simulator is read by the display and the script thread.
    struct Mcu {
        std::atomic<sim::Simulator*> simulator{nullptr}; // the first device mapped to one
        std::string control;                             // the plugin's socket (--sim-control)
        sim::KeptControl time; // the link thread's connection to it on simulated time
        // Events the panel has handled, by code: the link counts, the script reads.
        std::array<std::atomic<uint32_t>, 256> handled{};
    } mcu;
    PacketRecord packets;
    Recording recording;
    // The front end's run; the UI thread begins, stops and ends it. Its result once stopped.
    platform::Thread* script = nullptr;
    std::optional<int> scriptResult;
};

extern BenchState benchState;

} // namespace testbench
