// The display backends built into the program, for the registry in display.cpp.
#pragma once

#include "platform/display.h"

namespace platform {

const DisplayBackend* headlessDisplayBackend();

} // namespace platform
