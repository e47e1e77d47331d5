// A headless 800 x 480 window with a storage card folder, for the drawing tests: pixels of the
// window are read straight from its framebuffer.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/state.h"
#include "panel/artwork.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/surfaces.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace drawingtest {

inline uint32_t windowPixel(platform::Window* window, int x, int y) {
    int width = 0, height = 0;
    const uint32_t* pixels = platform::windowPixels(window, &width, &height);
    return pixels[y * width + x] & 0xFFFFFF;
}

inline std::vector<uint32_t> windowFrame(platform::Window* window) {
    std::vector<uint32_t> frame;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x) frame.push_back(windowPixel(window, x, y));
    return frame;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
}

// Counts the message boxes (with caption "Error") that one call shows.
template <typename Call>
int errorBoxes(const std::string& text, Call call) {
    testing::internal::CaptureStderr();
    call();
    const std::string shown = testing::internal::GetCapturedStderr();
    int count = 0;
    for (size_t at = shown.find("Error: " + text + "\n"); at != std::string::npos;
         at = shown.find("Error: " + text + "\n", at + 1))
        ++count;
    return count;
}

class DrawingTest : public testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        // A link that works: the clock line shows the time, not the link's state.
        appState.shared.linkState.store(LinkState::connected);
        card = testsupport::makeTempDir("drawing-card");
        platform::setStorageCardFolder(card);
        ASSERT_TRUE(platform::registerWindowClass("drawing-test", platform::defaultWindowProc));
        window = platform::createWindow("drawing-test", "drawing-test",
                                        platform::WindowStyle::bordered, 0, 0, 800, 480);
        ASSERT_NE(window, nullptr);
        platform::showWindow(window, true); // a hidden panel renders no repaints
        appState.windows.mainWindow = window;
    }
    void TearDown() override { std::filesystem::remove_all(card); }

    void putWallpaper(const uint8_t* data, size_t size) {
        writeFile(card + "/" + kWallpaperFileName, data, size);
    }
    void putDefaultWallpaper() {
        size_t size = 0;
        const uint8_t* data = defaultWallpaperFile(&size);
        putWallpaper(data, size);
    }
    // The whole start-up share of drawing: the wallpaper, the artwork and the surfaces.
    void buildAll() {
        putDefaultWallpaper();
        ASSERT_EQ(
            errorBoxes("Error in Load Bitmap 1 !", [&] { ASSERT_EQ(loadArtwork(window), 1); }), 0);
        ASSERT_EQ(buildSurfaces(window), 1);
    }

    std::string card;
    platform::Window* window = nullptr;
};

} // namespace drawingtest
