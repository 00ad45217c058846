// Window-level routines of the host: the internal-resolution vocabulary
// (supersampling factor or display height to an integer scale), the OpenGL
// context request, the display's pixel height, the three window modes, the
// adaptive display aspect that follows the window's shape, and the
// widescreen projection handed to the GTE and the GPU's widescreen layer.
// Used by bring-up, the host frame, the hotkeys and the front-end setters.
#pragma once
#include <cstdint>

#include "platform/sdl/psx_sdl.h"

extern "C" {

// The window-mode record; one instance, s_window_fullscreen.
struct PsxWindowFullscreen {
    int32_t mode;        // 0 windowed, 1 borderless full screen, 2 exclusive
    int32_t x, y, w, h;  // windowed geometry saved on leaving windowed mode
    uint8_t maximized;   // saved flags, 0 or 1
    uint8_t bordered;
    uint8_t resizable;
    uint8_t cursor_shown;
};
extern PsxWindowFullscreen s_window_fullscreen;

// Widescreen state (projection modes: -1 unknown, 0 vanilla 4:3, 1 widened, 2 native-wide).
extern bool g_ws_engaged;
extern int32_t g_ws_projection_mode;
extern int32_t g_ws_projection_num, g_ws_projection_den;
extern bool g_ws_native_wide;
extern uint8_t g_ws_hud_sprt;
extern uint32_t g_ws_anchor_addr;
extern int32_t g_netplay_local_viewport;  // 1 = local-viewport mode
extern bool g_netplay_local_viewport_projection;
// Adaptive aspect chosen by a mod; 0:0 limit = none.
extern bool g_ws_adaptive_view;
extern int32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;

int32_t psx_ir_from_supersampling(int32_t scale, int32_t base_lines);
int32_t internal_resolution_for_launcher(void);
int32_t psx_resolve_internal_scale_ss(int32_t lines, int32_t base_lines, int32_t display_height,
                                      int32_t max_scale, int32_t supersample_milli);
int32_t psx_sdl_display_pixel_height(SDL_Window* window);
void configure_core_gl_context_attributes(void);
// 0 on success or when already in `mode`; -1 on failure, a mode above 2 or no window.
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode);
void refresh_widescreen_projection(void);

}  // extern "C"

// Start-up's record: windowed, bordered, resizable, cursor shown.
void window_fullscreen_init(PsxWindowFullscreen* state);

// The aspect an adaptive view gives a w x h window (limit 0:0 = none),
// before any native-wide fitting; false when the size is not positive.
bool adaptive_aspect_for(int w, int h, int max_num, int max_den, int* num, int* den);

// Host frame step: follow the window's shape when a mod chose the adaptive
// aspect; on a change push it to the presenters and the projection.
void adaptive_display_aspect_step(void);
// Sets the display aspect in every presenter (renderers and the SDL
// logical presentation) without touching the projection.
void apply_display_aspect_to_presenters(int num, int den);

// Host frame step: refresh the projection while widescreen is engaged, or
// engage it once the game has started.
void widescreen_frame_step(void);

// Tests only: sees each projection configured (mode, GTE aspect, layer aspect).
void window_modes_set_projection_observer_for_tests(void (*observer)(int mode, int g_num, int g_den,
                                                                     int w_num, int w_den));
// Tests only: widescreen and adaptive state back to the start.
void window_modes_reset_for_tests(void);
