// A key's lamp: the touch table gives each key its own, the glow table is indexed by it and the pen
// holds the one pressed. 0 is no lamp.
#pragma once

#include <cstdint>

using IndicatorId = uint8_t;
