// Finds the mailbox among "DSK1:" to "DSK5:" by its signature sector.
#pragma once

#include <string>

void discoverLinkDevice();
// Tells the person at the panel what became of a device ("found, variant 1", "link lost: ..."),
// once per change: discovery repeats every 200 ms while it finds nothing.
void tellLinkDeviceState(const std::string& name, const std::string& state);
