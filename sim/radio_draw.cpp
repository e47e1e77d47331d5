// The radio's LCD as it shows it: a status line, the big main line, an info line and a strip of
// presets, volume or play time, all on the part of the glass the panel shows.
#include "sim/radio.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/lcd_font.h"
#include "sim/radio_internal.h"

namespace sim {

namespace {

// drawStatus shows ST for FM bands when the station at the tuned frequency has at least this
// strength.
constexpr uint8_t kStereoStrength = 50; // the ST mark

// Of the 340 x 120 glass the panel shows columns 7 to 312 and rows 14 to 119, in both views.
constexpr int kLeft = 9, kRight = 310;
// Text sizes handed to the LCD font: small for the status line and units, big for the main line,
// menu for the setup screen, info for the info line and preset numbers.
constexpr int kSmall = 13, kBig = 36, kMenu = 28, kInfo = 16;
// All rows fall inside rows 14 to 119, the part of the glass the panel shows.
constexpr int kTopRow = 15, kRuleRow = 32, kMainRow = 34, kInfoRow = 74, kStripTop = 96,
              kStripBottom = 118;

// Draws straight into the image (drawRadio), or records the steps for redrawRadio to compare.
struct Painter {
    // When pixels is set, drawing happens at once. Otherwise it must be null and steps set, since
    // fill and text test only pixels before using steps.
    uint8_t* pixels = nullptr;
    std::vector<LcdStep>* steps = nullptr;
};

// Corners inclusive; only rows within `clip`.
void fillBox(uint8_t* pixels, int x0, int y0, int x1, int y1, uint8_t value, LcdRows clip) {
    for (int y = std::max({y0, clip.first, 0}); y <= std::min({y1, clip.end - 1, kLcdHeight - 1});
         y++)
        for (int x = std::max(x0, 0); x <= std::min(x1, kLcdWidth - 1); x++)
            pixels[y * kLcdWidth + x] = value;
}

// When recording, the step keeps the rows it covers, clamped to the image. A box wholly above or
// below the image gets the empty range {0,0}, so no band ever replays it.
void fill(Painter& p, int x0, int y0, int x1, int y1, uint8_t value) {
    if (p.pixels) return fillBox(p.pixels, x0, y0, x1, y1, value, {});
    // E.g. y0 = -3, y1 = 5 gives rows {0,6}, which is half-open.
    const LcdRows rows{std::max(y0, 0), std::min(y1 + 1, kLcdHeight)};
    p.steps->push_back(
        {false, value, x0, y0, x1, y1, rows.first < rows.end ? rows : LcdRows{0, 0}, {}});
}

// Returns the width drawn, so callers can advance x. A recorded text step keeps the size in its y1
// slot, which drawStep reads back as the size.
int text(Painter& p, int x, int top, int size, std::string_view line, uint8_t ink = 1) {
    if (p.pixels) return drawLcdText(p.pixels, x, top, size, line, ink);
    p.steps->push_back(
        {true, ink, x, top, 0, size, lcdTextRows(top, size, line), std::string(line)});
    return lcdTextWidth(size, line);
}

// Four one-dot lines with inclusive corners, so the frame covers x0..x1 by y0..y1 exactly.
void frame(Painter& p, int x0, int y0, int x1, int y1) {
    fill(p, x0, y0, x1, y0, 1);
    fill(p, x0, y1, x1, y1, 1);
    fill(p, x0, y0, x0, y1, 1);
    fill(p, x1, y0, x1, y1, 1);
}

// Half the width is rounded down: centre 159 with a width of 41 starts at x 139.
void centred(Painter& p, int centre, int top, int size, const std::string& line, uint8_t ink = 1) {
    text(p, centre - lcdTextWidth(size, line) / 2, top, size, line, ink);
}

void rightAligned(Painter& p, int right, int top, int size, const std::string& line) {
    text(p, right - lcdTextWidth(size, line), top, size, line);
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // Output beyond 39 characters is cut off by snprintf, which also terminates the buffer.
    char text[40];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

const char* sourceName(Source source) {
    // Indexed by the Source value, so this order must follow the enum's order.
    constexpr const char* names[] = {"FM1", "FM2", "AM", "CD", "AUX"};
    return names[size_t(source)];
}

std::string frequencyText(Source band, uint16_t frequency) {
    if (band == Source::am) return format("%d", frequency);
    // FM frequencies are held in hundredths of a MHz: 9850 becomes "98.50". AM shows the plain
    // number in kHz.
    return format("%d.%02d", frequency / 100, frequency % 100);
}

// infoLine picks the line: for a tuner, 2 is the signal (0% when no station is there), 0 the
// station name and any other value its text. For CD, 0 is the title, 1 the folder name and any
// other value the counts. For AUX, 0 is the input, 1 the auto-off setting and any other value the
// USB mode.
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
        // Shown 1-based: folder 0 and track 4 in a folder of 12 tracks give "FOLDER 1  TRACK
        // 5/12".
        return format("FOLDER %d  TRACK %d/%d", r.folder + 1, r.track + 1,
                      int(currentFolder(r).tracks.size()));
    }
    if (r.infoLine == 0) return "AUX INPUT";
    if (r.infoLine == 1) return r.auxAutoOff ? "AUTO OFF ON" : "AUTO OFF OFF";
    return r.usbNavi ? "USB NAVI" : "USB AUDIO";
}

std::string setupValueText(int item, int value) {
    // Items whose low bound is 0 are on/off switches. Others show a sign: 3 gives "+3", -2 gives
    // "-2", and 0 gives "0".
    if (kSetupMenu[item].low == 0) return value ? "ON" : "OFF";
    return value == 0 ? "0" : format("%+d", value);
}

void drawMain(const Radio& r, Painter& p) {
    int centre = (kLeft + kRight) / 2;
    // The volume and message overlays replace whatever the source would show.
    if (r.overlay == Overlay::volume) {
        centred(p, centre, kMainRow, kBig, format("VOL %d", r.volume));
        return;
    }
    if (r.overlay == Overlay::message) {
        centred(p, centre, kMainRow, kBig, r.message);
        return;
    }
    if (isTuner(r.source)) {
        uint16_t f = r.frequency[size_t(bandIndex(r.source))];
        std::string number = frequencyText(r.source, f);
        const char* unit = r.source == Source::am ? "kHz" : "MHz";
        // The number and its unit, with a 6-dot gap between them, are centred as one group. The
        // unit's top, at 34 + 36 - 13 - 8 = 49, lowers it toward the bottom of the big digits.
        int width = lcdTextWidth(kBig, number) + 6 + lcdTextWidth(kSmall, unit);
        int x = centre - width / 2;
        x += text(p, x, kMainRow, kBig, number) + 6;
        text(p, x, kMainRow + kBig - kSmall - 8, kSmall, unit);
    } else if (r.source == Source::cd) {
        // Played time is truncated to whole seconds: track index 2 at 125000 ms gives "T03 2:05".
        int seconds = int(r.playedMs / 1000);
        centred(p, centre, kMainRow, kBig,
                format("T%02d %d:%02d", r.track + 1, seconds / 60, seconds % 60));
    } else {
        centred(p, centre, kMainRow, kBig, "AUX");
    }
}

void drawStrip(const Radio& r, Painter& p) {
    if (r.overlay == Overlay::volume) {
        frame(p, kLeft + 2, kStripTop + 4, kRight - 2, kStripBottom - 4);
        // The frame spans x 11 to 308, so inner is 294 and the bar runs from x 13 to 13 + 294 ×
        // volume / kMaxVolume, which is x 307 at full volume. At volume 0 one column still fills.
        int inner = kRight - 2 - (kLeft + 2) - 3;
        fill(p, kLeft + 4, kStripTop + 6, kLeft + 4 + inner * r.volume / kMaxVolume,
             kStripBottom - 6, 1);
        return;
    }
    if (isTuner(r.source)) {
        // Boxes share the width evenly. Each box starts 2 dots into its slot and is width - 5
        // wide, leaving 4 blank columns between neighbours.
        int width = (kRight - kLeft) / kPresets;
        for (int i = 0; i < kPresets; i++) {
            int x0 = kLeft + i * width + 2, x1 = x0 + width - 5;
            bool current = isPresetFrequency(r, i);
            if (current)
                fill(p, x0, kStripTop, x1, kStripBottom, 1);
            else
                frame(p, x0, kStripTop, x1, kStripBottom);
            // The current preset is filled, and its number is drawn in ink 0 so it shows clear on
            // the filled box.
            centred(p, (x0 + x1) / 2 + 1, kStripTop + 2, kInfo, format("%d", i + 1),
                    current ? 0 : 1);
        }
    } else if (r.source == Source::cd) {
        frame(p, kLeft + 2, kStripTop + 6, kRight - 2, kStripBottom - 6);
        uint32_t length = currentTrack(r).seconds * 1000;
        int inner = kRight - 2 - (kLeft + 2) - 3;
        // The product is taken in 64 bits because 294 × playedMs passes 32 bits once playedMs
        // nears 14.6 million, about four hours.
        fill(p, kLeft + 4, kStripTop + 8, kLeft + 4 + int(uint64_t(inner) * r.playedMs / length),
             kStripBottom - 8, 1);
    }
}

void drawSetup(const Radio& r, Painter& p) {
    int centre = (kLeft + kRight) / 2;
    text(p, kLeft, kTopRow, kSmall, "SETUP");
    // The position is shown 1-based against the total, e.g. "3/8".
    rightAligned(p, kRight, kTopRow, kSmall, format("%d/%d", r.setupItem + 1, kSetupItems));
    fill(p, kLeft, kRuleRow, kRight, kRuleRow, 1);
    centred(p, centre, kMainRow + 4, kMenu, kSetupMenu[r.setupItem].name);
    std::string value = setupValueText(r.setupItem, r.setupValues[r.setupItem]);
    // The value is framed by arrows, e.g. "< +2 >".
    centred(p, centre, kInfoRow - 4, kMenu, "< " + value + " >");
}

// A level meter that moves with every frame, for load measurements.
void drawMeter(const Radio& r, Painter& p) {
    constexpr int kBars = 8, kLeftEdge = 176;
    for (int i = 0; i < kBars; i++) {
        // Multiplication binds tighter than ^, so this XORs two products: one from the frame and
        // one from the bar index.
        uint32_t mix = (r.frame + 1) * 2654435761u ^ uint32_t(i) * 40503u;
        // Heights run from 1 to 12 dots; every bar's bottom sits on row 28, so the tops range over
        // rows 27 down to 16.
        int height = 1 + int((mix >> 11) % 12);
        int x = kLeftEdge + i * 6;
        fill(p, x, kTopRow + 13 - height, x + 3, kTopRow + 13, 1);
    }
}

// The source, the preset, stereo and what the tuner or disc is doing, and the volume.
void drawStatus(const Radio& r, Painter& p) {
    int x = kLeft;
    // Each status item moves x on by its width plus a 10-dot gap, so later items follow whichever
    // items were shown.
    x += text(p, x, kTopRow, kSmall, sourceName(r.source)) + 10;
    for (int i = 0; i < kPresets; i++) {
        // Only the first preset that matches the frequency is shown, and the loop stops there.
        if (!isPresetFrequency(r, i)) continue;
        x += text(p, x, kTopRow, kSmall, format("P%d", i + 1)) + 10;
        break;
    }
    if (isTuner(r.source) && r.source != Source::am &&
        stationStrength(r.source, r.frequency[size_t(bandIndex(r.source))]) >= kStereoStrength)
        x += text(p, x, kTopRow, kSmall, "ST") + 10;
    // Indexed by the Activity value, with none first as an empty entry. An activity is shown in
    // place of PAUSE.
    constexpr const char* activities[] = {"", "SEEK", "SCAN", "BSM"};
    if (r.activity != Activity::none)
        text(p, x, kTopRow, kSmall, activities[size_t(r.activity)]);
    else if (r.source == Source::cd && r.paused)
        text(p, x, kTopRow, kSmall, "PAUSE");
    rightAligned(p, kRight, kTopRow, kSmall, format("VOL %d", r.volume));
}

// Everything but the level meter, onto a blank image.
void paintGlass(const Radio& r, Painter& p) {
    int centre = (kLeft + kRight) / 2;
    if (!r.power) {
        // With the power off, only the clock and any message show: clockMinutes 1505 gives 25 % 24
        // hours, shown as "1:05".
        centred(p, centre, kMainRow + 10, kBig,
                format("%d:%02d", r.clockMinutes / 60 % 24, r.clockMinutes % 60));
        if (r.overlay == Overlay::message) centred(p, centre, kInfoRow + 8, kInfo, r.message);
        return;
    }
    if (r.setupOpen) {
        drawSetup(r, p);
    } else {
        drawStatus(r, p);
        fill(p, kLeft, kRuleRow, kRight, kRuleRow, 1);
        drawMain(r, p);
        centred(p, centre, kInfoRow, kInfo, infoText(r));
        drawStrip(r, p);
    }
}

// Over the glass, last.
void paintMeter(const Radio& r, Painter& p) {
    // Drawn after the glass, both in drawRadio and when redrawRadio replays, so the bars lie over
    // the glass.
    if (r.power && r.animate) drawMeter(r, p);
}

// Runs a paint function in recording mode and returns its steps in drawing order, with nothing
// drawn.
std::vector<LcdStep> record(void (*paint)(const Radio&, Painter&), const Radio& r) {
    std::vector<LcdStep> steps;
    Painter p{nullptr, &steps};
    paint(r, p);
    return steps;
}

// What the glass shows of a state: the meter's fields and those drawing never reads left out,
// so a frame that moves only the meter leaves the glass as it is.
Radio glassState(const Radio& r) {
    // Zeroing these fields makes two states that differ only in them compare equal, which is what
    // lets redrawRadio skip recording the glass.
    Radio shown = r;
    shown.animate = false;
    shown.frame = 0;
    shown.lastTickMs = 0;
    shown.events.clear();
    return shown;
}

void drawStep(const LcdStep& step, uint8_t* pixels, LcdRows clip) {
    if (step.isText)
        drawLcdText(pixels, step.x0, step.y0, step.y1, step.text, step.value, clip);
    else
        fillBox(pixels, step.x0, step.y0, step.x1, step.y1, step.value, clip);
}

// Steps touching the rows, clipped to them.
void drawSteps(const std::vector<LcdStep>& steps, uint8_t* pixels, LcdRows rows) {
    // Both ranges are half-open; a step is replayed when its rows overlap the band, and it is
    // clipped to that band.
    for (const LcdStep& step : steps)
        if (step.rows.first < rows.end && rows.first < step.rows.end) drawStep(step, pixels, rows);
}

// The rows where the two lists of steps may draw differently. Step by step: a row no differing
// step touches meets the same steps in the same order in both, so its pixels come out the same.
std::bitset<kLcdHeight> rowsToRedraw(const std::vector<LcdStep>& was,
                                     const std::vector<LcdStep>& now) {
    // Steps are compared index by index, so one step added or removed shifts every later step and
    // marks all of their rows on both sides.
    std::bitset<kLcdHeight> rows;
    auto mark = [&rows](const LcdStep& step) {
        for (int y = step.rows.first; y < step.rows.end; y++) rows.set(size_t(y));
    };
    for (size_t i = 0; i < std::max(was.size(), now.size()); i++) {
        const bool inBoth = i < was.size() && i < now.size();
        if (inBoth && was[i] == now[i]) continue;
        if (i < was.size()) mark(was[i]);
        if (i < now.size()) mark(now[i]);
    }
    return rows;
}

// Each run of marked rows, top to bottom.
template <typename Work>
void forEachBand(const std::bitset<kLcdHeight>& rows, Work work) {
    for (int y = 0; y < kLcdHeight; y++) {
        if (!rows[size_t(y)]) continue;
        // Bands are half-open; after the work, y is set to band.end and the loop's y++ skips that
        // row, which is either unmarked or past the image.
        LcdRows band{y, y};
        while (band.end < kLcdHeight && rows[size_t(band.end)]) band.end++;
        work(band);
        y = band.end;
    }
}

uint8_t* rowAt(std::vector<uint8_t>& pixels, int y) {
    return pixels.data() + size_t(y) * kLcdWidth;
}

} // namespace

