/*
 * Records what passes between the bench and the panel. Each packet written and each MCU event code
 * read becomes a timed text line, and while keeping is on, the raw packet or event is also stored
 * with its clock time so tests can look it up by index. PacketRecord guards its lines, packets,
 * events and output file with one mutex, and the free functions act on benchState.packets and
 * benchState.mcu. describePacket turns a packet's bytes into the words the log prints.
 * parsePacketPattern reads such words, hex bytes or a short form back into a PacketPattern, which
 * packetMatches tests against packets.
 */
#include "testbench/packet_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/protocol.h"
#include "panel/touch_map.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "testbench/bench_state.h"

namespace testbench {

namespace {

// Two uppercase hex digits: 10 becomes "0A" and 255 becomes "FF".
std::string hexByte(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

const uint8_t* bytesOf(const PanelPacket& packet) {
    // Returns the packet's bytes in memory order; the callers here read the first 12.
    return reinterpret_cast<const uint8_t*>(&packet);
}

bool allZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) return false;
    return true;
}

bool parseHexByte(const std::string& word, uint8_t* out) {
    // Accepts exactly two hex digits, so "A" and "0x1" are refused and std::stoul below always
    // succeeds.
    if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        !std::isxdigit(static_cast<unsigned char>(word[1])))
        return false;
    *out = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    return true;
}

bool parseEventWord(const std::string& word, uint8_t* out) {
    // Only events that have a command answer qualify, because the pattern is matched against the
    // answering packet.
    const McuEvent* event = mcuEventByName(word);
    if (!event || !hasEventAnswer(*event)) return false;
    *out = event->code;
    return true;
}

// "4, 5, 7, V or 0x81"
std::string answeredEventNames() {
    std::vector<const char*> names;
    for (const McuEvent& event : kMcuEvents)
        if (hasEventAnswer(event)) names.push_back(event.name);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return list;
}

bool parseBytesPattern(const std::vector<std::string>& words, PacketPattern* pattern,
                       std::string* error) {
    // Word i sets byte i, so words must hold exactly 12, which parsePacketPattern ensures. A ".."
    // leaves care[i] false and the byte 0, so that byte matches any value.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "..") continue;
        if (!parseHexByte(words[i], &pattern->bytes[i])) {
            *error = "packet byte '" + words[i] + "' is neither two hex digits nor ..";
            return false;
        }
        pattern->care[i] = true;
    }
    return true;
}

// The log's other meanings, and its longer forms of the key and event-answer ones ("key VOL+
// (pair 1)"), as the log prints them; "" when the words are none of them.
std::string printedMeaning(const std::vector<std::string>& words) {
    // The words are rejoined with single spaces, so extra spacing in the typed text makes no
    // difference.
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    if (text == "hello" || text == "unknown keys" || text == "no sync bytes") return text;
    uint8_t group = 0, code = 0;
    // Hex in either case is accepted and rebuilt in uppercase, as describePacket prints it:
    // "command 0a ff" becomes "command 0A FF".
    if (words.size() == 3 && words[0] == "command" && parseHexByte(words[1], &group) &&
        parseHexByte(words[2], &code))
        return std::string("command ") + hexByte(group) + " " + hexByte(code);
    // The text inside the parentheses is not checked. Only the short form before it must name a
    // packet-sending key or an answered event, and the whole text is later compared with
    // describePacket's output.
    const bool detailed = words.size() >= 3 && words[2].starts_with('(') && text.ends_with(')');
    PacketPattern shorter;
    std::string ignored;
    if (detailed && (words[0] == "key" || words[0] == "event-answer") &&
        parsePacketPattern(words[0] + " " + words[1], &shorter, &ignored))
        return text;
    return "";
}

} // namespace

// Restarts the clock and drops everything kept. An empty path opens no file, so lines are kept
// only in memory, and only when keep is set.
bool PacketRecord::open(const std::string& path, bool keep, std::string* error) {
    std::lock_guard lock(mutex_);
    startMs_ = platform::nowMs();
    keep_ = keep;
    packets_.clear();
    events_.clear();
    lines_.clear();
    return path.empty() || file_.open(path, error, platform::OutputFile::AtForcedEnd::putInPlace);
}

