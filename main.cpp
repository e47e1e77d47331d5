/*
 * Runs the message-box helper when the arguments ask for one, otherwise the front panel.
 */
#include "cli/cli.h"
#include "platform/display.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (platform::runMessageBoxProcess(argc, argv, &exitCode)) return exitCode;
    return runFrontpanel(argc, argv);
}
