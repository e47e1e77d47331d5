#include "app/settings.h"

#include <cstdio>
#include <string>

#include "app/state.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {
constexpr size_t kSettingsReadLimit = 7;
} // namespace

ParsedSettings parseSettings(const uint8_t* data, size_t size) {
    uint8_t chars[4] = {};
    for (size_t i = 0; i < size && i < sizeof(chars); ++i) chars[i] = data[i];
    ParsedSettings parsed = {};
    parsed.usbNavi = chars[0] == 'U' ? 1 : 0;
    parsed.auxAutoOff = chars[1] == 'A' ? 1 : 0;
    parsed.colourMode = chars[2] >= '0' && chars[2] <= '4' ? chars[2] - '0' : 0;
    parsed.solidPixels = chars[3] == '1' ? 1 : 0;
    return parsed;
}

void loadSettings() {
    assertUiThread();
    AppState::View& view = appState.view;
    std::string path;
    if (!platform::mapStorageCardPath(kSettingsCardPath, &path)) return;
    view.settingsFile = std::fopen(path.c_str(), "r");
    if (!view.settingsFile) return;

    uint8_t chars[kSettingsReadLimit] = {};
    size_t got = std::fread(chars, 1, sizeof(chars), view.settingsFile);
    ParsedSettings parsed = parseSettings(chars, got);
    view.usbNavi = view.savedUsbNavi = parsed.usbNavi;
    view.auxAutoOff = view.savedAuxAutoOff = parsed.auxAutoOff;
    view.colourMode = view.savedColourMode = parsed.colourMode;
    view.solidPixels = view.savedSolidPixels = parsed.solidPixels;

    std::fclose(view.settingsFile);
    view.settingsFile = nullptr;
}

// The four bytes are rewritten in place, never truncated first: a power cut, the car's normal
// way to stop, must leave the old or the new settings on the card.
void saveSettings() {
    assertUiThread();
    AppState::View& view = appState.view;
    std::string path;
    if (!platform::mapStorageCardPath(kSettingsCardPath, &path)) {
        platform::logVerbose("settings not saved: the storage card path does not map; retrying");
        return;
    }

    char text[32];
    int length = std::snprintf(text, sizeof(text), "%c%c%d%d", view.usbNavi ? 'U' : '_',
                               view.auxAutoOff ? 'A' : '_', view.colourMode, view.solidPixels);
    // A write that failed is retried by the next change test, like a card that is missing.
    if (!platform::rewriteFileInPlace(path, reinterpret_cast<const uint8_t*>(text),
                                      static_cast<size_t>(length))) {
        platform::logVerbose("settings not saved to %s (card missing or read-only?); retrying",
                             path.c_str());
        return;
    }
    view.savedUsbNavi = view.usbNavi;
    view.savedAuxAutoOff = view.auxAutoOff;
    view.savedColourMode = view.colourMode;
    view.savedSolidPixels = view.solidPixels;
    platform::logVerbose("settings saved: %.*s", length, text);
}

void saveSettingsIfChanged() {
    const AppState::View& view = appState.view;
    if (view.usbNavi != view.savedUsbNavi || view.auxAutoOff != view.savedAuxAutoOff ||
        view.colourMode != view.savedColourMode || view.solidPixels != view.savedSolidPixels)
        saveSettings();
}
