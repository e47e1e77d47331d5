// Power-cut saver for the first save on a fresh card: it first makes folders R1..RN on the card
// (all synced, then "PREP"), then for n = 1.. points the storage-card folder at Rn and saves there
// through saveSettingsIfChanged(), which must create Rn/tzSET.DAT; "C<n> <text>" is printed once
// the save returned with success.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/state.h"
#include "panel/settings.h"
#include "platform/files.h"

static Settings combo(unsigned n) {
    unsigned k = n % 40;
    return Settings{(k & 1) != 0, ((k >> 1) & 1) != 0, static_cast<int32_t>((k >> 2) % 5),
                    ((k / 20) & 1) != 0};
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    setvbuf(stdout, nullptr, _IONBF, 0);
    recordUiThread();
    std::string root = argv[1];
    unsigned count = 1500;
    for (unsigned n = 1; n <= count; ++n) mkdir((root + "/R" + std::to_string(n)).c_str(), 0755);
    sync();
    std::printf("PREP\n");
    AppState::View& v = appState.view;
    for (unsigned n = 1; n <= count; ++n) {
        platform::setStorageCardFolder(root + "/R" + std::to_string(n));
        v.settings = combo(n);
        v.savedSettings = v.settings;
        v.savedSettings.usbNavi = !v.settings.usbNavi; // a difference, so the change test saves
        saveSettingsIfChanged();
        if (v.savedSettings != v.settings) {
            std::printf("E%u\n", n);
            return 1;
        }
        const Settings& s = v.settings;
        std::printf("C%u %c%c%d%d\n", n, s.usbNavi ? 'U' : '_', s.auxAutoOff ? 'A' : '_',
                    s.colourMode, s.solidPixels ? 1 : 0);
    }
    std::printf("ALLDONE\n");
    for (;;) pause();
}