// Turns keeping off and drops all kept lines, packets and events. The file, if one is open, is
// committed.
bool PacketRecord::close(std::string* error) {
    std::lock_guard lock(mutex_);
    keep_ = false;
    packets_.clear();
    events_.clear();
    lines_.clear();
    return !file_.isOpen() || file_.commit(error);
}

uint64_t PacketRecord::sinceStart() const {
    std::lock_guard lock(mutex_);
    return platform::nowMs() - startMs_;
}

uint64_t PacketRecord::startMs() const {
    std::lock_guard lock(mutex_);
    return startMs_;
}

// Called only from add and addEvent, which already hold mutex_, so it takes no lock of its own.
void PacketRecord::write(const std::string& line) {
    if (keep_) lines_.push(line);
    if (!file_.isOpen()) return;
    const std::string text = line + "\n";
    file_.append(text.data(), text.size());
}

size_t PacketRecord::lineCount() const {
    std::lock_guard lock(mutex_);
    // Returns the index just past the newest line. A caller can later pass this value to linesFrom
    // to get only the lines added since.
    return lines_.end();
}

std::string PacketRecord::linesFrom(size_t first) const {
    std::lock_guard lock(mutex_);
    std::string text;
    // A start older than the oldest line still kept begins at that oldest line instead.
    for (size_t i = std::max(first, lines_.first()); i < lines_.end(); ++i)
        text += *lines_.at(i) + "\n";
    return text;
}

void PacketRecord::add(const PanelPacket* packet, const std::string& line) {
    std::lock_guard lock(mutex_);
    // A null packet writes only the line. Kept packets and events store the clock time from nowMs,
    // not the time since open.
    if (packet && keep_) packets_.push({*packet, platform::nowMs()});
    write(line);
}

void PacketRecord::addEvent(uint8_t code, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (keep_) events_.push({code, platform::nowMs()});
    write(line);
}

size_t PacketRecord::count() const {
    std::lock_guard lock(mutex_);
    return packets_.end();
}

size_t PacketRecord::firstKept() const {
    std::lock_guard lock(mutex_);
    return packets_.first();
}

// Fills packet only while index is still kept; otherwise it returns false and leaves packet
// unchanged.
bool PacketRecord::at(size_t index, LoggedPacket* packet) const {
    std::lock_guard lock(mutex_);
    const LoggedPacket* kept = packets_.at(index);
    if (kept) *packet = *kept;
    return kept != nullptr;
}

size_t PacketRecord::eventCount() const {
    std::lock_guard lock(mutex_);
    return events_.end();
}

size_t PacketRecord::firstEventKept() const {
    std::lock_guard lock(mutex_);
    return events_.first();
}

bool PacketRecord::eventAt(size_t index, LoggedEvent* event) const {
    std::lock_guard lock(mutex_);
    const LoggedEvent* kept = events_.at(index);
    if (kept) *event = *kept;
    return kept != nullptr;
}

bool openPacketLog(const std::string& path, bool keepPackets, std::string* error) {
    return benchState.packets.open(path, keepPackets, error);
}

bool closePacketLog(std::string* error) {
    return benchState.packets.close(error);
}

void logPacketWritten(const PanelPacket& packet) {
    // The line's time is milliseconds since open, from sinceStart.
    const std::string line = formatPacketLine(benchState.packets.sinceStart(), packet);
    benchState.packets.add(&packet, line);
    platform::logVerbose("%s", line.c_str());
}

void logEventRead(uint8_t code) {
    char ms[32];
    // The time is padded to eight digits so "in" lines line up with the "out" lines of
    // formatPacketLine.
    std::snprintf(ms, sizeof ms, "%8llu ms  in   ",
                  static_cast<unsigned long long>(benchState.packets.sinceStart()));
    const std::string line = ms + describeEvent(code);
    benchState.packets.addEvent(code, line);
    platform::logVerbose("%s", line.c_str());
}

