// The panel face, the lamp sheets and the small icons, laid out from the touch map and the lamp
// table so that picture, touch regions and lamps always agree.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "panel/glow.h"
#include "panel/layout.h"
#include "panel/touch_map.h"
#include "tools/artwork.h"

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kKeyFaceTop{68, 70, 75};
constexpr Rgb kKeyFaceBottom{44, 46, 50};
constexpr Rgb kKeyHighlight{98, 100, 106};
constexpr Rgb kKeyShadow{28, 29, 32};
constexpr Rgb kLabel{206, 208, 212};
constexpr Rgb kDimLabel{112, 114, 118};
constexpr Rgb kPresetRed{160, 18, 14};
constexpr Rgb kPresetEdgeLight{196, 44, 36};
constexpr Rgb kPresetEdgeDark{96, 8, 6};
constexpr Rgb kPresetDigit{248, 236, 230};
constexpr Rgb kDisplayTop{20, 13, 15};
constexpr Rgb kDisplayBottom{9, 6, 8};
constexpr Rgb kBezel{50, 52, 56};
constexpr Rgb kGlassSheen{28, 26, 30};
// The lit centre colours of a lamp. drawGlowSheet fades them out to black, or to kPresetRed on the
// preset sheet.
constexpr Rgb kGlowGrey{244, 244, 236};
constexpr Rgb kGlowRed{255, 156, 72};

// Each face is drawn this far inside its touch region on every side, so two regions split by a
// one-pixel dead line end up 3 + 1 + 3 = 7 pixels apart.
constexpr int kKeyInset = 3;      // a dead line of the touch map widens into a visible gap
constexpr int kLampClearance = 1; // key faces keep this far off every lamp
// Keys stay well clear of the display glass; for the top row this also centres the print on the
// band where the AUX loop and USB icons are pasted.
constexpr int kDisplayClearance = 27;
// The width of the lit or shaded rim of a key face. It is also the inset that gives the flat
// interior used for prints and icons.
constexpr int kBevel = 2;
constexpr float kKeyCorner = 4.0f;
constexpr int kLabelPadding = 2;
constexpr int kLineGap = 3;

constexpr int kCaptionSize = 12;
constexpr int kSubCaptionSize = 10;
constexpr int kPresetDigitSize = 19;
constexpr int kIconTextSize = 11;
constexpr int kArrowWidth = 10, kArrowHeight = 6;
constexpr int kTimerIconWidth = 73;

constexpr const char* kVersionMark = "1.20";

// Keys whose print carries a second, smaller line under the caption.
struct SubCaption {
    const char* caption;
    const char* line;
};
// Matched exactly against the caption after keyPrint has stripped any trailing + or -.
constexpr SubCaption kSubCaptions[] = {{"FILE", "MENU"}};

// The standard 16-colour palette that bitmap 214 is limited to.
constexpr Rgb kPalette16[16] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// Shrinks the box by `by` on every side. A negative value grows it, as presetBarBox and
// drawDisplay use.
Box inset(Box b, int by) {
    return {b.x0 + by, b.y0 + by, b.x1 - by, b.y1 - by};
}
// The test is on inclusive x ranges, so boxes that share one column count as overlapping.
bool overlapX(Box a, Box b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1;
}

// Turns x, y, w, h into inclusive corners: x 5 with w 10 gives x1 14.
Box screenBox(ScreenRect r) {
    return {r.x, r.y, r.x + r.w - 1, r.y + r.h - 1};
}

// The far edges are clamped to the last screen pixel, because a touch region's x1 and y1 may reach
// past the screen. The near edges are used as given.
Box regionBox(const TouchRegion& key) {
    return {key.x0, key.y0, std::min(int(key.x1), kScreenWidth - 1),
            std::min(int(key.y1), kScreenHeight - 1)};
}

