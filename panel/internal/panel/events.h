// MCU event codes: show, hide, view switch, and the packets some codes answer with.
#pragma once

#include "platform/messages.h"

void handleMcuEvent(platform::Window* window);