void logEventHandled(uint8_t code) {
    // Uses an atomic counter per event code, held outside the mutex-guarded record.
    benchState.mcu.handled[code].fetch_add(1);
}

uint32_t eventsHandled(uint8_t code) {
    return benchState.mcu.handled[code].load();
}

size_t packetCount() {
    return benchState.packets.count();
}

size_t firstPacketKept() {
    return benchState.packets.firstKept();
}

size_t firstEventKept() {
    return benchState.packets.firstEventKept();
}

bool packetAt(size_t index, PanelPacket* packet, uint64_t* ms) {
    LoggedPacket logged;
    if (!benchState.packets.at(index, &logged)) return false;
    *packet = logged.packet;
    // ms may be null here, while eventAt writes its ms without a check.
    if (ms) *ms = logged.ms;
    return true;
}

uint64_t packetLogStartMs() {
    return benchState.packets.startMs();
}

size_t eventCount() {
    return benchState.packets.eventCount();
}

bool eventAt(size_t index, uint8_t* code, uint64_t* ms) {
    LoggedEvent logged;
    if (!benchState.packets.eventAt(index, &logged)) return false;
    *code = logged.code;
    *ms = logged.ms;
    return true;
}

std::string describePacket(const PanelPacket& packet) {
    // Checks run in this order: sync bytes; then packets with no command (release, a known key,
    // hello, else unknown keys); then status; then event answers; then any other command.
    if (packet.sync[0] != kPacketSync0 || packet.sync[1] != kPacketSync1) return "no sync bytes";
    const uint8_t* key = packet.keyField;
    if (packet.commandGroup == kNoCommandGroup) {
        // Six zero key bytes mean every key is released.
        if (allZero(key, 6)) return "release";
        if (const char* name = keyNameOf(key)) {
            const int row = findKeyName(name);
            const TouchAction action = kTouchMap[row].action;
            // Volume and file keys carry a pair number in key byte 2, printed as "key NAME (pair
            // N)".
            if (action == TouchAction::volumeKey || action == TouchAction::fileKey)
                return std::string("key ") + name + " (pair " + std::to_string(key[2]) + ")";
            return std::string("key ") + name;
        }
        // Hello is tested only after the key names, so a key field the key table knows is reported
        // as that key.
        if (std::memcmp(key, kHelloPacket.keyField, sizeof packet.keyField) == 0) return "hello";
        return "unknown keys";
    }
    if (packet.commandGroup == kStatusGroup) return "status " + hexByte(packet.commandCode);
    const McuEvent* answered =
        packet.commandGroup == kEventAnswerGroup ? mcuEventAnswered(packet.commandCode) : nullptr;
    if (answered)
        return std::string("event-answer ") + answered->name + " (" + hexByte(packet.commandCode) +
               ")";
    return "command " + hexByte(packet.commandGroup) + " " + hexByte(packet.commandCode);
}

std::string describeEvent(uint8_t code) {
    char text[64];
    // Printable ASCII codes also show their character: 0x41 prints as "MCU event 0x41 'A'".
    const bool printable = code >= 0x20 && code < 0x7F;
    std::snprintf(text, sizeof text, printable ? "MCU event 0x%02X '%c'" : "MCU event 0x%02X", code,
                  code);
    if (const McuEvent* event = mcuEventByCode(code))
        return std::string(text) + ": " + event->meaning;
    return text;
}

std::string packetBytes(const PanelPacket& packet) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        if (i) text += ' ';
        text += hexByte(bytesOf(packet)[i]);
    }
    return text;
}

std::string formatPacketLine(uint64_t ms, const PanelPacket& packet) {
    // 32 bytes hold the padded prefix. Resizing to snprintf's returned length drops the trailing
    // zero and the unused bytes.
    std::string line(32, '\0');
    line.resize(std::snprintf(line.data(), line.size(), "%8llu ms  out  ",
                              static_cast<unsigned long long>(ms)));
    return line + packetBytes(packet) + "  " + describePacket(packet);
}

