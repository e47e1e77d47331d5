// Text through FreeType, the face found by fontconfig. Faces and rendered glyphs are cached
// because the clock line is drawn on every repaint.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_ADVANCES_H
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fonts.h"
#include "platform/surfaces.h"
#include "platform/surfaces_internal.h"

namespace platform {

namespace {

struct CachedFace {
    std::string family;
    int weight = 0;
    FT_Face face = nullptr;   // null when fontconfig found nothing usable
    int64_t averageWidth = 0; // font units; 0 when the face lacks the letters to measure
    FT_F26Dot6 sizeX = 0;     // the size last set on the face
    FT_F26Dot6 sizeY = 0;
};

struct Glyph {
    FT_Pos advance = 0; // 26.6
    int left = 0;
    int top = 0; // rows above the baseline
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;
};

// The size a face is set to for a cell height and an average character width, and where the
// baseline lies in the cell.
struct Scale {
    FT_F26Dot6 sizeX = 0;
    FT_F26Dot6 sizeY = 0;
    int ascent = 0;
};

using GlyphKey = std::tuple<FT_Face, FT_F26Dot6, FT_F26Dot6, char32_t>;

constexpr size_t kMaxCachedGlyphs = 4096;
constexpr int kMaxTextCell = 2048; // larger cells would make glyph bitmaps of any size

struct Text {
    std::mutex mutex; // drawing is single-threaded in the program; tests draw in parallel
    FT_Library library = nullptr;
    std::vector<CachedFace> faces;
    std::map<GlyphKey, Glyph> glyphs;
};
Text gText;

// The classic average character width: lower-case letters and the blank weighted by how often
// they occur in English text. Newer fonts store an average over all glyphs instead, which would
// make a width hint squeeze a metric-compatible face narrower than the face it stands in for.
constexpr struct {
    char letter;
    int weight;
} kLetterWeights[] = {
    {'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20},  {'g', 14},
    {'h', 42}, {'i', 63}, {'j', 3},  {'k', 6},  {'l', 35},  {'m', 20},  {'n', 56},
    {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49}, {'s', 56},  {'t', 71},  {'u', 31},
    {'v', 10}, {'w', 18}, {'x', 3},  {'y', 18}, {'z', 2},   {' ', 166},
};

int64_t measureAverageWidth(FT_Face face) {
    int64_t total = 0;
    for (const auto& entry : kLetterWeights) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(entry.letter));
        FT_Fixed advance = 0;
        if (index == 0 || FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
        total += int64_t{advance} * entry.weight;
    }
    return total / 1000;
}

FT_Face openMatch(const std::string& family, int weight) {
    std::string file;
    int index = 0;
    FT_Face face = nullptr;
    if (!findFontFile(family, weight, &file, &index) ||
        FT_New_Face(gText.library, file.c_str(), index, &face) != 0)
        return nullptr;
    return face;
}

// At exit, so leak checkers see fontconfig's and FreeType's memory handed back.
void releaseTextCache() {
    std::lock_guard<std::mutex> lock(gText.mutex);
    gText.glyphs.clear();
    for (CachedFace& cached : gText.faces)
        if (cached.face) FT_Done_Face(cached.face);
    gText.faces.clear();
    FT_Done_FreeType(gText.library);
    gText.library = nullptr;
    FcFini();
}

CachedFace* faceFor(const std::string& family, int weight) {
    for (CachedFace& cached : gText.faces)
        if (cached.family == family && cached.weight == weight) return &cached;
    if (!gText.library) {
        if (FT_Init_FreeType(&gText.library) != 0) {
            gText.library = nullptr;
            return nullptr;
        }
        std::atexit(releaseTextCache);
    }
    FT_Face face = openMatch(family, weight);
    if (!face) face = openMatch("sans-serif", weight);
    gText.faces.push_back(
        {family, weight, face, face && FT_IS_SCALABLE(face) ? measureAverageWidth(face) : 0, 0, 0});
    return &gText.faces.back();
}

// Height is the whole cell (ascent plus descent), as the panel's font records give it, and
// width the average character width; both map onto the face's own metrics.
Scale scaleFor(const CachedFace& cached, int height, int width) {
    const FT_Face face = cached.face;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    int64_t ascentUnits = face->ascender;
    int64_t cellUnits = int64_t{face->ascender} - face->descender;
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        ascentUnits = os2->usWinAscent;
        cellUnits = int64_t{os2->usWinAscent} + os2->usWinDescent;
    }
    Scale scale;
    if (!FT_IS_SCALABLE(face) || cellUnits <= 0) {
        scale.sizeY = int64_t{height} * 64;
        scale.sizeX = scale.sizeY;
        return scale;
    }
    const int64_t unitsPerEm = face->units_per_EM;
    scale.sizeY = int64_t{height} * 64 * unitsPerEm / cellUnits;
    scale.sizeX = scale.sizeY;
    const int64_t averageWidth =
        cached.averageWidth > 0 ? cached.averageWidth : (os2 ? os2->xAvgCharWidth : 0);
    if (width > 0 && averageWidth > 0)
        scale.sizeX = int64_t{width} * 64 * unitsPerEm / averageWidth;
    scale.ascent = static_cast<int>((int64_t{height} * ascentUnits + cellUnits / 2) / cellUnits);
    return scale;
}

bool applyScale(CachedFace& cached, Scale& scale) {
    if (cached.sizeX == scale.sizeX && cached.sizeY == scale.sizeY) return true;
    FT_Error error = FT_IS_SCALABLE(cached.face)
                         ? FT_Set_Char_Size(cached.face, scale.sizeX, scale.sizeY, 72, 72)
                         : FT_Set_Pixel_Sizes(cached.face, 0, scale.sizeY / 64);
    if (error) return false;
    cached.sizeX = scale.sizeX;
    cached.sizeY = scale.sizeY;
    return true;
}

const Glyph& glyphFor(FT_Face face, const Scale& scale, char32_t codepoint) {
    GlyphKey key{face, scale.sizeX, scale.sizeY, codepoint};
    auto found = gText.glyphs.find(key);
    if (found != gText.glyphs.end()) return found->second;
    Glyph& glyph = gText.glyphs[key];
    if (FT_Load_Char(face, codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return glyph;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.advance = slot->advance.x;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    for (int y = 0; y < glyph.rows; ++y) {
        const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        for (int x = 0; x < glyph.width; ++x)
            glyph.coverage[static_cast<size_t>(y) * glyph.width + x] =
                mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255 : row[x];
    }
    return glyph;
}

// Invalid bytes show as U+FFFD one by one, so the rest of the line still shows.
std::u32string decodeUtf8(const std::string& text) {
    constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xE  ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        char32_t codepoint = extra >= 0 ? lead & kLeadMask[extra] : 0;
        bool valid = extra >= 0 && i + extra < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codepoint = codepoint << 6 | (next & 0x3F);
        }
        valid = valid && codepoint >= kSmallest[extra] && codepoint <= 0x10FFFF &&
                (codepoint < 0xD800 || codepoint > 0xDFFF);
        out += valid ? codepoint : U'\uFFFD';
        i += valid ? extra + 1 : 1;
    }
    return out;
}

uint32_t blend(uint32_t under, uint32_t over, uint32_t alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (over >> shift) & 0xFF;
        const uint32_t b = (under >> shift) & 0xFF;
        out |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

} // namespace

void prepareTextFace(const TextStyle& style) {
    std::lock_guard<std::mutex> lock(gText.mutex);
    faceFor(style.family, style.weight);
}

void drawTextCentred(Surface* surface, int left, int top, int right, int bottom,
                     const std::string& text, const TextStyle& style) {
    if (!surface || text.empty() || style.height <= 0 || style.height > kMaxTextCell ||
        style.width < 0 || style.width > kMaxTextCell)
        return;
    const Bitmap& target = pixelsReady(*surface->selected);
    if (!target.bits) return;
    const int clipLeft = std::max(left, 0);
    const int clipTop = std::max(top, 0);
    const int clipRight = std::min(right, target.width);
    const int clipBottom = std::min(bottom, target.height);
    if (clipLeft >= clipRight || clipTop >= clipBottom) return;

    std::lock_guard<std::mutex> lock(gText.mutex);
    // Only here: the line below keeps pointers into the cache while it is laid out.
    if (gText.glyphs.size() >= kMaxCachedGlyphs) gText.glyphs.clear();
    CachedFace* cached = faceFor(style.family, style.weight);
    if (!cached || !cached->face) return;
    Scale scale = scaleFor(*cached, style.height, style.width);
    if (!applyScale(*cached, scale)) return;
    if (!FT_IS_SCALABLE(cached->face))
        scale.ascent = static_cast<int>(cached->face->size->metrics.ascender >> 6);

    const std::u32string codepoints = decodeUtf8(text);
    std::vector<const Glyph*> line;
    FT_Pos textWidth = 0;
    for (char32_t codepoint : codepoints) {
        line.push_back(&glyphFor(cached->face, scale, codepoint));
        textWidth += line.back()->advance;
    }
    const int64_t widthPixels = (textWidth + 32) >> 6;
    const int64_t textLeft = left + (int64_t{right} - left - widthPixels) / 2;

    // The text's own box takes the background colour, as an opaque text cell does.
    const int64_t boxLeft = std::max<int64_t>(textLeft, clipLeft);
    const int64_t boxRight = std::min<int64_t>(textLeft + widthPixels, clipRight);
    const int64_t boxBottom = std::min<int64_t>(int64_t{top} + style.height, clipBottom);
    for (int64_t y = clipTop; y < boxBottom; ++y)
        for (int64_t x = boxLeft; x < boxRight; ++x)
            storeRgb(target, static_cast<int>(x), static_cast<int>(y), style.backgroundRgb);

    const int64_t baseline = int64_t{top} + scale.ascent;
    FT_Pos pen = 0;
    for (const Glyph* glyph : line) {
        const int64_t originX = textLeft + ((pen + 32) >> 6) + glyph->left;
        const int64_t originY = baseline - glyph->top;
        pen += glyph->advance;
        for (int gy = 0; gy < glyph->rows; ++gy) {
            const int64_t y = originY + gy;
            if (y < clipTop || y >= clipBottom) continue;
            for (int gx = 0; gx < glyph->width; ++gx) {
                const int64_t x = originX + gx;
                const uint8_t alpha = glyph->coverage[static_cast<size_t>(gy) * glyph->width + gx];
                if (alpha == 0 || x < clipLeft || x >= clipRight) continue;
                const int px = static_cast<int>(x);
                const int py = static_cast<int>(y);
                storeRgb(target, px, py, blend(loadRgb(target, px, py), style.textRgb, alpha));
            }
        }
    }
}

} // namespace platform
