// SDL's reader for the forms of Windows bitmap the surfaces' own reader lacks.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/display_backend.h"

namespace platform {

bool sdlDecodeBmp(std::FILE* stream, int keepWidth, int keepHeight, std::vector<uint8_t>* xrgb,
                  int* width, int* height) {
    SDL_RWops* source = SDL_RWFromFP(stream, SDL_FALSE);
    SDL_Surface* decoded = source ? SDL_LoadBMP_RW(source, 1) : nullptr;
    if (!decoded) return false;
    *width = std::min(decoded->w, keepWidth);
    *height = std::min(decoded->h, keepHeight);
    xrgb->assign(static_cast<size_t>(*width) * *height * 4, 0);
    // Only the kept corner is converted, straight into the rows handed back; a picture with an
    // alpha channel is copied as it is, not blended onto black.
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormatFrom(xrgb->data(), *width, *height, 32,
                                                             *width * 4, SDL_PIXELFORMAT_RGB888);
    SDL_SetSurfaceBlendMode(decoded, SDL_BLENDMODE_NONE);
    SDL_Rect corner{0, 0, *width, *height};
    const bool copied = target && SDL_BlitSurface(decoded, &corner, target, nullptr) == 0;
    SDL_FreeSurface(target);
    SDL_FreeSurface(decoded);
    return copied;
}

} // namespace platform