// The lamp's top-left comes from the lamp table, plus the fixed lamp size, as an inclusive box.
Box lampBox(int indicator) {
    const GlowLamp& lamp = kGlowLamps[indicator];
    return {lamp.x, lamp.y, lamp.x + kLampWidth - 1, lamp.y + kLampHeight - 1};
}

// A key counts as a preset only when it has a lamp (nonzero indicator) and that lamp lies on the
// preset sheet.
bool isPresetKey(const TouchRegion& key) {
    return key.indicator && kGlowLamps[key.indicator].sheet == GlowSheet::preset;
}

// Rows that are not keys of their own: the slice between two top keys and the LCD itself.
bool isPicturedKey(const TouchRegion& key) {
    return key.action != TouchAction::indicatorOnly && key.action != TouchAction::lcdMirror;
}

// The key face lies inside its touch region, below its own lamp (or the room for one), above any
// other lamp that sits under it and clear of the display glass.
Box keyFaceBox(const TouchRegion& key) {
    // The face starts as the inset touch region, then its top is pushed below the key's lamp. A
    // key with no lamp leaves room for one. If the lamp ends at y 110, the face starts at y 112 or
    // lower.
    Box face = inset(regionBox(key), kKeyInset);
    const int lampBottom = key.indicator ? lampBox(key.indicator).y1 : key.y0 + kLampHeight - 1;
    face.y0 = std::max(face.y0, lampBottom + 1 + kLampClearance);
    // Id 0 is skipped, since indicator 0 means no lamp. Any other lamp that overlaps the face in x
    // and starts below the face top, inside it or within kLampClearance under it, cuts the face
    // off one clearance row above the lamp.
    for (int id = 1; id < int(std::size(kGlowLamps)); ++id) {
        const Box lamp = lampBox(id);
        if (id == key.indicator || !overlapX(lamp, face)) continue;
        if (lamp.y0 > face.y0 && lamp.y0 <= face.y1 + kLampClearance)
            face.y1 = lamp.y0 - 1 - kLampClearance;
    }
    // The glass is grown by kDisplayClearance on every side. A face whose bottom reaches into the
    // grown glass ends on the row just above it.
    const Box glass = inset(screenBox(kLargeMirrorRect), -kDisplayClearance);
    if (overlapX(glass, face) && glass.y0 > face.y0 && glass.y0 <= face.y1) face.y1 = glass.y0 - 1;
    return face;
}

Box presetBarBox() {
    // The bar starts as an inverted box and grows over the region and the lamp of every preset
    // key, then widens by kKeyInset. With no preset keys it stays inverted, and paintShape draws
    // nothing.
    Box bar{kScreenWidth, kScreenHeight, -1, -1};
    for (const TouchRegion& key : kTouchMap) {
        if (!isPresetKey(key)) continue;
        for (Box part : {regionBox(key), lampBox(key.indicator)}) {
            bar.x0 = std::min(bar.x0, part.x0), bar.y0 = std::min(bar.y0, part.y0);
            bar.x1 = std::max(bar.x1, part.x1), bar.y1 = std::max(bar.y1, part.y1);
        }
    }
    return inset(bar, -kKeyInset);
}

// A soft top-to-bottom sheen, the same across a whole pixel row so icons can match it exactly.
Rgb keyFaceColour(Box face, int y) {
    // The colour depends on the row alone: on a face from y 100 to y 120, row 110 gives t = 0.5,
    // halfway between the top and bottom colours.
    return mix(kKeyFaceTop, kKeyFaceBottom, float(y - face.y0) / float(face.y1 - face.y0));
}

void drawKeyFace(Canvas& canvas, Box face) {
    // Samples more than kBevel inside the rounded edge take the row colour of their integer row.
    // Nearer samples take the highlight or the shadow, and samples outside the corners are
    // refused, so paintShape antialiases the outline.
    paintShape(canvas, face, [face](float x, float y, Rgb* out) {
        const float d = insideDistance(face, kKeyCorner, x, y);
        if (d < 0) return false;
        if (d >= kBevel) {
            *out = keyFaceColour(face, int(y));
        } else {
            *out = onLitEdge(face, x, y) ? kKeyHighlight : kKeyShadow;
        }
        return true;
    });
}

