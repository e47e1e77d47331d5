// The artwork generator's pictures and the small raster kit they are drawn with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Box {
    int x0, y0, x1, y1; // inclusive
};

struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // top row first
};

Canvas makeCanvas(int width, int height, Rgb fill);
Rgb pixelAt(const Canvas& canvas, int x, int y);
void fillBox(Canvas& canvas, Box box, Rgb colour);
// Mixes colour over the pixel with weight alpha (0..1); points outside are skipped.
void blendPixel(Canvas& canvas, int x, int y, Rgb colour, float alpha);
Rgb mix(Rgb a, Rgb b, float t);

// Distance from (x, y) inside a rounded box to its edge, or -1 outside.
float insideDistance(Box box, float radius, float x, float y);

// Light falls from the top left: those edges of a bevel catch it, the others lie in shade.
bool onLitEdge(Box box, float x, float y);

// Antialiased shapes: paint(x, y) is asked at 4 x 4 points of every pixel of bounds and tells
// the colour there, or false where the point lies outside the shape.
template <class Paint>
void paintShape(Canvas& canvas, Box bounds, Paint paint) {
    constexpr int kSteps = 4;
    for (int y = bounds.y0; y <= bounds.y1; ++y)
        for (int x = bounds.x0; x <= bounds.x1; ++x) {
            float r = 0, g = 0, b = 0;
            int hits = 0;
            for (int sy = 0; sy < kSteps; ++sy)
                for (int sx = 0; sx < kSteps; ++sx) {
                    Rgb c;
                    if (!paint(x + (sx + 0.5f) / kSteps, y + (sy + 0.5f) / kSteps, &c)) continue;
                    r += c.r, g += c.g, b += c.b;
                    ++hits;
                }
            if (hits == 0) continue;
            Rgb average{uint8_t(r / hits + 0.5f), uint8_t(g / hits + 0.5f),
                        uint8_t(b / hits + 0.5f)};
            blendPixel(canvas, x, y, average, float(hits) / (kSteps * kSteps));
        }
}

// Faces found through fontconfig.
struct Fonts {
    FT_Library library = nullptr;
    FT_Face regular = nullptr;
    FT_Face bold = nullptr;
};
bool openFonts(Fonts* fonts, std::string* error);
void closeFonts(Fonts* fonts);

// Antialiased coverage of a line of text, cropped to its ink.
struct TextMask {
    int width = 0, height = 0;
    std::vector<uint8_t> alpha;
};
// tracking: extra space between letters in 1/64 pixel.
TextMask renderText(FT_Face face, int pixelSize, const std::string& text, int tracking = 0);
void drawMask(Canvas& canvas, const TextMask& mask, int x, int y, Rgb colour);

// The pictures. Panel face errors name the key whose label does not fit its room.
bool drawPanelFace(const Fonts& fonts, Canvas* out, std::string* error);
Canvas drawGlowSheet(int sheetId);
// The icons fail when their run-time rectangle lies on no key face.
bool drawUsbIcon(const Fonts& fonts, Canvas* out, std::string* error);
bool drawAuxIcon(const Fonts& fonts, Canvas* out, std::string* error);
bool drawTimerIcon(const Fonts& fonts, Canvas* out, std::string* error);
Canvas drawVariantIcon(const Fonts& fonts);
// variant 0 is the built-in photograph, 1 the default wallpaper of a fresh card.
Canvas drawPhoto(int variant);

// The desktop icon, size x size pixels, with its own coverage for a transparent background.
struct Icon {
    Canvas canvas;
    std::vector<uint8_t> alpha;
};
Icon drawAppIcon(int size);
