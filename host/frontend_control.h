// The host's flat C control interface: mod plugins, the built-in mod
// features, the OpenGL renderer's pass code, netplay and the debug server
// change presentation and host behaviour through it while the game runs.
// Setters validate every argument, log what was chosen or why it was
// refused ("karvo: mod selected ..." on stdout, "karvo: mod rejected ..." on
// stderr), and return 1 on success and 0 on refusal. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/input/gamepad_mapping.h"

extern "C" {

extern int32_t g_mod_texfilter;               // -1 none, else 0..2
extern int32_t g_frame_interpolation_blend;   // 0 linear, 1 motion-adaptive, 2 hold
extern int32_t g_frame_interpolation_source;  // 0 every vblank, 1 guest frame flips
extern int32_t g_mod_load_wall_multiplier;  // -1 unset, 0 uncapped; start-up turns it into load acceleration
extern int32_t g_mod_load_release_frames;   // 6 when unset
extern int32_t g_mod_disc_speed_divisor;    // -1 unset, 0 instant mode, else 1..1024
extern int32_t g_mod_disc_instant_rate;     // sectors per frame in instant mode, -1 divisor mode, 0 unset

int psx_smooth_60fps_set(int on);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);
void psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(int shortcut);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
int psx_mod_set_host_rumble(uint32_t player, uint32_t small_on, uint32_t large);
void debug_get_fmv_config(int32_t* auto_skip, uint32_t* table, uint32_t* movie_addr, int32_t* no_xa_hold,
                          const char** config_path);
int psx_mod_set_widescreen_hud_size(int size);
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_native_vblank_rate(uint32_t rate);
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(int32_t on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t wall_multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, DAZOreControllerPolicyFn callback,
                                               uint32_t initial_mode, uint32_t config_capable);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive);
int psx_debug_window_size(int width, int height);
void psx_video_resolution_info(int32_t* internal_res, int32_t* ref_lines, int32_t* requested_scale,
                               int32_t* hidpi_window, int32_t* window_w, int32_t* window_h,
                               int32_t* drawable_w, int32_t* drawable_h);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t* out);
int psx_debug_toggle_key(const char* name, char* buf, size_t size, ...);

}  // extern "C"

extern std::string g_bezel_path;  // artwork chosen by a mod, read by start-up

// Back to the start values. Tests only.
void frontend_control_reset_for_tests();