// A triangle kArrowHeight tall whose half-width changes linearly with t. An up arrow has its point
// at the top and a down arrow at the bottom, and the wide end is kArrowWidth / 2 * 2 = 10 pixels
// across.
void drawArrow(Canvas& canvas, float centreX, int top, bool up, Rgb colour) {
    const Box bounds{int(centreX) - kArrowWidth, top, int(centreX) + kArrowWidth,
                     top + kArrowHeight};
    paintShape(canvas, bounds, [=](float x, float y, Rgb* out) {
        const float t = (y - top) / kArrowHeight; // 0 at the top edge, 1 at the bottom
        if (t < 0 || t > 1) return false;
        const float halfWidth = (up ? t : 1 - t) * kArrowWidth / 2;
        if (std::fabs(x - centreX) > halfWidth) return false;
        *out = colour;
        return true;
    });
}

// One printed key: a caption, maybe a second line, maybe an arrow, stacked and centred.
struct Print {
    TextMask caption;
    TextMask line;
    int arrow = 0; // -1 down, +1 up
};

// A trailing + or - becomes an up or down arrow and is removed, so "VOL+" prints VOL over an up
// arrow. The caption is bold with 16/64-pixel tracking, and a second line is added when the
// stripped caption is listed in kSubCaptions.
Print keyPrint(const Fonts& fonts, const char* label) {
    std::string caption = label;
    Print print;
    if (!caption.empty() && (caption.back() == '+' || caption.back() == '-')) {
        print.arrow = caption.back() == '+' ? 1 : -1;
        caption.pop_back();
    }
    print.caption = renderText(fonts.bold, kCaptionSize, caption, 16);
    for (const SubCaption& sub : kSubCaptions)
        if (caption == sub.caption)
            print.line = renderText(fonts.bold, kSubCaptionSize, sub.line, 24);
    return print;
}

bool placePrint(Canvas& canvas, const Print& print, Box room, float centreX, Rgb colour,
                const char* label, std::string* error) {
    // Height stacks the caption, an optional line and an optional arrow, with kLineGap between
    // them. Width is the widest of the three. A 10-row caption, an 8-row line and an arrow give 10
    // + 3 + 8 + 3 + 6 = 30.
    int height = print.caption.height;
    int width = print.caption.width;
    if (print.line.height) height += kLineGap + print.line.height;
    width = std::max(width, print.line.width);
    if (print.arrow) height += kLineGap + kArrowHeight, width = std::max(width, kArrowWidth);
    const float half = width / 2.0f;
    // The centre is moved just enough to keep the widest part inside the room. The block is then
    // centred vertically, and integer division rounds down: 20 rows for a 15-row block starts 2
    // rows in.
    centreX = std::clamp(centreX, room.x0 + half, room.x1 + 1 - half);
    int y = room.y0 + (room.y1 + 1 - room.y0 - height) / 2;
    // A room narrower or shorter than the block gives the error with the key's label, before
    // anything is drawn.
    if (room.x1 + 1 - room.x0 < width || room.y1 + 1 - room.y0 < height) {
        *error = std::string("the print of key \"") + label + "\" does not fit below its lamp";
        return false;
    }
    // Each element is centred on centreX on its own and rounded to a whole pixel.
    drawMask(canvas, print.caption, int(std::lround(centreX - print.caption.width / 2.0f)), y,
             colour);
    y += print.caption.height + kLineGap;
    if (print.line.height) {
        drawMask(canvas, print.line, int(std::lround(centreX - print.line.width / 2.0f)), y,
                 colour);
        y += print.line.height + kLineGap;
    }
    if (print.arrow) drawArrow(canvas, centreX, y, print.arrow > 0, colour);
    return true;
}

