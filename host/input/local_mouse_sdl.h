// SDL side of the mouse-steering policy: one process-wide policy, the game
// window, relative mouse mode, and the C entry points. Called by the host
// frame, host events, menus and the pad pipeline (main thread only).
#pragma once
#include <cstdint>

#include <SDL2/SDL.h>

#include "host/input/local_mouse_policy.h"

extern "C" int psx_mod_set_local_mouse_policy(const DAZOreMousePolicy* policy);
void psx_local_mouse_begin(SDL_Window* window, bool live);
bool psx_local_mouse_event(const SDL_Event* event);
void psx_local_mouse_pad(bool valid, bool analog, uint32_t pad_word, uint8_t* rx, uint8_t* ry);
void psx_local_mouse_reset();
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
psx::LocalMousePolicy& psx_local_mouse_policy_for_tests();
