// Draws the program's built-in bitmaps and the default wallpaper at build time.
//   make_artwork --cpp OUT.cpp   the resource table, with the pixel data in files beside it
//   make_artwork --png-dir DIR   every picture as a PNG, to look at
//   make_artwork --icon-dir DIR  the desktop icon as DIR/hicolor/NxN/apps/frontpanel.png
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>

#include "resources/resources.h"
#include "tools/artwork.h"

namespace {

struct Picture {
    int id;
    Canvas canvas;
};

// Packs the canvas as three bytes per pixel in blue, green, red order, rows in canvas order (top
// first), with no row padding; a 2 x 1 canvas gives 6 bytes. This is the layout the generated
// table's header comment describes.
std::vector<uint8_t> bgrBytes(const Canvas& canvas) {
    std::vector<uint8_t> bytes;
    bytes.reserve(canvas.pixels.size() * 3);
    for (Rgb p : canvas.pixels) bytes.insert(bytes.end(), {p.b, p.g, p.r});
    return bytes;
}

// Appends value low byte first, keeping only the lowest `bytes` bytes; 0x0102 with bytes 2 pushes
// 0x02 then 0x01.
void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A 24-bit Windows bitmap file: the headers, then the rows bottom first, each padded to 4 bytes.
std::vector<uint8_t> bmpFile(const Canvas& canvas) {
    // Each row's byte length is rounded up to a multiple of 4: width 5 gives 15 bytes, (15 + 3) &
    // ~3 = 16, so each row gets one padding byte.
    const uint32_t stride = (uint32_t(canvas.width) * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(canvas.height);
    // A 14-byte file header plus a 40-byte info header, so the pixel data begins at offset 54.
    // That offset is written into the file header below.
    const uint32_t headersSize = 14 + 40;
    std::vector<uint8_t> file;
    file.reserve(headersSize + imageSize);
    file.push_back('B');
    file.push_back('M');
    putLittleEndian(file, headersSize + imageSize, 4);
    putLittleEndian(file, 0, 4); // reserved
    putLittleEndian(file, headersSize, 4);
    putLittleEndian(file, 40, 4);
    putLittleEndian(file, uint32_t(canvas.width), 4);
    putLittleEndian(file, uint32_t(canvas.height), 4); // positive: bottom row first
    putLittleEndian(file, 1, 2);                       // planes
    putLittleEndian(file, 24, 2);
    putLittleEndian(file, 0, 4); // uncompressed
    putLittleEndian(file, imageSize, 4);
    putLittleEndian(file, 2835, 4); // 72 dots per inch
    putLittleEndian(file, 2835, 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, 0, 4);
    // Rows go out from the last canvas row to the first, because the positive height written above
    // tells readers that the bottom row comes first.
    for (int y = canvas.height - 1; y >= 0; --y) {
        for (int x = 0; x < canvas.width; ++x) {
            const Rgb p = pixelAt(canvas, x, y);
            file.insert(file.end(), {p.b, p.g, p.r});
        }
        // Zero bytes fill the row up to the stride; for width 5 that is 16 - 15 = 1 byte.
        file.resize(file.size() + (stride - uint32_t(canvas.width) * 3), 0);
    }
    return file;
}

// An open failure is reported through perror with the path. fclose runs even after a short write,
// so the handle is closed on every path, and either failure gives false.
bool writeFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
    return writeFile(path, text.data(), text.size());
}

// The canvas pixels go to libpng's simplified API as packed 8-bit RGB rows (stride 0), top row
// first. This relies on Rgb being exactly three bytes with no padding, which the static_assert
// checks.
bool writePng(const std::filesystem::path& path, const Canvas& canvas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(canvas.width);
    image.height = png_uint_32(canvas.height);
    image.format = PNG_FORMAT_RGB;
    static_assert(sizeof(Rgb) == 3);
    if (!png_image_write_to_file(&image, path.c_str(), 0, canvas.pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "make_artwork: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

// The sizes desktops look for in the hicolor theme.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// For each size, this creates hicolor/NxN/apps under dir, draws the icon at that size and writes
// it as RGBA. It stops at the first failure, so sizes written before it stay on disk.
bool writeAppIcons(const std::filesystem::path& dir) {
    for (int size : kIconSizes) {
        const std::string edge = std::to_string(size);
        const std::filesystem::path folder = dir / "hicolor" / (edge + "x" + edge) / "apps";
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure) {
            std::fprintf(stderr, "make_artwork: %s: %s\n", folder.c_str(),
                         failure.message().c_str());
            return false;
        }
        const Icon icon = drawAppIcon(size);
        std::vector<uint8_t> rgba;
        rgba.reserve(icon.alpha.size() * 4);
        // Each canvas colour is interleaved with the icon's own coverage byte. The loop runs over
        // alpha, so alpha must hold exactly one byte per canvas pixel.
        for (size_t i = 0; i < icon.alpha.size(); ++i) {
            const Rgb p = icon.canvas.pixels[i];
            rgba.insert(rgba.end(), {p.r, p.g, p.b, icon.alpha[i]});
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = image.height = png_uint_32(size);
        image.format = PNG_FORMAT_RGBA;
        const std::filesystem::path path = folder / "frontpanel.png";
        if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
            std::fprintf(stderr, "make_artwork: %s: %s\n", path.c_str(), image.message);
            return false;
        }
    }
    return true;
}

// For the assembler's string syntax.
std::string quoted(const std::string& text) {
    // Wraps text in double quotes and puts a backslash before each quote or backslash, so a\b
    // becomes "a\\b". Every other character passes through unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The table goes into OUT.cpp; the pixels go into binary files that a small assembly file pulls
// in with .incbin, which keeps the compile short where giant array literals would not.
bool writeResourceTable(const std::filesystem::path& cppPath, const std::vector<Picture>& pictures,
                        const std::vector<uint8_t>& wallpaper) {
    std::error_code failure;
    // Resolving the directory to an absolute path makes the .incbin paths work wherever the
    // assembler runs. Every side file is written into this directory beside OUT.cpp.
    const std::filesystem::path dir = std::filesystem::absolute(cppPath, failure).parent_path();
    if (failure) {
        std::fprintf(stderr, "make_artwork: %s: %s\n", cppPath.c_str(), failure.message().c_str());
        return false;
    }
    // The stem names all side files: OUT.cpp gives OUT.S, OUT_<id>.bgr and OUT_wallpaper.bmp.
    const std::string stem = cppPath.stem().string();
    std::string assembly = "// Written by make_artwork.\n\t.section .rodata\n";
    std::string declarations, table;
    // Emits a 16-byte-aligned global object whose bytes are the included file. The assembler sets
    // its size as the distance from the label to the current position.
    auto embed = [&](const std::string& symbol, const std::string& file) {
        assembly += "\t.balign 16\n\t.globl " + symbol + "\n\t.type " + symbol + ", %object\n" +
                    symbol + ":\n\t.incbin " + quoted((dir / file).string()) + "\n\t.size " +
                    symbol + ", . - " + symbol + "\n";
    };
    // For each picture this writes its pixel file, embeds it as fpArtwork<id> and declares that
    // symbol extern "C" so the C++ name matches the unmangled assembly label. It then adds a table
    // row {id, width, height, data}, in the order of pictures.
    for (const Picture& picture : pictures) {
        const std::string symbol = "fpArtwork" + std::to_string(picture.id);
        const std::string file = stem + "_" + std::to_string(picture.id) + ".bgr";
        const std::vector<uint8_t> bytes = bgrBytes(picture.canvas);
        if (!writeFile(dir / file, bytes.data(), bytes.size())) return false;
        embed(symbol, file);
        declarations += "extern \"C\" const uint8_t " + symbol + "[];\n";
        table += "    {" + std::to_string(picture.id) + ", " +
                 std::to_string(picture.canvas.width) + ", " +
                 std::to_string(picture.canvas.height) + ", " + symbol + "},\n";
    }
    // The wallpaper is embedded as a whole BMP file, not as bare pixels, and only its byte count
    // is exported.
    const std::string wallpaperFile = stem + "_wallpaper.bmp";
    if (!writeFile(dir / wallpaperFile, wallpaper.data(), wallpaper.size())) return false;
    embed("kDefaultWallpaperBmp", wallpaperFile);
    // This note marks the object as not needing an executable stack. Without it, GNU linkers may
    // give the whole program one.
    assembly += "\t.section .note.GNU-stack,\"\",%progbits\n";

    const std::string cpp =
        "// Written by make_artwork: the built-in bitmaps, 24-bit blue-green-red, "
        "top row first.\n#include \"resources/resources.h\"\n\n" +
        declarations + "\nextern const ResourceBitmap kResourceBitmaps[] = {\n" + table +
        "};\nextern const size_t kResourceBitmapCount = " + std::to_string(pictures.size()) +
        ";\nextern const size_t kDefaultWallpaperBmpSize = " + std::to_string(wallpaper.size()) +
        ";\n";
    // The assembly is written before OUT.cpp. If the second write fails, the .S file and the pixel
    // files are already on disk.
    return writeText(dir / (stem + ".S"), assembly) && writeText(cppPath, cpp);
}

int usage() {
    std::fprintf(stderr, "usage: make_artwork [--cpp OUT.cpp] [--png-dir DIR] [--icon-dir DIR]\n");
    return 2;
}

} // namespace

// Every option takes a value. An option at the end with no value, or any unknown option, prints
// usage and exits with 2. A repeated option keeps its last value, and at least one option is
// required.
int main(int argc, char** argv) {
    std::string cppPath, pngDir, iconDir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        if (option == "--cpp")
            cppPath = argv[++i];
        else if (option == "--png-dir")
            pngDir = argv[++i];
        else if (option == "--icon-dir")
            iconDir = argv[++i];
        else
            return usage();
    }
    if (cppPath.empty() && pngDir.empty() && iconDir.empty()) return usage();
    // The desktop icon needs no fonts, so a run with only --icon-dir returns below without opening
    // them.
    if (!iconDir.empty() && !writeAppIcons(iconDir)) return 1;
    if (cppPath.empty() && pngDir.empty()) return 0;

    Fonts fonts;
    std::string error;
    Canvas panel, timer, aux, usb;
    // The drawings that can fail run as one && chain. The first failure stops the chain and leaves
    // its message in error, and the fonts are closed on that path too.
    const bool drawn = openFonts(&fonts, &error) && drawPanelFace(fonts, &panel, &error) &&
                       drawTimerIcon(fonts, &timer, &error) && drawAuxIcon(fonts, &aux, &error) &&
                       drawUsbIcon(fonts, &usb, &error);
    if (!drawn) {
        std::fprintf(stderr, "make_artwork: %s\n", error.c_str());
        closeFonts(&fonts);
        return 1;
    }
    // This order sets the row order of the generated table: panel, the four glow sheets, timer,
    // AUX, USB, photo, variant icon.
    std::vector<Picture> pictures;
    pictures.push_back({kArtPanel, std::move(panel)});
    for (int sheet : {kArtPresetGlow, kArtKeyRowGlow, kArtSideGlow, kArtTopGlow})
        pictures.push_back({sheet, drawGlowSheet(sheet)});
    pictures.push_back({kArtTimerIcon, std::move(timer)});
    pictures.push_back({kArtAuxIcon, std::move(aux)});
    pictures.push_back({kArtUsbIcon, std::move(usb)});
    pictures.push_back({kArtPhoto, drawPhoto(0)});
    pictures.push_back({kArtVariantIcon, drawVariantIcon(fonts)});
    // The fonts are closed after the last drawing that takes them. The wallpaper below takes none.
    closeFonts(&fonts);
    const Canvas wallpaper = drawPhoto(1);

    // PNGs are named by resource id, plus wallpaper.png. The directory is created first, and the
    // first failed write ends the run with 1.
    if (!pngDir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(pngDir, failure);
        if (failure) {
            std::fprintf(stderr, "make_artwork: %s: %s\n", pngDir.c_str(),
                         failure.message().c_str());
            return 1;
        }
        for (const Picture& picture : pictures)
            if (!writePng(std::filesystem::path(pngDir) / (std::to_string(picture.id) + ".png"),
                          picture.canvas))
                return 1;
        if (!writePng(std::filesystem::path(pngDir) / "wallpaper.png", wallpaper)) return 1;
    }
    // The wallpaper is turned into a BMP file only here, when a resource table is written.
    if (!cppPath.empty() && !writeResourceTable(cppPath, pictures, bmpFile(wallpaper))) return 1;
    return 0;
}
