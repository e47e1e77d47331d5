// The radio model: packet decoding from the bytes, key handling with hold and repeat, and the timed
// tuner and CD behaviour (radio_draw.cpp draws its LCD). The last part glues it to a simulator.
#include "sim/radio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "platform/clock.h"
#include "sim/model.h"
#include "sim/radio_internal.h"

namespace sim {

namespace {

// ---- packet bytes ----
// Decoded from the bytes as the MCU sees them, not from the panel's packet record, so a fault in
// the panel's layout shows here.

constexpr uint8_t kSync0 = 0xA5, kSync1 = 0xE3;
constexpr uint8_t kTagPlain = 0x00, kTagAnswered = 0x30;
constexpr int kKeyFieldAt = 3, kKeyFieldBytes = 6, kPairAt = 5;
constexpr int kGroupAt = 9, kCodeAt = 10, kTrailerAt = 11;
constexpr uint8_t kCommandTrailer = 0x30;
constexpr uint8_t kHelloByte5 = 0x33;
constexpr uint8_t kStatusGroup = 3;
constexpr uint8_t kSetupGroup = 1, kSetupCode = 0x12;
constexpr uint8_t kStartupStatus1 = 0xB9, kStartupStatus2 = 0xBD;
constexpr uint8_t kShowPanelEvent = 'S';

using KeyField = std::array<uint8_t, kKeyFieldBytes>;

struct KeyBits {
    RadioKey key;
    KeyField field; // packet bytes 3 to 8
    bool paired;    // byte 5 carries the pair value 1 or 2 instead of a fixed bit
};

constexpr KeyBits kKeyBits[] = {
    {RadioKey::power, {0, 0, 0, 0x10, 0x80, 0}, false},
    {RadioKey::preset1, {0, 0, 0, 0x10, 0x40, 0}, false},
    {RadioKey::preset2, {0, 0, 0, 0x10, 0x20, 0}, false},
    {RadioKey::preset3, {0, 0, 0, 0x10, 0x10, 0}, false},
    {RadioKey::preset4, {0, 0, 0, 0x20, 0x10, 0}, false},
    {RadioKey::preset5, {0, 0, 0, 0x20, 0x20, 0}, false},
    {RadioKey::preset6, {0, 0, 0, 0x20, 0x40, 0}, false},
    {RadioKey::volUp, {0x11, 0, 0, 0, 0, 0}, true},
    {RadioKey::volDown, {0x88, 0, 0, 0, 0, 0}, true},
    {RadioKey::fileUp, {0, 0x22, 0, 0, 0, 0}, true},
    {RadioKey::fileDown, {0, 0x44, 0, 0, 0, 0}, true},
    {RadioKey::seekDown, {0, 0, 0, 0x20, 0x08, 0}, false},
    {RadioKey::seekUp, {0, 0, 0, 0x10, 0x01, 0}, false},
    {RadioKey::folderDown, {0, 0, 0, 0, 0x20, 0}, false},
    {RadioKey::folderUp, {0, 0, 0, 0, 0x10, 0}, false},
    {RadioKey::scan, {0, 0, 0, 0, 0x80, 0}, false},
    {RadioKey::aux, {0, 0, 0, 0x10, 0x02, 0}, false},
    {RadioKey::info, {0, 0, 0, 0, 0x40, 0}, false},
    {RadioKey::setup, {0, 0, 0, 0, 0x08, 0}, false},
    {RadioKey::cd, {0, 0, 0, 0x20, 0x04, 0}, false},
    {RadioKey::fm, {0, 0, 0, 0x10, 0x08, 0}, false},
    {RadioKey::am, {0, 0, 0, 0x10, 0x04, 0}, false},
    {RadioKey::bsm, {0, 0, 0, 0, 0x04, 0}, false},
    {RadioKey::eject, {0, 0, 0, 0, 0, 0x42}, false},
    {RadioKey::enter, {0, 0, 0, 0x20, 0x80, 0}, false},
};

constexpr KeyField kHelloField = {0, 0, kHelloByte5, 0, 0, 0};

// ---- behaviour ----

// Out of the box FM2 has presets of its own; FM1 and AM take their strongest stations.
constexpr uint16_t kFm2Presets[kPresets] = {8850, 8980, 9480, 10010, 10550, 10720};

constexpr uint8_t kSeekStrength = 30;      // a seek stops on anything this strong
constexpr uint64_t kHoldGapMs = 600;       // repeats come every 270 ms; a longer gap is a new press
constexpr uint64_t kStoreHoldMs = 1500;    // holding a preset this long stores it
constexpr uint32_t kSeekStepMs = 40;       // a seek runs one channel this often
constexpr uint32_t kSweepStepMs = 10;      // the BSM sweep is quicker
constexpr uint32_t kScanDwellMs = 5000;    // a scan plays each station this long
constexpr uint32_t kOverlayMs = 2000;      // volume bar and messages
constexpr uint32_t kSetupIdleMs = 10000;   // the menu closes by itself
constexpr uint32_t kRestartTrackMs = 3000; // SEEK down later than this restarts the track
constexpr uint32_t kFastStepMs = 5000;     // CD fast forward per repeat

constexpr int kInfoLines = 3;

uint16_t& tuned(Radio& r) {
    return r.frequency[size_t(bandIndex(r.source))];
}

int channelsIn(const Band& band) {
    return (band.high - band.low) / band.step + 1;
}

void stepChannel(Radio& r, int direction) {
    const Band& band = bandOf(r.source);
    uint16_t& f = tuned(r);
    if (direction > 0)
        f = f >= band.high ? band.low : uint16_t(f + band.step);
    else
        f = f <= band.low ? band.high : uint16_t(f - band.step);
}

void showMessage(Radio& r, const char* text, uint64_t now) {
    std::snprintf(r.message, sizeof r.message, "%s", text);
    r.overlay = Overlay::message;
    r.overlayUntilMs = now + kOverlayMs;
}

void stopActivity(Radio& r) {
    r.activity = Activity::none;
    r.dwelling = false;
}

void startActivity(Radio& r, Activity activity, int direction, uint64_t now) {
    r.activity = activity;
    r.direction = int8_t(direction);
    r.activityMs = now;
    r.dwelling = false;
    r.sweptChannels = 0;
}

// The six strongest stations of the band, strongest first, into its presets.
void storeStrongest(Radio& r, Source band) {
    std::span<const Station> stations = bandOf(band).stations;
    std::vector<const Station*> order;
    for (const Station& station : stations) order.push_back(&station);
    std::stable_sort(order.begin(), order.end(),
                     [](const Station* a, const Station* b) { return a->strength > b->strength; });
    auto& presets = r.presets[size_t(bandIndex(band))];
    for (int i = 0; i < kPresets; i++)
        presets[size_t(i)] = i < int(order.size()) ? order[size_t(i)]->frequency : bandOf(band).low;
}

void selectTrack(Radio& r, int folder, int track) {
    int folders = int(std::size(kDisc));
    folder = (folder % folders + folders) % folders;
    int tracks = int(kDisc[folder].tracks.size());
    r.folder = uint8_t(folder);
    r.track = uint8_t((track % tracks + tracks) % tracks);
    r.playedMs = 0;
}

// Next or previous track across folders, the disc wrapping round.
void stepTrack(Radio& r, int direction) {
    int track = r.track + direction;
    int folder = r.folder;
    if (track >= int(currentFolder(r).tracks.size())) {
        folder++;
        track = 0;
    } else if (track < 0) {
        folder--;
        int folders = int(std::size(kDisc));
        track = int(kDisc[(folder % folders + folders) % folders].tracks.size()) - 1;
    }
    selectTrack(r, folder, track);
}

void changeSource(Radio& r, Source source) {
    if (source == Source::fm1 || source == Source::fm2) r.lastFm = source;
    if (isTuner(source)) r.lastTuner = source;
    stopActivity(r);
    r.source = source;
    r.paused = false;
}

void changeVolume(Radio& r, int delta, uint64_t now) {
    r.volume = uint8_t(std::clamp(int(r.volume) + delta, 0, int(kMaxVolume)));
    r.overlay = Overlay::volume;
    r.overlayUntilMs = now + kOverlayMs;
}

void recallPreset(Radio& r, int preset) {
    stopActivity(r);
    tuned(r) = r.presets[size_t(bandIndex(r.source))][size_t(preset)];
}

int presetOf(RadioKey key) {
    return int(key) - int(RadioKey::preset1);
}

// ---- the keys ----
// Each key's row names the steps of its press, of each repeat while it is held, and of its
// release; a key without a step there does nothing then.

struct KeyRow;
using KeyStep = void (*)(Radio& r, const KeyRow& row, uint64_t now);

struct KeyRow {
    RadioKey key;
    int8_t direction;          // +1 up or next, -1 down or previous
    bool whenOff;              // acts on a radio switched off too
    KeyStep press;             // the first packet of a press
    KeyStep hold = nullptr;    // each repeat while the key is held
    KeyStep release = nullptr; // the pen lifted: short presses act now
};

void switchPower(Radio& r, const KeyRow&, uint64_t now) {
    r.power = !r.power;
    stopActivity(r);
    r.setupOpen = false;
    r.overlay = Overlay::none;
    if (r.power) showMessage(r, "WELCOME", now);
}

void stepVolume(Radio& r, const KeyRow& row, uint64_t now) {
    changeVolume(r, row.direction, now);
}

// Held, the volume ramps up to four steps a repeat.
void rampVolume(Radio& r, const KeyRow& row, uint64_t now) {
    int step = std::min(1 + r.repeats / 2, 4);
    changeVolume(r, row.direction * step, now);
}

// FILE: the setup value, the disc's track, or the tuner one channel on.
void stepFile(Radio& r, const KeyRow& row, uint64_t) {
    if (r.setupOpen) {
        const SetupItem& item = kSetupMenu[r.setupItem];
        int8_t& value = r.setupValues[r.setupItem];
        value = int8_t(std::clamp(value + row.direction, int(item.low), int(item.high)));
    } else if (r.source == Source::cd) {
        stepTrack(r, row.direction);
    } else if (isTuner(r.source)) {
        stopActivity(r);
        stepChannel(r, row.direction);
    }
}

// The band's preset next to the one tuned; from no preset, the first or the last.
void stepPreset(Radio& r, int direction) {
    int current = -1;
    for (int i = 0; i < kPresets && current < 0; i++)
        if (isPresetFrequency(r, i)) current = i;
    int next = current < 0 ? (direction > 0 ? 0 : kPresets - 1)
                           : (current + direction + kPresets) % kPresets;
    recallPreset(r, next);
}

// FOLDER: the setup item, the disc's folder, or the tuner's next preset.
void stepFolder(Radio& r, const KeyRow& row, uint64_t) {
    if (r.setupOpen)
        r.setupItem = uint8_t((r.setupItem + row.direction + kSetupItems) % kSetupItems);
    else if (r.source == Source::cd)
        selectTrack(r, r.folder + row.direction, 0);
    else if (isTuner(r.source))
        stepPreset(r, row.direction);
}

void switchScan(Radio& r, const KeyRow&, uint64_t now) {
    if (!isTuner(r.source)) return;
    if (r.activity == Activity::scan)
        stopActivity(r);
    else
        startActivity(r, Activity::scan, 1, now);
}

void startBsm(Radio& r, const KeyRow&, uint64_t now) {
    if (!isTuner(r.source)) return;
    startActivity(r, Activity::bsm, 1, now);
    tuned(r) = bandOf(r.source).low;
}

// SEEK and the presets act when let go or held; pressed, they stop what the tuner was doing.
void stopTuner(Radio& r, const KeyRow&, uint64_t) {
    if (isTuner(r.source)) stopActivity(r);
}

// Held, SEEK steps by hand: the tuner a channel, the disc a few seconds.
void seekByHand(Radio& r, const KeyRow& row, uint64_t) {
    if (isTuner(r.source)) {
        stepChannel(r, row.direction);
    } else if (r.source == Source::cd) {
        uint32_t length = currentTrack(r).seconds * 1000;
        r.playedMs = row.direction > 0 ? std::min(r.playedMs + kFastStepMs, length - 1)
                                       : r.playedMs - std::min(r.playedMs, kFastStepMs);
    }
    r.heldActed = true;
}

// A short SEEK: the tuner seeks a station; the disc goes to the next track, or back to the start
// of this one once it has played a while.
void seekOrSkip(Radio& r, const KeyRow& row, uint64_t now) {
    if (isTuner(r.source)) {
        startActivity(r, Activity::seek, row.direction, now);
    } else if (r.source == Source::cd) {
        if (row.direction < 0 && r.playedMs > kRestartTrackMs)
            r.playedMs = 0;
        else
            stepTrack(r, row.direction);
    }
}

// Held long enough on a tuner, a preset stores the station tuned.
void storePreset(Radio& r, const KeyRow& row, uint64_t now) {
    if (!isTuner(r.source) || r.heldActed || now - r.heldSinceMs < kStoreHoldMs) return;
    r.presets[size_t(bandIndex(r.source))][size_t(presetOf(row.key))] = tuned(r);
    char text[16];
    std::snprintf(text, sizeof text, "P%d MEMORY", presetOf(row.key) + 1);
    showMessage(r, text, now);
    r.heldActed = true;
}

void recallPresetKey(Radio& r, const KeyRow& row, uint64_t) {
    if (isTuner(r.source)) recallPreset(r, presetOf(row.key));
}

void switchFm(Radio& r, const KeyRow&, uint64_t) {
    changeSource(r, r.source == Source::fm1   ? Source::fm2
                    : r.source == Source::fm2 ? Source::fm1
                                              : r.lastFm);
}

void chooseAm(Radio& r, const KeyRow&, uint64_t) {
    changeSource(r, Source::am);
}

void chooseAux(Radio& r, const KeyRow&, uint64_t) {
    changeSource(r, Source::aux);
}

void chooseCd(Radio& r, const KeyRow&, uint64_t now) {
    if (r.discIn)
        changeSource(r, Source::cd);
    else
        showMessage(r, "NO DISC", now);
}

void nextInfoLine(Radio& r, const KeyRow&, uint64_t) {
    r.infoLine = uint8_t((r.infoLine + 1) % kInfoLines);
}

void switchSetup(Radio& r, const KeyRow&, uint64_t now) {
    r.setupOpen = !r.setupOpen;
    r.setupItem = 0;
    r.setupUntilMs = now + kSetupIdleMs;
}

// ENTER: the next setup item, or the disc paused and played on.
void pressEnter(Radio& r, const KeyRow&, uint64_t) {
    if (r.setupOpen)
        r.setupItem = uint8_t((r.setupItem + 1) % kSetupItems);
    else if (r.source == Source::cd)
        r.paused = !r.paused;
}

void ejectOrLoad(Radio& r, const KeyRow&, uint64_t now) {
    if (r.discIn) {
        r.discIn = false;
        showMessage(r, "EJECT", now);
        if (r.source == Source::cd) changeSource(r, r.lastTuner);
        return;
    }
    // The disc pushed back into the slot: the unit wakes and plays it.
    r.discIn = true;
    r.power = true;
    changeSource(r, Source::cd);
    selectTrack(r, 0, 0);
    showMessage(r, "LOADING", now);
}

// key, direction, whenOff, then the steps: press, hold, release.
constexpr KeyRow kKeyRows[] = {
    {RadioKey::power, 0, true, switchPower},
    {RadioKey::preset1, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::preset2, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::preset3, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::preset4, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::preset5, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::preset6, 0, false, stopTuner, storePreset, recallPresetKey},
    {RadioKey::volUp, 1, false, stepVolume, rampVolume},
    {RadioKey::volDown, -1, false, stepVolume, rampVolume},
    {RadioKey::fileUp, 1, false, stepFile, stepFile},
    {RadioKey::fileDown, -1, false, stepFile, stepFile},
    {RadioKey::seekDown, -1, false, stopTuner, seekByHand, seekOrSkip},
    {RadioKey::seekUp, 1, false, stopTuner, seekByHand, seekOrSkip},
    {RadioKey::folderDown, -1, false, stepFolder, stepFolder},
    {RadioKey::folderUp, 1, false, stepFolder, stepFolder},
    {RadioKey::scan, 0, false, switchScan},
    {RadioKey::aux, 0, false, chooseAux},
    {RadioKey::info, 0, false, nextInfoLine},
    {RadioKey::setup, 0, false, switchSetup},
    {RadioKey::cd, 0, false, chooseCd},
    {RadioKey::fm, 0, false, switchFm},
    {RadioKey::am, 0, false, chooseAm},
    {RadioKey::bsm, 0, false, startBsm},
    {RadioKey::eject, 0, true, ejectOrLoad},
    {RadioKey::enter, 0, false, pressEnter},
};

constexpr const KeyRow* rowOf(RadioKey key) {
    for (const KeyRow& row : kKeyRows)
        if (row.key == key) return &row;
    return nullptr;
}

// Every key the packets can carry does something when pressed.
constexpr bool everyKeyHasARow() {
    for (const KeyBits& bits : kKeyBits)
        if (!rowOf(bits.key) || !rowOf(bits.key)->press) return false;
    return true;
}
static_assert(everyKeyHasARow());

// The first packet of a press.
void pressKey(Radio& r, RadioKey key, uint64_t now) {
    const KeyRow* row = rowOf(key);
    if (!r.power && !(row && row->whenOff)) return;
    if (r.setupOpen) r.setupUntilMs = now + kSetupIdleMs;
    if (row) row->press(r, *row, now);
}

// A repeat while the key is held: volume ramps, seek and FILE step on, a preset is stored.
void holdKey(Radio& r, RadioKey key, uint64_t now) {
    if (!r.power) return;
    if (r.setupOpen) r.setupUntilMs = now + kSetupIdleMs;
    const KeyRow* row = rowOf(key);
    if (row && row->hold) row->hold(r, *row, now);
}

// The pen lifted: short presses act now.
void releaseKey(Radio& r, RadioKey key, uint64_t now) {
    const KeyRow* row = rowOf(key);
    if (!r.power || r.heldActed || !row || !row->release) return;
    row->release(r, *row, now);
}

void trackStartup(Radio& r, const DecodedPacket& d) {
    if (d.kind == ReceivedPacketKind::hello) {
        r.startupStage = 1;
    } else if (d.kind == ReceivedPacketKind::command) {
        if (r.startupStage == 1 && d.group == kSetupGroup && d.code == kSetupCode)
            r.startupStage = 2;
        else if (r.startupStage == 2 && d.group == kStatusGroup && d.code == kStartupStatus1)
            r.startupStage = 3;
        else if (r.startupStage == 3 && d.group == kStatusGroup && d.code == kStartupStatus2) {
            // The panel is up and has reported itself: show it.
            r.events.push_back(kShowPanelEvent);
            r.startupStage = 0;
        }
    }
}

// Status codes: 0xB1 plus 0x08 without USB NAVI plus 0x04 without AUX auto-off while the panel
// is elsewhere; 0xB0 or 0xB8 (the USB bit) while it is in front.
void takeStatus(Radio& r, uint8_t code) {
    bool inFront = (code & 0x01) == 0;
    r.usbNavi = (code & 0x08) == 0;
    if (!inFront) r.auxAutoOff = (code & 0x04) == 0;
}

// Seek, scan and sweep move as far as the time since their last step allows.
void runActivity(Radio& r, uint64_t now) {
    if (r.activity == Activity::none) return;
    if (r.dwelling) {
        if (now < r.activityMs) return;
        r.dwelling = false;
        r.activityMs = now;
    }
    const Band& band = bandOf(r.source);
    uint32_t stepMs = r.activity == Activity::bsm ? kSweepStepMs : kSeekStepMs;
    while (now >= r.activityMs + stepMs) {
        r.activityMs += stepMs;
        if (r.activity == Activity::bsm) {
            stepChannel(r, 1);
            if (tuned(r) != band.low) continue;
            storeStrongest(r, r.source);
            recallPreset(r, 0);
            showMessage(r, "BSM MEMORY", now);
            return;
        }
        stepChannel(r, r.direction);
        if (++r.sweptChannels > channelsIn(band)) { // nothing on the whole band
            stopActivity(r);
            return;
        }
        if (stationStrength(r.source, tuned(r)) < kSeekStrength) continue;
        r.sweptChannels = 0;
        if (r.activity == Activity::scan) {
            r.dwelling = true;
            r.activityMs = now + kScanDwellMs;
        } else {
            stopActivity(r);
        }
        return;
    }
}

void playOn(Radio& r, uint64_t elapsed) {
    r.playedMs += uint32_t(std::min<uint64_t>(elapsed, 60 * 60 * 1000));
    while (r.playedMs >= currentTrack(r).seconds * 1000) {
        uint32_t rest = r.playedMs - currentTrack(r).seconds * 1000;
        stepTrack(r, 1);
        r.playedMs = rest;
    }
}

} // namespace

DecodedPacket decodePacket(const Packet& p) {
    DecodedPacket d;
    if (p[0] != kSync0 || p[1] != kSync1 || (p[2] != kTagPlain && p[2] != kTagAnswered)) return d;
    KeyField field;
    std::copy_n(p.begin() + kKeyFieldAt, kKeyFieldBytes, field.begin());
    uint8_t group = p[kGroupAt], code = p[kCodeAt], trailer = p[kTrailerAt];
    bool noKeys = field == KeyField{};
    if (group == 0) {
        if (code != 0) return d;
        if (noKeys && trailer == 0)
            d.kind = ReceivedPacketKind::release;
        else if (field == kHelloField && trailer == kCommandTrailer)
            d.kind = ReceivedPacketKind::hello;
        if (trailer != 0) return d;
        for (const KeyBits& bits : kKeyBits) {
            KeyField expected = bits.field;
            uint8_t pair = field[kPairAt - kKeyFieldAt];
            if (bits.paired) {
                if (pair != 1 && pair != 2) continue;
                expected[kPairAt - kKeyFieldAt] = pair;
            }
            if (field != expected) continue;
            d.kind = ReceivedPacketKind::key;
            d.key = bits.key;
            d.pair = bits.paired ? pair : 0;
        }
        return d;
    }
    if (group <= kStatusGroup && noKeys && trailer == kCommandTrailer) {
        d.kind = ReceivedPacketKind::command;
        d.group = group;
        d.code = code;
    }
    return d;
}

Radio makeRadio() {
    Radio r;
    storeStrongest(r, Source::fm1);
    std::copy(std::begin(kFm2Presets), std::end(kFm2Presets), r.presets[1].begin());
    storeStrongest(r, Source::am);
    for (int band = 0; band < kTunerBands; band++)
        r.frequency[size_t(band)] = r.presets[size_t(band)][0];
    return r;
}

void radioPacket(Radio& r, const Packet& packet, uint64_t now) {
    DecodedPacket d = decodePacket(packet);
    trackStartup(r, d);
    if (d.kind == ReceivedPacketKind::command && d.group == kStatusGroup) takeStatus(r, d.code);
    if (d.kind == ReceivedPacketKind::release) {
        releaseKey(r, r.heldKey, now);
        r.heldKey = RadioKey::none;
        r.heldActed = false;
    }
    if (d.kind != ReceivedPacketKind::key) return;
    const bool knobStep =
        r.knobSteps > 0 && (d.key == RadioKey::volUp || d.key == RadioKey::volDown);
    if (knobStep) r.knobSteps--;
    if (!knobStep && d.key == r.heldKey && now - r.lastKeyMs <= kHoldGapMs) {
        r.repeats++;
        holdKey(r, d.key, now);
    } else {
        r.heldKey = d.key;
        r.heldSinceMs = now;
        r.repeats = 0;
        r.heldActed = false;
        pressKey(r, d.key, now);
    }
    r.lastKeyMs = now;
}

void radioKnobStep(Radio& r) {
    r.knobSteps++;
}

void radioTick(Radio& r, uint64_t now, bool frameRead) {
    if (r.animate && frameRead) r.frame++;
    if (r.overlay != Overlay::none && now >= r.overlayUntilMs) r.overlay = Overlay::none;
    if (r.setupOpen && now >= r.setupUntilMs) r.setupOpen = false;
    uint64_t elapsed = r.lastTickMs != 0 && now > r.lastTickMs ? now - r.lastTickMs : 0;
    r.lastTickMs = now;
    if (!r.power) return;
    if (r.source == Source::cd && r.discIn && !r.paused) playOn(r, elapsed);
    runActivity(r, now);
}

// ---- the radio behind a simulator ----

namespace {

struct RadioSession {
    Radio radio;
    std::optional<Radio> drawnFrom; // the state the LCD was last drawn from
    RadioScreen screen;
    std::vector<uint8_t> shown; // what the mailbox was last handed; empty before the first time
};

// The LCD follows from the radio's state alone: when it last ticked and what it has still to say
// change nothing on the glass.
bool looksTheSame(Radio drawnFrom, const Radio& now) {
    drawnFrom.lastTickMs = now.lastTickMs;
    drawnFrom.events = now.events;
    return drawnFrom == now;
}

// The panel's local time, so a fixed --clock holds for the simulator's clock too.
uint16_t localMinutes() {
    const platform::LocalTime local = platform::localTime();
    return uint16_t(local.hour * 60 + local.minute);
}

// Hands the radio's answers to the mailbox: its events, and the LCD when it changed.
void publish(Simulator* sim, RadioSession& session) {
    for (uint8_t code : session.radio.events) pushEvent(sim, code);
    session.radio.events.clear();
    // Only a radio switched off shows the clock: the time is asked for then alone.
    if (!session.radio.power) session.radio.clockMinutes = localMinutes();
    if (session.drawnFrom && looksTheSame(*session.drawnFrom, session.radio)) return;
    session.drawnFrom = session.radio;
    const LcdRows redrawn = redrawRadio(session.screen, session.radio);
    const std::vector<uint8_t>& drawn = session.screen.pixels;
    if (session.shown.empty()) {
        session.shown = drawn;
        setLcdRows(sim, drawn.data(), {});
        return;
    }
    // Only the rows that differ from what the mailbox holds go to it.
    auto rowDiffers = [&](int y) {
        const size_t at = size_t(y) * kLcdWidth;
        return std::memcmp(drawn.data() + at, session.shown.data() + at, kLcdWidth) != 0;
    };
    LcdRows changed = redrawn;
    while (changed.first < changed.end && !rowDiffers(changed.first)) changed.first++;
    while (changed.end > changed.first && !rowDiffers(changed.end - 1)) changed.end--;
    if (changed.first == changed.end) return;
    const size_t from = size_t(changed.first) * kLcdWidth, to = size_t(changed.end) * kLcdWidth;
    std::copy(drawn.begin() + from, drawn.begin() + to, session.shown.begin() + from);
    setLcdRows(sim, drawn.data(), changed);
}

void radioHearsPacket(Simulator* sim, void* state, const Packet& packet) {
    auto& session = *static_cast<RadioSession*>(state);
    radioPacket(session.radio, packet, platform::nowMs());
    publish(sim, session);
}

void radioHearsRead(Simulator* sim, void* state, bool frameRead) {
    auto& session = *static_cast<RadioSession*>(state);
    radioTick(session.radio, platform::nowMs(), frameRead);
    publish(sim, session);
}

// The radio as it comes out of the box, nothing drawn yet.
RadioSession freshSession(bool animate) {
    RadioSession session;
    session.radio = makeRadio();
    session.radio.animate = animate;
    return session;
}

void restartRadio(Simulator* sim, void* state) {
    auto& session = *static_cast<RadioSession*>(state);
    session = freshSession(session.radio.animate);
    publish(sim, session);
}

void radioHearsKnob(Simulator*, void* state) {
    radioKnobStep(static_cast<RadioSession*>(state)->radio);
}

void forgetRadio(void* state) {
    delete static_cast<RadioSession*>(state);
}

} // namespace

void attachRadio(Simulator* sim, bool animate) {
    auto* session = new RadioSession(freshSession(animate));
    publish(sim, *session);
    attachModel(sim, {session, radioHearsPacket, radioHearsRead, radioHearsKnob, restartRadio,
                      forgetRadio});
}

} // namespace sim
