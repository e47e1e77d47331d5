/*
 * Draws artwork in software onto an RGB canvas stored row by row as width times height pixels,
 * with boxes given as inclusive pixel rectangles. fillBox, blendPixel and drawMask clip to the
 * canvas, but pixelAt does no bounds check. insideDistance and onLitEdge measure a sample point
 * against a rounded box so callers can choose a colour for each point. For text, openFonts must
 * succeed before its faces go to renderText, which returns an alpha mask cropped to the ink for
 * drawMask. closeFonts releases the faces and shuts fontconfig down.
 */
#include <algorithm>
#include <cmath>

#include <fontconfig/fontconfig.h>

#include "tools/artwork.h"

Canvas makeCanvas(int width, int height, Rgb fill) {
    return Canvas{width, height, std::vector<Rgb>(size_t(width) * size_t(height), fill)};
}

Rgb pixelAt(const Canvas& canvas, int x, int y) {
    return canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)];
}

void fillBox(Canvas& canvas, Box box, Rgb colour) {
    for (int y = std::max(box.y0, 0); y <= std::min(box.y1, canvas.height - 1); ++y)
        for (int x = std::max(box.x0, 0); x <= std::min(box.x1, canvas.width - 1); ++x)
            canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)] = colour;
}

Rgb mix(Rgb a, Rgb b, float t) {
    auto channel = [t](uint8_t from, uint8_t to) {
        // Adding 0.5 before truncating rounds to nearest; mixing 0 towards 255 at t=0.4 gives
        // 102.5, which becomes 102.
        return uint8_t(std::clamp(from + (to - from) * t + 0.5f, 0.0f, 255.0f));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

void blendPixel(Canvas& canvas, int x, int y, Rgb colour, float alpha) {
    // Points off the canvas and zero or negative alpha leave the pixel untouched.
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height || alpha <= 0) return;
    Rgb& pixel = canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)];
    pixel = alpha >= 1 ? colour : mix(pixel, colour, alpha);
}

float insideDistance(Box box, float radius, float x, float y) {
    // The far edges sit one past the inclusive x1 and y1, so a box from 0 to 9 spans edges 0 to
    // 10.
    const float x0 = box.x0, y0 = box.y0, x1 = box.x1 + 1.0f, y1 = box.y1 + 1.0f;
    if (x < x0 || y < y0 || x > x1 || y > y1) return -1;
    const float cx = std::clamp(x, x0 + radius, x1 - radius);
    const float cy = std::clamp(y, y0 + radius, y1 - radius);
    // The arc applies only when both coordinates fall in a corner zone. With a box from 0 to 9 and
    // radius 3, the point (0.5, 0.5) clamps to (3, 3) and is 3.54 away, which gives -1. The point
    // (5, 1) keeps its x, so it falls through to the straight-edge distance of 1.
    if (cx != x && cy != y) {
        const float d = radius - std::hypot(x - cx, y - cy);
        return d < 0 ? -1 : d;
    }
    return std::min({x - x0, y - y0, x1 - x, y1 - y});
}

bool onLitEdge(Box box, float x, float y) {
    // True when the point is nearer the top or left edge than the bottom or right one.
    return std::min(y - box.y0, x - box.x0) < std::min(box.y1 + 1 - y, box.x1 + 1 - x);
}

static FT_Face openFace(FT_Library library, const char* pattern, std::string* error) {
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    // The query pattern is destroyed once matching is done, and the match is destroyed on every
    // path below.
    FcPatternDestroy(wanted);
    FT_Face face = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The face index picks a face inside a collection file and stays 0 when none is given.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) {
            *error = std::string("cannot open font file ") + reinterpret_cast<char*>(file);
            face = nullptr;
        }
    } else {
        *error = std::string("fontconfig finds no font for ") + pattern;
    }
    if (match) FcPatternDestroy(match);
    return face;
}

bool openFonts(Fonts* fonts, std::string* error) {
    if (!FcInit()) {
        *error = "fontconfig cannot start";
        return false;
    }
    if (FT_Init_FreeType(&fonts->library) != 0) {
        *error = "FreeType cannot start";
        return false;
    }
    // Both faces are tried even if the first fails, so error holds only the last failure.
    fonts->regular = openFace(fonts->library, "Liberation Sans:style=Regular", error);
    fonts->bold = openFace(fonts->library, "Liberation Sans:style=Bold", error);
    return fonts->regular && fonts->bold;
}

void closeFonts(Fonts* fonts) {
    if (fonts->regular) FT_Done_Face(fonts->regular);
    if (fonts->bold) FT_Done_Face(fonts->bold);
    if (fonts->library) FT_Done_FreeType(fonts->library);
    *fonts = Fonts{};
    FcFini();
}

TextMask renderText(FT_Face face, int pixelSize, const std::string& text, int tracking) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
    // Draw on a roomy scratch line first, then crop to the ink so callers can centre by it.
    const int scratchWidth = int(text.size() + 2) * pixelSize * 2;
    const int scratchHeight = pixelSize * 3;
    const int baseline = pixelSize * 2;
    std::vector<uint8_t> scratch(size_t(scratchWidth) * size_t(scratchHeight), 0);
    long penX = long(pixelSize) * 64; // 26.6 fixed point
    FT_UInt previous = 0;
    for (unsigned char ch : text) {
        // Each byte is looked up as its own character code.
        FT_UInt glyph = FT_Get_Char_Index(face, ch);
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kern{};
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kern);
            penX += kern.x;
        }
        // A glyph that fails to load is skipped without advancing the pen.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Adding 32 before shifting rounds the 26.6 pen position to the nearest whole pixel.
        const int left = int((penX + 32) >> 6) + slot->bitmap_left;
        const int top = baseline - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int x = left + int(col), y = top + int(row);
                if (x < 0 || y < 0 || x >= scratchWidth || y >= scratchHeight) continue;
                uint8_t& cell = scratch[size_t(y) * size_t(scratchWidth) + size_t(x)];
                // Taking the maximum keeps overlapping glyphs from erasing each other's ink.
                cell = std::max(cell, bitmap.buffer[long(row) * bitmap.pitch + long(col)]);
            }
        // Unhinted advances keep the spacing even; hinted ones drift by whole pixels.
        penX += (slot->linearHoriAdvance >> 10) + tracking;
        previous = glyph;
    }
    int x0 = scratchWidth, y0 = scratchHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < scratchHeight; ++y)
        for (int x = 0; x < scratchWidth; ++x)
            if (scratch[size_t(y) * size_t(scratchWidth) + size_t(x)]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    TextMask mask;
    // Text with no visible ink returns a default TextMask.
    if (x1 < 0) return mask;
    mask.width = x1 - x0 + 1;
    mask.height = y1 - y0 + 1;
    mask.alpha.resize(size_t(mask.width) * size_t(mask.height));
    for (int y = 0; y < mask.height; ++y)
        std::copy_n(&scratch[size_t(y0 + y) * size_t(scratchWidth) + size_t(x0)], mask.width,
                    &mask.alpha[size_t(y) * size_t(mask.width)]);
    return mask;
}

void drawMask(Canvas& canvas, const TextMask& mask, int x, int y, Rgb colour) {
    for (int row = 0; row < mask.height; ++row)
        for (int col = 0; col < mask.width; ++col)
            blendPixel(canvas, x + col, y + row, colour,
                       mask.alpha[size_t(row) * size_t(mask.width) + size_t(col)] / 255.0f);
}