void drawRadio(const Radio& r, uint8_t* pixels) {
    // The whole image is cleared first, because drawing only ever sets the dots it covers.
    std::memset(pixels, 0, size_t(kLcdWidth) * kLcdHeight);
    Painter p{pixels, nullptr};
    paintGlass(r, p);
    paintMeter(r, p);
}

// Rows that no changed step touches are left as they were, so screen.glass and screen.pixels must
// start out matching glassSteps and meterSteps (blank, when there are none). The glass is
// re-recorded only when its state changed; its changed bands are cleared and replayed into the
// glass image. Every marked band is then copied to pixels, with the meter drawn over it.
LcdRows redrawRadio(RadioScreen& screen, const Radio& r) {
    std::bitset<kLcdHeight> rows;
    Radio glassNow = glassState(r);
    if (!screen.glassFrom || *screen.glassFrom != glassNow) {
        std::vector<LcdStep> steps = record(paintGlass, r);
        const std::bitset<kLcdHeight> glassRows = rowsToRedraw(screen.glassSteps, steps);
        forEachBand(glassRows, [&](LcdRows band) {
            std::memset(rowAt(screen.glass, band.first), 0,
                        size_t(band.end - band.first) * kLcdWidth);
            drawSteps(steps, screen.glass.data(), band);
        });
        rows |= glassRows;
        screen.glassSteps = std::move(steps);
        screen.glassFrom = std::move(glassNow);
    }
    std::vector<LcdStep> meter = record(paintMeter, r);
    rows |= rowsToRedraw(screen.meterSteps, meter);
    screen.meterSteps = std::move(meter);
    LcdRows redrawn{kLcdHeight, 0};
    forEachBand(rows, [&](LcdRows band) {
        std::copy(rowAt(screen.glass, band.first), rowAt(screen.glass, band.end),
                  rowAt(screen.pixels, band.first));
        drawSteps(screen.meterSteps, screen.pixels.data(), band);
        // The returned range runs from the first band's start to the last band's end, so it also
        // spans any unmarked rows in between; with no bands it is {0,0}.
        redrawn = {std::min(redrawn.first, band.first), band.end};
    });
    return redrawn.first < redrawn.end ? redrawn : LcdRows{0, 0};
}

} // namespace sim
