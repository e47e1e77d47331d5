// The command line and config file, and the wiring of display and device backends.
#pragma once

int runFrontpanel(int argc, char** argv);
