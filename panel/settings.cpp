#include "panel/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/state.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {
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
    std::string path;
    if (!platform::mapStorageCardPath(kSettingsCardPath, &path)) return;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"),
                                                            &std::fclose);
    if (!file) return;

    uint8_t chars[kSettingsReadLimit] = {};
    size_t got = std::fread(chars, 1, sizeof(chars), file.get());
    AppState::View& view = appState.view;
    view.settings = view.savedSettings = parseSettings(chars, got);
}

// The four bytes are rewritten in place, never truncated first: a power cut, the car's normal
// way to stop, must leave the old or the new settings on the card.
void saveSettings() {
    assertUiThread();
    const Settings& settings = appState.view.settings;
    std::string path;
    if (!platform::mapStorageCardPath(kSettingsCardPath, &path)) {
        tellSaveProblem(platform::storageCardFolder() +
                        "/tzSET.DAT: leads out of the storage card");
        return;
    }

    char text[32];
    int length = std::snprintf(text, sizeof(text), "%c%c%d%d", settings.usbNavi ? 'U' : '_',
                               settings.auxAutoOff ? 'A' : '_', settings.colourMode,
                               settings.solidPixels ? 1 : 0);
    // A write that failed is retried by the next change test, like a card that is missing.
    errno = 0;
    if (!platform::rewriteFileInPlace(path, reinterpret_cast<const uint8_t*>(text),
                                      static_cast<size_t>(length))) {
        const int error = errno;
        tellSaveProblem(path + ": " + (error ? std::strerror(error) : "not a regular file"));
        return;
    }
    tellSaveProblem("");
    appState.view.savedSettings = settings;
    platform::logVerbose("settings saved: %.*s", length, text);
}

void saveSettingsIfChanged() {
    if (appState.view.settings != appState.view.savedSettings) saveSettings();
}
