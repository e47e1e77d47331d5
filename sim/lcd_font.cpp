#include "sim/lcd_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fonts.h"
#include "sim/sim.h"

namespace sim {

namespace {

struct MonoGlyph {
    int left = 0;
    int top = 0; // rows above the baseline
    int width = 0;
    int rows = 0;
    int advance = 0;           // pixels
    std::vector<uint8_t> bits; // one byte a pixel, 1 = ink
};

struct Font {
    // At exit, so leak checkers see fontconfig's and FreeType's memory handed back.
    ~Font() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
        if (tried) FcFini();
    }
    std::mutex mutex; // simulators of several threads draw through one face
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int sizeSet = 0;
    std::map<std::pair<int, char>, MonoGlyph> glyphs;
};

Font& font() {
    static Font instance;
    return instance;
}

// A bold face reads better at LCD sizes; fontconfig falls back to the regular one.
FT_Face openMonospaceFace(FT_Library library) {
    std::string file;
    int index = 0;
    FT_Face face = nullptr;
    if (!platform::findFontFile("monospace", 700, &file, &index) ||
        FT_New_Face(library, file.c_str(), index, &face) != 0)
        return nullptr;
    return face;
}

// Called with the font locked.
bool ready(Font& f) {
    if (!f.tried) {
        f.tried = true;
        if (FT_Init_FreeType(&f.library) == 0) f.face = openMonospaceFace(f.library);
    }
    return f.face != nullptr;
}

bool setSize(Font& f, int pixelHeight) {
    if (f.sizeSet == pixelHeight) return true;
    if (FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(pixelHeight)) != 0) return false;
    f.sizeSet = pixelHeight;
    return true;
}

const MonoGlyph* glyphFor(Font& f, int pixelHeight, char c) {
    auto key = std::make_pair(pixelHeight, c);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end()) return &it->second;
    MonoGlyph glyph;
    FT_UInt index = FT_Get_Char_Index(f.face, FT_ULong(uint8_t(c)));
    if (FT_Load_Glyph(f.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
        const FT_Bitmap& bitmap = f.face->glyph->bitmap;
        glyph.left = f.face->glyph->bitmap_left;
        glyph.top = f.face->glyph->bitmap_top;
        glyph.width = int(bitmap.width);
        glyph.rows = int(bitmap.rows);
        glyph.advance = int((f.face->glyph->advance.x + 32) >> 6);
        glyph.bits.assign(size_t(glyph.width) * size_t(glyph.rows), 0);
        for (int y = 0; y < glyph.rows; y++) {
            const uint8_t* row = bitmap.buffer + y * bitmap.pitch;
            for (int x = 0; x < glyph.width; x++)
                glyph.bits[size_t(y * glyph.width + x)] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                                              ? (row[x / 8] >> (7 - x % 8)) & 1
                                                              : row[x] >= 128;
        }
    }
    return &f.glyphs.emplace(key, std::move(glyph)).first->second;
}

// Each glyph's own advance: a face's max_advance counts its widest glyph of any script, which in
// some monospace faces is three times the width of a Latin letter.
int textWidth(Font& f, int pixelHeight, std::string_view text) {
    int width = 0;
    for (char c : text) width += glyphFor(f, pixelHeight, c)->advance;
    return width;
}

// The capitals' top lies a fifth of the size below `top` whatever the face: ascenders differ
// between monospace faces by up to a sixth of the size, which would move a line with the face.
int baselineFor(Font& f, int top, int pixelHeight) {
    return top + (pixelHeight + 2) / 5 + glyphFor(f, pixelHeight, 'H')->top;
}

} // namespace

int lcdTextWidth(int pixelHeight, std::string_view text) {
    Font& f = font();
    std::lock_guard lock(f.mutex);
    if (!ready(f) || !setSize(f, pixelHeight)) return 0;
    return textWidth(f, pixelHeight, text);
}

LcdRows lcdTextRows(int top, int pixelHeight, std::string_view text) {
    Font& f = font();
    std::lock_guard lock(f.mutex);
    if (text.empty() || !ready(f) || !setSize(f, pixelHeight)) return {0, 0};
    const int baseline = baselineFor(f, top, pixelHeight);
    int first = kLcdHeight, end = 0;
    for (char c : text) {
        const MonoGlyph* glyph = glyphFor(f, pixelHeight, c);
        if (glyph->rows == 0) continue;
        first = std::min(first, baseline - glyph->top);
        end = std::max(end, baseline - glyph->top + glyph->rows);
    }
    first = std::max(first, 0);
    end = std::min(end, kLcdHeight);
    return first < end ? LcdRows{first, end} : LcdRows{0, 0};
}

int drawLcdText(uint8_t* pixels, int x, int top, int pixelHeight, std::string_view text,
                uint8_t ink, LcdRows clip) {
    Font& f = font();
    std::lock_guard lock(f.mutex);
    if (!ready(f) || !setSize(f, pixelHeight)) return 0;
    const int baseline = baselineFor(f, top, pixelHeight);
    const int firstRow = std::max(clip.first, 0), endRow = std::min(clip.end, kLcdHeight);
    int pen = x;
    for (char c : text) {
        const MonoGlyph* glyph = glyphFor(f, pixelHeight, c);
        for (int gy = 0; gy < glyph->rows; gy++) {
            int py = baseline - glyph->top + gy;
            if (py < firstRow || py >= endRow) continue;
            for (int gx = 0; gx < glyph->width; gx++) {
                int px = pen + glyph->left + gx;
                if (px < 0 || px >= kLcdWidth) continue;
                if (glyph->bits[size_t(gy * glyph->width + gx)]) pixels[py * kLcdWidth + px] = ink;
            }
        }
        pen += glyph->advance;
    }
    return pen - x;
}

} // namespace sim
