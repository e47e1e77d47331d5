// Finds the mailbox among "DSK1:" to "DSK5:" by its signature sector.
#pragma once

void discoverLinkDevice();
