// Composing both views into backBuffer and onto the window.
#pragma once

#include <cstdint>

#include "platform/messages.h"

void paintScreen(platform::Window* window);
// Puts the panel in the given view: the new view's picture at once, then after pauseMs the
// mirror, with the forced repaint count started again.
void showPanelView(bool fullPanel, uint32_t pauseMs);
void repaintMirror(platform::Window* window);
// The status timer's check: when what the line says about the link changed, the mirror shows the
// link's state and the line is drawn and put on the glass at once, as the link may be too busy
// finding its device to ask for paints.
void refreshLinkStateLine(platform::Window* window);