bool parsePacketPattern(const std::string& text, PacketPattern* pattern, std::string* error) {
    std::istringstream in(text);
    std::vector<std::string> words;
    // Reading stops after a 13th word, which is enough to tell that the text is not 12 bytes.
    for (std::string word; in >> word && words.size() <= 12;) words.push_back(word);
    *pattern = PacketPattern{};
    const std::string first = words.empty() ? "" : words[0];
    // Exactly 12 words are always read as bytes, even if they would also read as another form.
    if (words.size() == 12) return parseBytesPattern(words, pattern, error);
    if (first == "release" && words.size() == 1) {
        pattern->kind = PacketPattern::Kind::release;
        return true;
    }
    if (first == "key" && words.size() == 2) {
        pattern->kind = PacketPattern::Kind::key;
        pattern->keyRow = findKeyName(words[1].c_str());
        const TouchAction action =
            pattern->keyRow < 0 ? TouchAction::indicatorOnly : kTouchMap[pattern->keyRow].action;
        if (action == TouchAction::keyPacket || action == TouchAction::volumeKey ||
            action == TouchAction::fileKey)
            return true;
        *error = "no key named '" + words[1] + "' sends a packet (see --list-keys)";
        return false;
    }
    if (first == "status" && words.size() == 2) {
        pattern->kind = PacketPattern::Kind::status;
        if (parseHexByte(words[1], &pattern->code)) return true;
        *error = "status code '" + words[1] + "' is not two hex digits";
        return false;
    }
    if (first == "event-answer" && words.size() == 2) {
        pattern->kind = PacketPattern::Kind::eventAnswer;
        if (parseEventWord(words[1], &pattern->code)) return true;
        *error =
            "MCU event '" + words[1] + "' has no command answer (" + answeredEventNames() + ")";
        return false;
    }
    // Anything else must be a meaning exactly as the log prints it; it is compared as text when
    // matching.
    pattern->meaning = printedMeaning(words);
    if (!pattern->meaning.empty()) {
        pattern->kind = PacketPattern::Kind::meaning;
        return true;
    }
    *error = "a packet is 12 hex bytes (.. for any), key NAME, release, status XX, "
             "event-answer EVENT or another meaning as the packet log prints it; not '" +
             text + "'";
    return false;
}

bool packetMatches(const PacketPattern& pattern, const PanelPacket& packet) {
    const uint8_t* bytes = bytesOf(packet);
    switch (pattern.kind) {
    // Byte and meaning patterns are tested before the sync check, so they can match packets
    // without sync bytes, such as one whose meaning is "no sync bytes".
    case PacketPattern::Kind::bytes:
        for (int i = 0; i < 12; ++i)
            if (pattern.care[i] && bytes[i] != pattern.bytes[i]) return false;
        return true;
    case PacketPattern::Kind::meaning:
        return describePacket(packet) == pattern.meaning;
    case PacketPattern::Kind::key:
    case PacketPattern::Kind::release:
    case PacketPattern::Kind::status:
    case PacketPattern::Kind::eventAnswer:
        break;
    }
    if (packet.sync[0] != kPacketSync0 || packet.sync[1] != kPacketSync1) return false;
    switch (pattern.kind) {
    case PacketPattern::Kind::key: {
        const char* name =
            packet.commandGroup == kNoCommandGroup ? keyNameOf(packet.keyField) : nullptr;
        // Keys are compared by table row, so any name that maps to the pattern's row matches.
        return name && findKeyName(name) == pattern.keyRow;
    }
    case PacketPattern::Kind::release:
        return packet.commandGroup == kNoCommandGroup && allZero(packet.keyField, 6);
    case PacketPattern::Kind::status:
        return packet.commandGroup == kStatusGroup && packet.commandCode == pattern.code;
    case PacketPattern::Kind::eventAnswer: {
        // pattern.code holds an event's code, not a command code, so the packet's command code is
        // first mapped to the event it answers.
        const McuEvent* event = mcuEventAnswered(packet.commandCode);
        return packet.commandGroup == kEventAnswerGroup && event && event->code == pattern.code;
    }
    case PacketPattern::Kind::bytes:
    case PacketPattern::Kind::meaning:
        break;
    }
    return false;
}

} // namespace testbench
