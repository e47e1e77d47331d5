// Whether there is anything to draw through: the paths that draw ask first.
#pragma once

#include "panel/artwork.h"

// False before buildSurfaces and after releaseSurfaces.
bool drawingSurfacesReady();
