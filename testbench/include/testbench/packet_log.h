// What the panel wrote to the MCU and read from it, with time and meaning, for --packet-log,
// --verbose and the scripts' packet expectations. The link hands over every packet it wrote and
// every event it read (LinkObservers); one formatter makes the lines of the log and of --verbose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/wire.h"

namespace testbench {

// Starts the clock of the log lines; a non-empty path also writes every line to that file, put
// in place whole when the log closes (false with the reason when it could not be written).
// keepPackets holds the packets written and the events read, with their times, and the lines
// (scripts).
bool openPacketLog(const std::string& path, bool keepPackets, std::string* error);
bool closePacketLog(std::string* error);

// Link thread.
void logPacketWritten(const PanelPacket& packet);
void logEventRead(uint8_t code);
void logEventHandled(uint8_t code);

// Any thread: the packets written and the events read since the log opened (with keepPackets),
// with when (platform::nowMs). Indices count from the log's start; only the newest ten thousand
// of each are kept, from firstPacketKept and firstEventKept on.
size_t packetCount();
size_t firstPacketKept();
bool packetAt(size_t index, PanelPacket* packet, uint64_t* ms = nullptr);
size_t eventCount();
size_t firstEventKept();
// When the log opened (platform::nowMs): its lines count from there.
uint64_t packetLogStartMs();
bool eventAt(size_t index, uint8_t* code, uint64_t* ms);
// How many events of this code the panel has handled since the run began.
uint32_t eventsHandled(uint8_t code);

// "key PRESET1", "release", "status B8", "event-answer 4 (28)", ...
std::string describePacket(const PanelPacket& packet);
// "MCU event 0x53 'S': show the panel"
std::string describeEvent(uint8_t code);
// The line of the log: milliseconds, the bytes and their meaning.
// "A5 E3 30 ..": the twelve bytes in hex.
std::string packetBytes(const PanelPacket& packet);
std::string formatPacketLine(uint64_t ms, const PanelPacket& packet);

// What a script waits for: 12 hex bytes with ".." for any byte, or a meaning (key NAME,
// release, status XX, event-answer EVENT).
struct PacketPattern {
    // meaning: any other line of the log's, matched as the log prints it ("hello").
    enum class Kind : uint8_t {
        bytes,
        key,
        release,
        status,
        eventAnswer,
        meaning
    } kind = Kind::bytes;
    uint8_t bytes[12] = {};
    bool care[12] = {};
    int keyRow = -1;
    uint8_t code = 0;
    std::string meaning;
};
bool parsePacketPattern(const std::string& text, PacketPattern* pattern, std::string* error);
bool packetMatches(const PacketPattern& pattern, const PanelPacket& packet);

} // namespace testbench
