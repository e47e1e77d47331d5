// The radio model's inside, shared by its key handling (radio.cpp) and its LCD (radio_draw.cpp):
// the stations on the air, the disc in the slot, the setup menu, and what both ask of a state.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/lcd_font.h"
#include "sim/radio.h"

namespace sim {

struct Station {
    uint16_t frequency;
    uint8_t strength; // percent
    const char* name;
    const char* text;
};

inline constexpr Station kFmStations[] = {
    {8790, 62, "CITY FM", "TRAFFIC ON THE 8S"},   {8850, 48, "NEWS 24", "HEADLINES EVERY HOUR"},
    {8980, 35, "JAZZ", "LATE NIGHT STANDARDS"},   {9120, 81, "CLASSIC", "BRAHMS SYMPHONY NO 4"},
    {9370, 74, "ROCK 93", "NONSTOP GUITAR HOUR"}, {9480, 22, "TALK", "CALL IN NOW"},
    {9630, 90, "RADIO 1", "THE MORNING SHOW"},    {9830, 66, "POP HITS", "TOP 40 COUNTDOWN"},
    {10010, 40, "COUNTRY", "ROAD SONGS"},         {10170, 57, "DANCE", "CLUB MIX LIVE"},
    {10390, 86, "TRAFFIC", "A7 CLEAR BOTH WAYS"}, {10550, 28, "OLDIES", "HITS OF THE 60S"},
    {10720, 33, "CAMPUS", "STUDENT RADIO"},
};

inline constexpr Station kAmStations[] = {
    {540, 45, "AM 540", "EVENING TALK"},      {693, 70, "TALK AM", "PHONE IN"},
    {909, 82, "SPORTS", "LIVE FOOTBALL"},     {1089, 55, "NEWS AM", "WORLD SERVICE"},
    {1215, 38, "GOLD", "GOLDEN OLDIES"},      {1305, 25, "WEATHER", "STORM WARNING"},
    {1458, 60, "MUSIC AM", "EASY LISTENING"}, {1548, 30, "NIGHT", "AFTER DARK"},
};

struct Band {
    uint16_t low, high, step;
    std::span<const Station> stations;
};

inline constexpr Band kFmBand{8750, 10800, 10, kFmStations};
inline constexpr Band kAmBand{531, 1602, 9, kAmStations};

struct Track {
    const char* title;
    uint32_t seconds;
};

struct Folder {
    const char* name;
    std::span<const Track> tracks;
};

inline constexpr Track kRoadTracks[] = {
    {"OPEN ROAD", 214}, {"MILE MARKER", 187}, {"NIGHT DRIVE", 246}, {"SLIP STREAM", 199}};
inline constexpr Track kCoastTracks[] = {
    {"SEA BREEZE", 232}, {"HARBOUR LIGHTS", 205}, {"LOW TIDE", 178}};
inline constexpr Folder kDisc[] = {{"ROAD TRIP", kRoadTracks}, {"COAST", kCoastTracks}};

struct SetupItem {
    const char* name;
    int8_t low, high;
};

inline constexpr SetupItem kSetupMenu[kSetupItems] = {
    {"BASS", -6, 6},  {"TREBLE", -6, 6},  {"BALANCE", -9, 9},
    {"FADER", -9, 9}, {"LOUDNESS", 0, 1}, {"BEEP", 0, 1},
};

inline bool isTuner(Source source) {
    return source == Source::fm1 || source == Source::fm2 || source == Source::am;
}

inline int bandIndex(Source source) {
    return source == Source::fm2 ? 1 : source == Source::am ? 2 : 0;
}

inline const Band& bandOf(Source source) {
    return source == Source::am ? kAmBand : kFmBand;
}

inline const Station* stationAt(Source band, uint16_t frequency) {
    for (const Station& station : bandOf(band).stations)
        if (station.frequency == frequency) return &station;
    return nullptr;
}

// 0 where nothing is on the air.
inline int stationStrength(Source band, uint16_t frequency) {
    const Station* station = stationAt(band, frequency);
    return station ? station->strength : 0;
}

inline bool isPresetFrequency(const Radio& r, int preset) {
    if (!isTuner(r.source)) return false;
    size_t band = size_t(bandIndex(r.source));
    return r.presets[band][size_t(preset)] == r.frequency[band];
}

inline const Folder& currentFolder(const Radio& r) {
    return kDisc[r.folder % std::size(kDisc)];
}

inline const Track& currentTrack(const Radio& r) {
    const Folder& folder = currentFolder(r);
    return folder.tracks[r.track % folder.tracks.size()];
}

// One step of drawing the LCD: a box filled with `value`, or a line of text in ink `value`.
struct LcdStep {
    bool isText = false;
    uint8_t value = 1;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // a box's corners, inclusive; text: x, top, 0, size
    LcdRows rows;                       // the rows it may touch
    std::string text;
    bool operator==(const LcdStep&) const = default;
};

// The LCD kept from one frame to the next with the steps that drew it, so a new state draws again
// only the rows whose steps changed: 31% of a streaming panel's processor time went on drawing
// the whole glass for every frame. The level meter, which moves with every frame, lies over the
// glass, so moving it draws no text.
struct RadioScreen {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kLcdWidth) * kLcdHeight);
    // All but the meter, drawn again only when the state it shows changed.
    std::vector<uint8_t> glass = std::vector<uint8_t>(size_t(kLcdWidth) * kLcdHeight);
    std::vector<LcdStep> glassSteps;
    std::optional<Radio> glassFrom;
    std::vector<LcdStep> meterSteps;
};

// Brings screen.pixels to what drawRadio draws for r, pixel for pixel. Returns the span of rows
// drawn again (empty: none); rows outside it are untouched.
LcdRows redrawRadio(RadioScreen& screen, const Radio& r);

} // namespace sim