float centreOf(Box box) {
    // The midpoint of an inclusive range: x0 10 and x1 19 give 15.0, the boundary that splits the
    // ten pixels five and five.
    return (box.x0 + box.x1 + 1) / 2.0f;
}

void drawDisplay(Canvas& canvas) {
    const Box glass = screenBox(kLargeMirrorRect);
    // The bezel is a ring 2 pixels deep just inside a rounded box 4 pixels larger than the glass.
    // Its interior is refused, so the glass loop below paints that area.
    const Box bezel = inset(glass, -4);
    paintShape(canvas, bezel, [bezel](float x, float y, Rgb* out) {
        const float d = insideDistance(bezel, 5.0f, x, y);
        if (d < 0 || d > 2) return false;
        *out = kBezel;
        return true;
    });
    // Dark glass with a faint diagonal sheen; the mirror's unlit dots show it through.
    for (int y = glass.y0; y <= glass.y1; ++y)
        for (int x = glass.x0; x <= glass.x1; ++x) {
            const Rgb base =
                mix(kDisplayTop, kDisplayBottom, float(y - glass.y0) / float(glass.y1 - glass.y0));
            // The sheen is a Gaussian across lines of constant x + 1.8y, measured from the glass
            // corner. At band 0 the pixel takes kGlassSheen fully, and at band ±95 the weight is
            // about e^-1.
            const float band = float(x - glass.x0) + 1.8f * float(y - glass.y0) - 190.0f;
            const float sheen = std::exp(-band * band / 9000.0f);
            // Each glass pixel is overwritten through a 1 x 1 box rather than blended.
            fillBox(canvas, {x, y, x, y}, mix(base, kGlassSheen, sheen));
        }
}

bool drawPresetBar(Canvas& canvas, const Fonts& fonts, std::string* error) {
    const Box bar = presetBarBox();
    // The bar's 1.5-pixel rim is lit or shaded like a key bevel, and its inside is flat red. The
    // presets are then visited in touch-map order, and previous tracks only preset keys.
    paintShape(canvas, bar, [bar](float x, float y, Rgb* out) {
        const float d = insideDistance(bar, 6.0f, x, y);
        if (d < 0) return false;
        if (d >= 1.5f)
            *out = kPresetRed;
        else
            *out = onLitEdge(bar, x, y) ? kPresetEdgeLight : kPresetEdgeDark;
        return true;
    });
    const TouchRegion* previous = nullptr;
    for (const TouchRegion& key : kTouchMap) {
        if (!isPresetKey(key)) continue;
        // The dead column between two presets becomes a groove across the bar.
        if (previous && previous->x1 + 1 < key.x0) {
            // The groove takes the column just left of the key and stops 5 rows short of the bar's
            // top and bottom.
            const int x = key.x0 - 1;
            fillBox(canvas, {x, bar.y0 + 5, x, bar.y1 - 5}, kPresetEdgeDark);
        }
        previous = &key;
        Print print;
        print.caption = renderText(fonts.bold, kPresetDigitSize, key.label);
        Box room = regionBox(key);
        // The digit gets the full region width, from kLabelPadding below the lamp down to 3 rows
        // above the bar's bottom edge.
        room.y0 = lampBox(key.indicator).y1 + 1 + kLabelPadding;
        room.y1 = bar.y1 - 3;
        if (!placePrint(canvas, print, room, centreOf(room), kPresetDigit, key.label, error))
            return false;
    }
    return true;
}

