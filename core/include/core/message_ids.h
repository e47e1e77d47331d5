// The panel's own window messages. The front end hands the repaint and event ids to the link at
// start; the raise request comes from a later copy of the program; the ending's own message
// ends the loop once the ending has been asked for. The test bench sends the settings request
// from its thread with a Settings* in lParam to fill.
#pragma once

#include <cstdint>

constexpr uint32_t WM_PANEL_REPAINT = 1283;
constexpr uint32_t WM_PANEL_EVENT = 1285;
constexpr uint32_t WM_PANEL_RAISE = 1286;
constexpr uint32_t WM_PANEL_END = 1287;
constexpr uint32_t WM_PANEL_SETTINGS = 1288;
