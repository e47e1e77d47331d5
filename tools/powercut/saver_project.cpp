// Power-cut saver: drives the program's own settings code (panel/settings.cpp, platform/files.cpp).
// Usage: saver DIR -- DIR is the storage-card folder (the vfat mount); saves start at n = 1.
// Prints "L<text>" after loadSettings, then "C<n> <text>" after each save that returned with
// success.
#include <cstdio>

#include "core/state.h"
#include "panel/settings.h"
#include "platform/files.h"

static Settings combo(unsigned n) {
    unsigned k = n % 40;
    return Settings{(k & 1) != 0, ((k >> 1) & 1) != 0, static_cast<int32_t>((k >> 2) % 5),
                    ((k / 20) & 1) != 0};
}

static void print(const char* head, const Settings& s) {
    std::printf("%s%c%c%d%d\n", head, s.usbNavi ? 'U' : '_', s.auxAutoOff ? 'A' : '_', s.colourMode,
                s.solidPixels ? 1 : 0);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    setvbuf(stdout, nullptr, _IONBF, 0);
    platform::setStorageCardFolder(argv[1]);
    recordUiThread();
    loadSettings();
    AppState::View& v = appState.view;
    print("L", v.settings);
    unsigned fails = 0;
    for (unsigned n = 1;; ++n) {
        v.settings = combo(n);
        for (;;) {
            saveSettingsIfChanged();
            if (v.savedSettings == v.settings) break;
            std::printf("E%u\n", n);
            if (++fails > 20) return 1;
        }
        char head[16];
        std::snprintf(head, sizeof head, "C%u ", n);
        print(head, v.settings);
    }
}