void drawExitCorner(Canvas& canvas, const Fonts& fonts) {
    const TextMask version = renderText(fonts.regular, 11, kVersionMark, 16);
    // The version mark is centred between kExitCornerMinX and the right screen edge, 2 rows from
    // the top. The 15-pixel frame under it ends at row kExitCornerMaxY - 2.
    const float centreX = (int(kExitCornerMinX) + kScreenWidth) / 2.0f;
    drawMask(canvas, version, int(std::lround(centreX - version.width / 2.0f)), 2, kLabel);
    // A boxed cross under the mark, inside the corner that ends the program.
    const int side = 15;
    const int left = int(centreX) - side / 2, top = int(kExitCornerMaxY) - side - 1;
    const Box frame{left, top, left + side - 1, top + side - 1};
    paintShape(canvas, frame, [frame](float x, float y, Rgb* out) {
        const float d = insideDistance(frame, 2.0f, x, y);
        if (d < 0) return false;
        const float cx = (frame.x0 + frame.x1 + 1) / 2.0f, cy = (frame.y0 + frame.y1 + 1) / 2.0f;
        const float u = x - cx, v = y - cy;
        // A sample is on the cross when it lies within 1.1 of either diagonal and within 4.2 of
        // the centre. Samples deeper than 1.3 inside the frame that are off the cross are refused,
        // which leaves the frame hollow.
        const bool onCross = std::fabs(std::fabs(u) - std::fabs(v)) < 1.1f &&
                             std::max(std::fabs(u), std::fabs(v)) < 4.2f;
        if (d > 1.3f && !onCross) return false;
        *out = kLabel;
        return true;
    });
}

Rgb nearestPaletteColour(Rgb c) {
    auto distance = [c](Rgb p) {
        const int dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
        return dr * dr + dg * dg + db * db;
    };
    // Picks the palette entry with the least squared RGB distance. On a tie min_element keeps the
    // earlier entry.
    return *std::min_element(std::begin(kPalette16), std::end(kPalette16),
                             [&](Rgb a, Rgb b) { return distance(a) < distance(b); });
}

// Centres a text line in a w x h band whose top is at y.
void drawCentredLine(Canvas& canvas, const TextMask& text, int x, int y, int w, int h, Rgb colour) {
    // Integer division puts an odd leftover pixel on the right or bottom side.
    drawMask(canvas, text, x + (w - text.width) / 2, y + (h - text.height) / 2, colour);
}

// An icon pasted at run time over a key shows that key's face behind its print: each band of
// kIconRowHeight rows repeats the face rows under the icon's rectangle.
bool iconCanvas(ScreenRect at, int width, int height, Canvas* icon, std::string* error) {
    const Box place = screenBox(at);
    // Takes the first pictured, non-preset key in touch-map order whose flat face (the face minus
    // its bevel) holds the whole rectangle. The icon may be wider or taller than the rectangle.
    // Its row y copies face row place.y0 + y % kIconRowHeight, using the face's own gradient.
    for (const TouchRegion& key : kTouchMap) {
        if (!isPicturedKey(key) || isPresetKey(key)) continue;
        const Box flat = inset(keyFaceBox(key), kBevel);
        if (place.x0 < flat.x0 || place.x1 > flat.x1 || place.y0 < flat.y0 || place.y1 > flat.y1)
            continue;
        *icon = makeCanvas(width, height, {});
        for (int y = 0; y < height; ++y)
            fillBox(*icon, {0, y, width - 1, y},
                    keyFaceColour(keyFaceBox(key), place.y0 + y % kIconRowHeight));
        return true;
    }
    *error = "an icon rectangle lies on no key face";
    return false;
}

} // namespace

bool drawPanelFace(const Fonts& fonts, Canvas* out, std::string* error) {
    // The drawing order matters. Display and preset bar come first, and a preset error leaves *out
    // untouched. Key faces and prints follow, then the exit corner. The clock and variant
    // rectangles are blacked out last so nothing drawn earlier survives there. A key with an empty
    // label gets a face only.
    Canvas face = makeCanvas(kScreenWidth, kScreenHeight, kBlack);
    drawDisplay(face);
    if (!drawPresetBar(face, fonts, error)) return false;
    for (const TouchRegion& key : kTouchMap) {
        if (!isPicturedKey(key) || isPresetKey(key)) continue;
        const Box box = keyFaceBox(key);
        drawKeyFace(face, box);
        if (!*key.label) continue;
        if (!placePrint(face, keyPrint(fonts, key.label), inset(box, kBevel + kLabelPadding),
                        centreOf(box), kLabel, key.label, error))
            return false;
    }
    drawExitCorner(face, fonts);
    // The clock line and the link variant mark are drawn over plain black at run time.
    fillBox(face, screenBox(kClockRect), kBlack);
    fillBox(face, screenBox(kVariantIconRect), kBlack);
    *out = std::move(face);
    return true;
}

