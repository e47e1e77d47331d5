/*
 * Tests the scripting path end to end: parseScript turns script text into ScriptStep records that
 * carry their source line numbers, writeScreenshot saves the frame last handed to
 * keepPresentedFrame as an RGB PNG, and startScript plays the steps on a thread of its own.
 * Meanwhile the main thread draws, shows and pumps the window. The quit step closes the window,
 * whose destroy posts the quit that ends the message loop. The presented frame is shared state, so
 * each test that touches it clears it first and last.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/messages.h"
#include "platform/screenshot.h"
#include "platform/script.h"
#include "platform/surfaces.h"
#include "tests/support/support.h"

using namespace platform;

namespace {

// A script line paired with the prefix its error message must start with.
struct BadLine {
    const char* text;
    const char* message;
};

TEST(ScriptParse, ReadsEveryCommandWithDefaults) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(parseScript("# comment\n\nwait 250\ndown 0 0\nup 799 479\ntap 10 20\ntap 10 20 "
                            "400\n  wait-shown\nwait-shown 50\nscreenshot a.png\nmcu S\nmcu "
                            "0x83\nquit\n",
                            true, &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_EQ(steps[0].op, ScriptOp::wait);
    EXPECT_EQ(steps[0].ms, 250u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[2].x, 799);
    EXPECT_EQ(steps[2].y, 479);
    // A tap without a third argument holds for the default time.
    EXPECT_EQ(steps[3].ms, kDefaultTapHoldMs);
    EXPECT_EQ(steps[4].ms, 400u);
    EXPECT_EQ(steps[5].op, ScriptOp::waitShown);
    EXPECT_EQ(steps[5].ms, kDefaultWaitShownMs);
    EXPECT_EQ(steps[6].ms, 50u);
    EXPECT_EQ(steps[7].op, ScriptOp::screenshot);
    EXPECT_EQ(steps[7].path, "a.png");
    EXPECT_EQ(steps[8].event, 'S');
    // An mcu event is either one character or a hex byte.
    EXPECT_EQ(steps[9].event, 0x83);
    EXPECT_EQ(steps[10].op, ScriptOp::quit);
}

TEST(ScriptParse, RefusesBadLinesWithTheirNumber) {
    const BadLine cases[] = {
        {"wiggle", "line 2: unknown command 'wiggle'"},
        // Outside text is quoted short and escaped, so an error stays one short line.
        {"wiggle\a\xC3\xA9", "line 2: unknown command 'wiggle\\x07\xC3\xA9'"},
        {"wait 1234567890123456789012345678901234567890",
         "line 2: '12345678901234567890123456789012'... is not a number"},
        {"wait", "line 2: 'wait' takes 1 argument"},
        {"wait -5", "line 2: '-5' is not a number"},
        {"wait 10ms", "line 2: '10ms' is not a number"},
        {"tap 800 0", "line 2: point '800 0' is not inside"},
        {"down 0 480", "line 2: point '0 480'"},
        {"down 1", "line 2: 'down' takes 2 argument"},
        {"tap 1 2 3 4", "line 2: 'tap' takes 2 or 3 argument"},
        {"tap 1 2 x", "line 2: hold time 'x'"},
        {"mcu SS", "line 2: event 'SS'"},
        {"mcu 0x", "line 2: event '0x'"},
        {"mcu 0x100", "line 2: event '0x100'"},
        {"quit now", "line 2: 'quit' takes 0 argument"},
        {"screenshot a b", "line 2: 'screenshot' takes 1 argument"},
    };
    for (const BadLine& bad : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(
            parseScript(std::string("wait 1\n") + bad.text + "\nquit\n", true, &steps, &error))
            << bad.text;
        // rfind from position 0 returning 0 means the error begins with the expected text.
        EXPECT_EQ(error.rfind(bad.message, 0), 0u) << bad.text << " -> " << error;
    }
    std::vector<ScriptStep> steps;
    std::string error;
    // With the second argument false, mcu steps are refused and the message points to the built-in
    // simulator.
    EXPECT_FALSE(parseScript("mcu S\n", false, &steps, &error));
    EXPECT_NE(error.find("built-in simulator"), std::string::npos) << error;
    EXPECT_FALSE(loadScript("/nonexistent/script.txt", true, &steps, &error));
    EXPECT_NE(error.find("/nonexistent/script.txt"), std::string::npos) << error;
}

// Decodes a PNG with libpng's simplified API into packed RGB. On any failure it returns an empty
// vector and leaves width and height untouched.
std::vector<uint8_t> readPngRgb(const std::string& path, int* width, int* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    // With the RGB format this is width * height * 3 bytes.
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for tightly packed rows.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

TEST(Screenshot, WritesThePresentedFrameAsRgbPng) {
    // Clears any frame kept by an earlier test, so the first write below has nothing to save and
    // fails.
    forgetPresentedFrameForTests();
    std::string folder = testsupport::makeTempDir("screenshot");
    std::string error;
    EXPECT_FALSE(writeScreenshot(folder + "/none.png", &error));
    EXPECT_NE(error.find("not been drawn"), std::string::npos) << error;

    // 3 x 2 with a padded stride: the padding must not leak into the picture.
    const uint32_t pixels[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xDEAD,
                               0x102030, 0xFFFFFF, 0x808080, 0xDEAD};
    // A stride of 16 bytes is 4 pixels a row, so the 0xDEAD words at index 3 and 7 are padding;
    // 0x102030 becomes bytes 16, 32, 48.
    keepPresentedFrame(pixels, 3, 2, 16);
    ASSERT_TRUE(writeScreenshot(folder + "/shot.png", &error)) << error;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = readPngRgb(folder + "/shot.png", &width, &height);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    const std::vector<uint8_t> expected = {255, 0,  0,  0,   255, 0,   0,   0,   255,
                                           16,  32, 48, 255, 255, 255, 128, 128, 128};
    EXPECT_EQ(rgb, expected);

    // A folder that does not exist makes the write fail, and the error names the path.
    EXPECT_FALSE(writeScreenshot(folder + "/missing/shot.png", &error));
    EXPECT_NE(error.find("missing/shot.png"), std::string::npos) << error;
    forgetPresentedFrameForTests();
}

// A bordered window on the headless display that records the pen and ends on close.
std::vector<std::string> gSeen;

// The pen position arrives packed in lParam: x in the low 16 bits and y in the next 16. Destroy
// posts the quit that ends the test's message loop.
intptr_t recordingProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto point = [&] {
        return std::to_string(lParam & 0xFFFF) + "," + std::to_string((lParam >> 16) & 0xFFFF);
    };
    if (msg == msgPenDown) gSeen.push_back("down " + point());
    if (msg == msgPenUp) gSeen.push_back("up " + point());
    if (msg == msgDestroy) {
        gSeen.push_back("destroy");
        postQuitMessage(0);
    }
    return defaultWindowProc(window, msg, wParam, lParam);
}

// The mcu event codes the script reports through its callback.
std::vector<uint8_t> gEvents;

TEST(ScriptRun, DrivesThePanelWindowAndEndsItOnQuit) {
    testsupport::freshState();
    forgetPresentedFrameForTests();
    gSeen.clear();
    gEvents.clear();
    std::string folder = testsupport::makeTempDir("script");
    ASSERT_TRUE(selectDisplay("headless", DisplayOptions{}, nullptr));
    ASSERT_TRUE(registerWindowClass("Scripted", recordingProc));
    Window* window = createWindow("Scripted", "Scripted", WindowStyle::bordered, 0, 0, 800, 480);
    ASSERT_NE(window, nullptr);

    ScriptRun run;
    std::string error;
    // "tap 10 20 0" holds for 0 ms, so it gives a down and an up at the same point. The "mcu S"
    // after quit must never reach the callback.
    ASSERT_TRUE(parseScript("tap 10 20 0\ndown 799 479\nup 5 6\nwait-shown 2000\nmcu 0x83\n"
                            "screenshot " +
                                folder + "/mid.png\nquit\nmcu S\n",
                            true, &run.steps, &error))
        << error;
    run.mcuEvent = [](uint8_t code) { gEvents.push_back(code); };
    // Taken once the steps are done, after the window is drawn.
    run.screenshotAtEnd = folder + "/end.png";
    Thread* script = startScript(run);
    ASSERT_NE(script, nullptr);

    // What the screenshots see is what was presented, drawn before the script may go on.
    Surface* surface = getWindowSurface(window);
    // The fill colour 0x336699 makes the first pixel of the end screenshot read 0x33 for red and
    // 0x99 for blue.
    fillRect(surface, 0, 0, 800, 480, 0x336699);
    releaseWindowSurface(window, surface);
    showWindow(window, true);

    Message message;
    while (getMessage(message)) dispatchMessage(message);
    EXPECT_EQ(joinThread(script), 0);

    const std::vector<std::string> expected = {"down 10,20", "up 10,20", "down 799,479", "up 5,6",
                                               "destroy"};
    EXPECT_EQ(gSeen, expected);
    EXPECT_EQ(gEvents, std::vector<uint8_t>{0x83}) << "nothing after quit runs";
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = readPngRgb(folder + "/end.png", &width, &height);
    ASSERT_EQ(width, 800);
    EXPECT_EQ(rgb[0], 0x33);
    EXPECT_EQ(rgb[2], 0x99);
    // The screenshot taken mid-script was written and decodes.
    EXPECT_FALSE(readPngRgb(folder + "/mid.png", &width, &height).empty());
    shutdownDisplay();
    forgetPresentedFrameForTests();
}

} // namespace
