#include "panel/settings.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/state.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {
constexpr size_t kSettingsReadLimit = 7;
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
        platform::logVerbose("settings not saved: the storage card path does not map; retrying");
        return;
    }

    char text[32];
    int length = std::snprintf(text, sizeof(text), "%c%c%d%d", settings.usbNavi ? 'U' : '_',
                               settings.auxAutoOff ? 'A' : '_', settings.colourMode,
                               settings.solidPixels ? 1 : 0);
    // A write that failed is retried by the next change test, like a card that is missing.
    if (!platform::rewriteFileInPlace(path, reinterpret_cast<const uint8_t*>(text),
                                      static_cast<size_t>(length))) {
        platform::logVerbose("settings not saved to %s (card missing or read-only?); retrying",
                             path.c_str());
        return;
    }
    appState.view.savedSettings = settings;
    platform::logVerbose("settings saved: %.*s", length, text);
}

void saveSettingsIfChanged() {
    if (appState.view.settings != appState.view.savedSettings) saveSettings();
}
