#include "panel/settings_internal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/state.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {
constexpr const char* kSettingsCardPath = "\\Storage Card\\tzSET.DAT";
constexpr size_t kSettingsReadLimit = 7;

// The save is retried every 5.1 s while it fails: the reason is told once, when it changes.
void tellSaveProblem(const std::string& problem) {
    std::string& told = appState.view.toldSaveProblem;
    if (told == problem) return;
    told = problem;
    if (!problem.empty())
        platform::logWarning("settings cannot be saved: %s", platform::printable(problem).c_str());
}
} // namespace

Settings parseSettings(const uint8_t* data, size_t size) {
    uint8_t chars[4] = {};
    for (size_t i = 0; i < size && i < sizeof(chars); ++i) chars[i] = data[i];
    Settings parsed;
    parsed.usbNavi = chars[0] == 'U';
    parsed.auxAutoOff = chars[1] == 'A';
    parsed.colourMode = chars[2] >= '0' && chars[2] <= '4' ? chars[2] - '0' : 0;
    parsed.solidPixels = chars[3] == '1';
    return parsed;
}

void loadSettings() {
    assertUiThread();
    std::string why;
    uint8_t chars[kSettingsReadLimit] = {};
    ssize_t got = platform::readCardInput(kSettingsCardPath, chars, sizeof(chars), &why);
    if (got < 0) {
        // No file is the normal first start; anything else the user should hear about.
        if (errno != ENOENT)
            platform::logWarning("settings file %s/tzSET.DAT not read: %s",
                                 platform::printable(platform::storageCardFolder()).c_str(),
                                 why.c_str());
        return;
    }
    AppState::View& view = appState.view;
    view.settings = view.savedSettings = parseSettings(chars, static_cast<size_t>(got));
}

// The four bytes are rewritten in place, never truncated first: a power cut, the car's normal
// way to stop, must leave the old or the new settings on the card.
void saveSettings() {
    assertUiThread();
    const Settings& settings = appState.view.settings;
    char text[32];
    int length = std::snprintf(text, sizeof(text), "%c%c%d%d", settings.usbNavi ? 'U' : '_',
                               settings.auxAutoOff ? 'A' : '_', settings.colourMode,
                               settings.solidPixels ? 1 : 0);
    // A write that failed is retried by the next change test, like a card that is missing.
    std::string why;
    if (!platform::rewriteCardFile(kSettingsCardPath, reinterpret_cast<const uint8_t*>(text),
                                   static_cast<size_t>(length), &why)) {
        tellSaveProblem(platform::storageCardFolder() + "/tzSET.DAT: " + why);
        return;
    }
    tellSaveProblem("");
    appState.view.savedSettings = settings;
    platform::logVerbose("settings saved: %.*s", length, text);
}

void saveSettingsIfChanged() {
    if (appState.view.settings != appState.view.savedSettings) saveSettings();
}