Canvas drawGlowSheet(int sheetId) {
    // Only the first kLampWidth columns get a lamp, and the rest of the sheet stays unlit. t = (1
    // - d) / 0.6 is clamped to 0..1, so d ≤ 0.4 is fully lit and d ≥ 1 is unlit. The smoothstep
    // t²(3 - 2t) at d = 0.7 gives 0.5.
    const bool red = sheetId == int(GlowSheet::preset);
    const Rgb unlit = red ? kPresetRed : kBlack;
    const Rgb lit = red ? kGlowRed : kGlowGrey;
    Canvas sheet = makeCanvas(kGlowSheetWidth, kLampHeight, unlit);
    for (int y = 0; y < kLampHeight; ++y)
        for (int x = 0; x < kLampWidth; ++x) {
            // Against these divisors the outer columns land beyond d = 1 and the top and bottom
            // rows at exactly 1, so the lamp's rim pixels stay unlit.
            const float dx = (x + 0.5f - kLampWidth / 2.0f) / (kLampWidth / 2.0f - 1.0f);
            const float dy = (y + 0.5f - kLampHeight / 2.0f) / (kLampHeight / 2.0f - 0.5f);
            const float d = std::hypot(dx, dy);
            const float t = std::clamp((1.0f - d) / 0.6f, 0.0f, 1.0f);
            sheet.pixels[size_t(y) * kGlowSheetWidth + size_t(x)] =
                mix(unlit, lit, t * t * (3 - 2 * t));
        }
    return sheet;
}

bool drawUsbIcon(const Fonts& fonts, Canvas* out, std::string* error) {
    Canvas icon;
    // Two bands of kIconRowHeight, one label centred in each.
    if (!iconCanvas(kUsbIconRect, kUsbIconRect.w, 2 * kIconRowHeight, &icon, error)) return false;
    const char* rows[] = {"USB AUDIO", "USB NAVI"};
    for (int row = 0; row < 2; ++row)
        drawCentredLine(icon, renderText(fonts.bold, kIconTextSize, rows[row], 16), 0,
                        row * kIconRowHeight, icon.width, kIconRowHeight, kLabel);
    *out = std::move(icon);
    return true;
}

