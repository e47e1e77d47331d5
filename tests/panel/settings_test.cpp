#include "panel/settings_internal.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/state.h"
#include "platform/files.h"
#include "tests/support/support.h"

namespace {

struct Values {
    int32_t usbNavi, auxAutoOff, colourMode, solidPixels;
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& v) {
    return out << "{" << v.usbNavi << ", " << v.auxAutoOff << ", " << v.colourMode << ", "
               << v.solidPixels << "}";
}

Values valuesOf(const Settings& s) {
    return {s.usbNavi, s.auxAutoOff, s.colourMode, s.solidPixels};
}
Values settings() {
    return valuesOf(appState.view.settings);
}
Values savedCopies() {
    return valuesOf(appState.view.savedSettings);
}
void setSettings(const Values& values) {
    appState.view.settings = {values.usbNavi != 0, values.auxAutoOff != 0, values.colourMode,
                              values.solidPixels != 0};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        card = testsupport::makeTempDir("card");
        platform::setStorageCardFolder(card);
        file = card + "/tzSET.DAT";
    }
    std::string card, file;
};

struct ParseCase {
    std::string text;
    Values expected;
};

const ParseCase kParseCases[] = {
    {"UA31", {1, 1, 3, 1}},
    {"__00", {0, 0, 0, 0}},
    {"ua11", {0, 0, 1, 1}}, // letters match exactly
    {"U", {1, 0, 0, 0}},
    {"__40\n", {0, 0, 4, 0}},
    {"__40\r\n", {0, 0, 4, 0}},
    {"_A52", {0, 1, 0, 0}}, // scheme beyond 4, pixel style 2: no match
    {"UA31UA31UA31", {1, 1, 3, 1}},
    {"", {0, 0, 0, 0}},
    {std::string("U\0"
                 "4"
                 "1",
                 4),
     {1, 0, 4, 1}},
};

TEST_F(SettingsTest, ParseMatchesEachPositionExactly) {
    for (const ParseCase& c : kParseCases) {
        Settings parsed =
            parseSettings(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(valuesOf(parsed), c.expected) << "file \"" << c.text << "\"";
    }
}

TEST_F(SettingsTest, LoadSetsSettingsAndSavedCopies) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE("file \"" + c.text + "\"");
        setSettings({1, 1, 2, 1});
        writeFile(file, c.text);
        loadSettings();
        EXPECT_EQ(settings(), c.expected);
        EXPECT_EQ(savedCopies(), c.expected);
    }
}

TEST_F(SettingsTest, LoadWithoutFileOrCardChangesNothing) {
    setSettings({1, 0, 3, 1});
    loadSettings();
    EXPECT_EQ(settings(), (Values{1, 0, 3, 1}));
    EXPECT_EQ(savedCopies(), (Values{0, 0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(file)); // and nothing is created

    platform::setStorageCardFolder(card + "/missing");
    loadSettings();
    EXPECT_EQ(settings(), (Values{1, 0, 3, 1}));
}

TEST_F(SettingsTest, LoadedSettingsAreNotWrittenBack) {
    writeFile(file, "UA31");
    loadSettings();
    writeFile(file, "zzzz"); // a save would put UA31 back
    saveSettingsIfChanged();
    EXPECT_EQ(readFile(file), "zzzz");
}

TEST_F(SettingsTest, SavedSchemesReadBackAfterARestart) {
    for (int32_t scheme : {2, 3, 4}) {
        setSettings({1, 0, scheme, 1});
        saveSettingsIfChanged();
        testsupport::freshState();
        platform::setStorageCardFolder(card);
        loadSettings();
        EXPECT_EQ(settings(), (Values{1, 0, scheme, 1}));
    }
}

TEST_F(SettingsTest, SaveRewritesInPlaceAndCutsALongerFile) {
    writeFile(file, "UA31 and a long tail\n");
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    appState.view.settings.solidPixels = 1;
    saveSettingsIfChanged();
    EXPECT_EQ(readFile(file), "__01");
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file, not a replacement
    EXPECT_EQ(savedCopies(), (Values{0, 0, 0, 1}));
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldSavedCopies) {
    std::filesystem::create_directory(file); // the name is taken: nothing can be written
    setSettings({1, 1, 1, 1});
    saveSettings();
    EXPECT_EQ(savedCopies(), (Values{0, 0, 0, 0}));
    platform::setStorageCardFolder(card + "/missing");
    saveSettings();
    EXPECT_EQ(savedCopies(), (Values{0, 0, 0, 0}));
}

// A process that saves in a loop is killed at random moments: the file always holds one whole
// set of settings. (A kill, not a power cut: what reached the page cache survives here.)
TEST_F(SettingsTest, KilledWhileSavingLeavesOldOrNewContent) {
    const Values first = {1, 0, 3, 1}, second = {0, 1, 4, 0};
    writeFile(file, "U_31");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int sawFirst = 0, sawSecond = 0;
    for (int round = 0; round < 150; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const char saved = 1;
            for (bool flip = false;; flip = !flip) {
                setSettings(flip ? first : second);
                saveSettings();
                if (::write(ready[1], &saved, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        // One or two whole saves first, so both contents turn up however slow the machine (an
        // emulator) is; the kill then lands at a random moment of the saves after.
        char saved = 0;
        for (int done = 0; done < 1 + round % 2; ++done) ASSERT_EQ(::read(ready[0], &saved, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);

        std::string text = readFile(file);
        ASSERT_TRUE(text == "U_31" || text == "_A40")
            << "round " << round << ": \"" << text << "\"";
        (text == "U_31" ? sawFirst : sawSecond)++;
    }
    // Both contents turned up, so the kills really landed among the saves.
    EXPECT_GT(sawFirst, 0);
    EXPECT_GT(sawSecond, 0);
}

} // namespace
