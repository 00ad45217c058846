// An offscreen target for the software presenter's tests: the host's SDL
// handles are set aside, a software renderer draws into a w x h surface whose
// logical presentation equals it, and the handles come back afterwards.
#pragma once

#include <cstdint>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/present_sw.h"

namespace host_test {

class SwPresentTarget {
public:
    // Sets the host's window, renderer and texture aside; no target yet.
    void save() {
        saved_renderer_ = sdl_renderer;
        saved_texture_ = sdl_texture;
        saved_window_ = sdl_window;
        sdl_window = nullptr;
        sdl_texture = nullptr;
        sdl_renderer = nullptr;
    }
    // An offscreen target of w x h; false when SDL cannot make one.
    bool open(int w, int h) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) return false;
        sdl_renderer = SDL_CreateSoftwareRenderer(surface);
        if (!sdl_renderer) return false;
        SDL_RenderSetLogicalSize(sdl_renderer, w, h);
        g_logical_w = w;
        return true;
    }
    // Frees what the presenter and open() made and puts the handles back.
    void restore() {
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (surface) SDL_FreeSurface(surface);
        surface = nullptr;
        sdl_renderer = saved_renderer_;
        sdl_texture = saved_texture_;
        sdl_window = saved_window_;
    }
    // The target's pixel as ARGB.
    uint32_t pixel(int x, int y) const {
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
        return reinterpret_cast<const uint32_t*>(row)[x];
    }

    SDL_Surface* surface = nullptr;

private:
    SDL_Renderer* saved_renderer_ = nullptr;
    SDL_Texture* saved_texture_ = nullptr;
    SDL_Window* saved_window_ = nullptr;
};

}  // namespace host_test