bool drawAuxIcon(const Fonts& fonts, Canvas* out, std::string* error) {
    Canvas icon;
    // The icon is one row taller than two bands. Each band holds the text and a loop, centred
    // together as a block, and the second band is dimmed.
    if (!iconCanvas(kAuxIconRect, kAuxIconRect.w, 2 * kIconRowHeight + 1, &icon, error))
        return false;
    const TextMask text = renderText(fonts.bold, kIconTextSize, "AUX", 16);
    constexpr float kLoopRadius = 5.0f, kLoopThickness = 1.8f;
    constexpr float kGapStart = -1.2f, kGapEnd = -0.1f; // radians, y downwards
    const int gap = 4;
    // The block is the text, a 4-pixel gap, the loop's 10-pixel diameter and 2 more pixels.
    const int width = text.width + gap + int(2 * kLoopRadius) + 2;
    const int left = (icon.width - width) / 2;
    for (int row = 0; row < 2; ++row) {
        const Rgb colour = row == 0 ? kLabel : kDimLabel;
        const int top = row * kIconRowHeight;
        drawCentredLine(icon, text, left, top, text.width, kIconRowHeight, colour);
        const float cx = left + text.width + gap + kLoopRadius + 1,
                    cy = top + kIconRowHeight / 2.0f;
        // A ring with an arrowhead where it stops: the loop of the auto-off setting.
        const float tipAngle = kGapStart;
        // The arrowhead sits where the ring stops, at angle kGapStart. Its tip lies 3.5 pixels
        // along the loop's tangent, and its base corners lie 3 pixels to each side of the ring,
        // 0.5 back.
        const float ex = cx + kLoopRadius * std::cos(tipAngle),
                    ey = cy + kLoopRadius * std::sin(tipAngle);
        const float tx = -std::sin(tipAngle), ty = std::cos(tipAngle); // along the loop
        const float ax = ex + tx * 3.5f, ay = ey + ty * 3.5f;          // tip
        const float bx = ex - ty * 3.0f - tx * 0.5f, by = ey + tx * 3.0f - ty * 0.5f;
        const float qx = ex + ty * 3.0f - tx * 0.5f, qy = ey - tx * 3.0f - ty * 0.5f;
        auto side = [](float px, float py, float x0, float y0, float x1, float y1) {
            return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
        };
        // The bounds reach 9 pixels each side of the loop centre, enough for the radius-5 ring and
        // its head.
        paintShape(icon, {int(cx) - 9, top, int(cx) + 9, top + kIconRowHeight - 1},
                   [&](float x, float y, Rgb* pixel) {
                       const float angle = std::atan2(y - cy, x - cx);
                       // atan2 runs over -π..π with y pointing down, so the gap from -1.2 to -0.1
                       // radians is the upper-right arc.
                       const bool inGap = angle > kGapStart && angle < kGapEnd;
                       const bool onRing = !inGap && std::fabs(std::hypot(x - cx, y - cy) -
                                                               kLoopRadius) <= kLoopThickness / 2;
                       const float s1 = side(x, y, ax, ay, bx, by), s2 = side(x, y, bx, by, qx, qy),
                                   s3 = side(x, y, qx, qy, ax, ay);
                       // A sample is inside the head when all three edge cross products share a
                       // sign, whichever way the corners wind.
                       const bool onHead =
                           (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
                       if (!(onRing || onHead)) return false;
                       *pixel = colour;
                       return true;
                   });
    }
    *out = std::move(icon);
    return true;
}

// Nothing pastes the timer icon; it takes the look of the USB icon's key all the same.
bool drawTimerIcon(const Fonts& fonts, Canvas* out, std::string* error) {
    Canvas icon;
    // Uses the USB rectangle only to pick the key face, then makes its own 73-pixel-wide icon with
    // three bands.
    if (!iconCanvas(kUsbIconRect, kTimerIconWidth, 3 * kIconRowHeight, &icon, error)) return false;
    const char* rows[] = {"TIMER 3", "TIMER 7", "TIMER OFF"};
    for (int row = 0; row < 3; ++row)
        drawCentredLine(icon, renderText(fonts.bold, kIconTextSize, rows[row], 16), 0,
                        row * kIconRowHeight, icon.width, kIconRowHeight, kLabel);
    *out = std::move(icon);
    return true;
}

Canvas drawVariantIcon(const Fonts& fonts) {
    // Three cells of kVariantCellWidth plus one extra column, each with its text centred in the
    // cell's listed palette colour.
    Canvas icon = makeCanvas(3 * kVariantCellWidth + 1, kVariantIconRect.h, kBlack);
    const struct {
        const char* text;
        Rgb colour;
    } cells[] = {{"V1", kPalette16[7]}, {"V2", kPalette16[7]}, {"X", kPalette16[9]}};
    for (int cell = 0; cell < 3; ++cell)
        drawCentredLine(icon, renderText(fonts.bold, 9, cells[cell].text), cell * kVariantCellWidth,
                        0, kVariantCellWidth, icon.height, cells[cell].colour);
    // Every pixel, antialiased text edges included, snaps to its nearest palette entry, so the
    // icon holds only those 16 colours.
    for (Rgb& pixel : icon.pixels) pixel = nearestPaletteColour(pixel);
    return icon;
}
