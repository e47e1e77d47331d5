// The four settings in "\Storage Card\tzSET.DAT": loaded at start, saved once they changed (the
// save tick, the ending).
#pragma once

void loadSettings();
void saveSettingsIfChanged();
