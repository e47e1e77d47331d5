// The radio's LCD as it shows it: a status line, the big main line, an info line and a strip of
// presets, volume or play time, all on the part of the glass the panel shows.
#include "sim/radio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/lcd_font.h"
#include "sim/radio_internal.h"

namespace sim {

namespace {

constexpr uint8_t kStereoStrength = 50; // the ST mark

// Of the 340 x 120 glass the panel shows columns 7 to 312 and rows 14 to 119, in both views.
constexpr int kLeft = 9, kRight = 310;
constexpr int kSmall = 13, kBig = 36, kMenu = 28, kInfo = 16;
constexpr int kTopRow = 15, kRuleRow = 32, kMainRow = 34, kInfoRow = 74, kStripTop = 96,
              kStripBottom = 118;

void fill(uint8_t* pixels, int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = std::max(y0, 0); y <= std::min(y1, kLcdHeight - 1); y++)
        for (int x = std::max(x0, 0); x <= std::min(x1, kLcdWidth - 1); x++)
            pixels[y * kLcdWidth + x] = value;
}

void frame(uint8_t* pixels, int x0, int y0, int x1, int y1) {
    fill(pixels, x0, y0, x1, y0, 1);
    fill(pixels, x0, y1, x1, y1, 1);
    fill(pixels, x0, y0, x0, y1, 1);
    fill(pixels, x1, y0, x1, y1, 1);
}

void centred(uint8_t* pixels, int centre, int top, int size, const std::string& text,
             uint8_t ink = 1) {
    drawLcdText(pixels, centre - lcdTextWidth(size, text) / 2, top, size, text, ink);
}

void rightAligned(uint8_t* pixels, int right, int top, int size, const std::string& text) {
    drawLcdText(pixels, right - lcdTextWidth(size, text), top, size, text);
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[40];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

const char* sourceName(Source source) {
    constexpr const char* names[] = {"FM1", "FM2", "AM", "CD", "AUX"};
    return names[size_t(source)];
}

std::string frequencyText(Source band, uint16_t frequency) {
    if (band == Source::am) return format("%d", frequency);
    return format("%d.%02d", frequency / 100, frequency % 100);
}

std::string infoText(const Radio& r) {
    if (isTuner(r.source)) {
        uint16_t f = r.frequency[size_t(bandIndex(r.source))];
        const Station* station = stationAt(r.source, f);
        if (r.infoLine == 2) return format("SIGNAL %d%%", station ? station->strength : 0);
        if (!station) return "NO STATION";
        return r.infoLine == 0 ? station->name : station->text;
    }
    if (r.source == Source::cd) {
        if (r.infoLine == 0) return currentTrack(r).title;
        if (r.infoLine == 1) return currentFolder(r).name;
        return format("FOLDER %d  TRACK %d/%d", r.folder + 1, r.track + 1,
                      int(currentFolder(r).tracks.size()));
    }
    if (r.infoLine == 0) return "AUX INPUT";
    if (r.infoLine == 1) return r.auxAutoOff ? "AUTO OFF ON" : "AUTO OFF OFF";
    return r.usbNavi ? "USB NAVI" : "USB AUDIO";
}

std::string setupValueText(int item, int value) {
    if (kSetupMenu[item].low == 0) return value ? "ON" : "OFF";
    return value == 0 ? "0" : format("%+d", value);
}

void drawMain(const Radio& r, uint8_t* pixels) {
    int centre = (kLeft + kRight) / 2;
    if (r.overlay == Overlay::volume) {
        centred(pixels, centre, kMainRow, kBig, format("VOL %d", r.volume));
        return;
    }
    if (r.overlay == Overlay::message) {
        centred(pixels, centre, kMainRow, kBig, r.message);
        return;
    }
    if (isTuner(r.source)) {
        uint16_t f = r.frequency[size_t(bandIndex(r.source))];
        std::string number = frequencyText(r.source, f);
        const char* unit = r.source == Source::am ? "kHz" : "MHz";
        int width = lcdTextWidth(kBig, number) + 6 + lcdTextWidth(kSmall, unit);
        int x = centre - width / 2;
        x += drawLcdText(pixels, x, kMainRow, kBig, number) + 6;
        drawLcdText(pixels, x, kMainRow + kBig - kSmall - 8, kSmall, unit);
    } else if (r.source == Source::cd) {
        int seconds = int(r.playedMs / 1000);
        centred(pixels, centre, kMainRow, kBig,
                format("T%02d %d:%02d", r.track + 1, seconds / 60, seconds % 60));
    } else {
        centred(pixels, centre, kMainRow, kBig, "AUX");
    }
}

void drawStrip(const Radio& r, uint8_t* pixels) {
    if (r.overlay == Overlay::volume) {
        frame(pixels, kLeft + 2, kStripTop + 4, kRight - 2, kStripBottom - 4);
        int inner = kRight - 2 - (kLeft + 2) - 3;
        fill(pixels, kLeft + 4, kStripTop + 6, kLeft + 4 + inner * r.volume / kMaxVolume,
             kStripBottom - 6, 1);
        return;
    }
    if (isTuner(r.source)) {
        int width = (kRight - kLeft) / kPresets;
        for (int i = 0; i < kPresets; i++) {
            int x0 = kLeft + i * width + 2, x1 = x0 + width - 5;
            bool current = isPresetFrequency(r, i);
            if (current)
                fill(pixels, x0, kStripTop, x1, kStripBottom, 1);
            else
                frame(pixels, x0, kStripTop, x1, kStripBottom);
            centred(pixels, (x0 + x1) / 2 + 1, kStripTop + 2, kInfo, format("%d", i + 1),
                    current ? 0 : 1);
        }
    } else if (r.source == Source::cd) {
        frame(pixels, kLeft + 2, kStripTop + 6, kRight - 2, kStripBottom - 6);
        uint32_t length = currentTrack(r).seconds * 1000;
        int inner = kRight - 2 - (kLeft + 2) - 3;
        fill(pixels, kLeft + 4, kStripTop + 8,
             kLeft + 4 + int(uint64_t(inner) * r.playedMs / length), kStripBottom - 8, 1);
    }
}

void drawSetup(const Radio& r, uint8_t* pixels) {
    int centre = (kLeft + kRight) / 2;
    drawLcdText(pixels, kLeft, kTopRow, kSmall, "SETUP");
    rightAligned(pixels, kRight, kTopRow, kSmall, format("%d/%d", r.setupItem + 1, kSetupItems));
    fill(pixels, kLeft, kRuleRow, kRight, kRuleRow, 1);
    centred(pixels, centre, kMainRow + 4, kMenu, kSetupMenu[r.setupItem].name);
    std::string value = setupValueText(r.setupItem, r.setupValues[r.setupItem]);
    centred(pixels, centre, kInfoRow - 4, kMenu, "< " + value + " >");
}

// A level meter that moves with every frame, for load measurements.
void drawMeter(const Radio& r, uint8_t* pixels) {
    constexpr int kBars = 8, kLeftEdge = 176;
    for (int i = 0; i < kBars; i++) {
        uint32_t mix = (r.frame + 1) * 2654435761u ^ uint32_t(i) * 40503u;
        int height = 1 + int((mix >> 11) % 12);
        int x = kLeftEdge + i * 6;
        fill(pixels, x, kTopRow + 13 - height, x + 3, kTopRow + 13, 1);
    }
}
} // namespace

void drawRadio(const Radio& r, uint8_t* pixels) {
    std::memset(pixels, 0, size_t(kLcdWidth) * kLcdHeight);
    int centre = (kLeft + kRight) / 2;
    if (!r.power) {
        centred(pixels, centre, kMainRow + 10, kBig,
                format("%d:%02d", r.clockMinutes / 60 % 24, r.clockMinutes % 60));
        if (r.overlay == Overlay::message) centred(pixels, centre, kInfoRow + 8, kInfo, r.message);
        return;
    }
    if (r.setupOpen) {
        drawSetup(r, pixels);
    } else {
        int x = kLeft;
        x += drawLcdText(pixels, x, kTopRow, kSmall, sourceName(r.source)) + 10;
        for (int i = 0; i < kPresets; i++) {
            if (!isPresetFrequency(r, i)) continue;
            x += drawLcdText(pixels, x, kTopRow, kSmall, format("P%d", i + 1)) + 10;
            break;
        }
        if (isTuner(r.source) && r.source != Source::am &&
            stationStrength(r.source, r.frequency[size_t(bandIndex(r.source))]) >= kStereoStrength)
            x += drawLcdText(pixels, x, kTopRow, kSmall, "ST") + 10;
        constexpr const char* activities[] = {"", "SEEK", "SCAN", "BSM"};
        if (r.activity != Activity::none)
            drawLcdText(pixels, x, kTopRow, kSmall, activities[size_t(r.activity)]);
        else if (r.source == Source::cd && r.paused)
            drawLcdText(pixels, x, kTopRow, kSmall, "PAUSE");
        rightAligned(pixels, kRight, kTopRow, kSmall, format("VOL %d", r.volume));
        fill(pixels, kLeft, kRuleRow, kRight, kRuleRow, 1);
        drawMain(r, pixels);
        centred(pixels, centre, kInfoRow, kInfo, infoText(r));
        drawStrip(r, pixels);
    }
    if (r.animate) drawMeter(r, pixels);
}

} // namespace sim
