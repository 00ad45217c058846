// Host globals filled by the configuration hand-off and read by bring-up,
// the launcher hand-over and the host frame. Values from game.toml replace
// the built-in defaults, settings.toml replaces those, environment switches
// and the command line come last.
#pragma once
#include <cstdint>
#include <string>

extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_scale;     // effective internal scale
extern int32_t g_video_requested_scale;
extern int32_t g_video_internal_res;  // lines; 0 unset, 1 native, -1 display
extern int32_t g_video_ref_lines;
extern int32_t g_video_dynres;
extern int32_t g_video_dynres_min;
extern int32_t g_video_win_w;
extern int32_t g_video_aa;
extern int32_t g_video_post_aa;
extern int32_t g_video_ss_milli;
extern int32_t g_video_texfilter;
extern int32_t g_video_fmv_filter;
extern int32_t g_video_geometry_correction;
extern int32_t g_video_perspective_texturing;
// Precision-geometry settings handed to its arming at bring-up.
extern int32_t g_video_pgxp_cpu_mode;
extern double g_video_pgxp_tolerance;  // pixels
extern int32_t g_video_pgxp_tolerance_given;
extern int32_t g_video_pgxp_position_fallback;
extern int32_t g_video_pgxp_position_fallback_given;
extern int32_t g_video_pgxp_preserve_projection;
extern int32_t g_video_pgxp_mod_only;
extern int32_t g_video_screen;
extern int32_t g_video_scanlines;
// OpenGL quality switches, handed to the renderer at bring-up.
extern int32_t g_video_pgxp_depth;             // depth buffer for precision-geometry triangles
extern int32_t g_video_fmv_chroma_smoothing;
extern int32_t g_video_texture_lod;            // 0 off, 1 mipmap
extern int32_t g_video_anisotropy;             // 1..16
extern int32_t g_video_accurate_blending;
extern int32_t g_video_pgxp_color_perspective;
extern int32_t g_video_pgxp_seam;              // 0 off, 1 fine, 2 wide
extern double g_video_pgxp_depth_threshold;
extern int32_t g_video_texture_window_batching;
extern double g_video_scanline_strength;
extern int32_t g_video_aspect_num;
extern int32_t g_video_aspect_den;
extern int32_t g_video_vsync;
extern int32_t g_render_thread;
extern int32_t g_render_thread_frames;  /* frames in flight, 1..8 (host_frame.cpp) */
extern int32_t g_present_thread_slots;  /* 2..4 (host_frame.cpp) */
extern int32_t g_present_thread;
extern int32_t g_frame_generation;
extern int32_t g_frame_generation_method;
extern int32_t g_frame_interpolation;
extern int32_t g_frame_interpolation_fps;
extern int32_t g_low_latency_input;
extern int32_t g_fullscreen;
extern int32_t g_audio_freq;
extern int32_t g_audio_spu_hq;
extern int32_t g_rewind_enabled;
extern int32_t g_rewind_depth;
extern int32_t g_rewind_interval;
extern int32_t g_hotkey_pad_rewind;
extern int32_t g_hotkey_pad_save_state_menu;
extern int32_t g_hotkey_pad_fast_forward;
extern int32_t g_hotkey_pad_fast_forward_toggle;
extern int32_t g_title_direct_shortcut;  // -1 none, else 0..3
extern int32_t g_title_direct_button;
extern int32_t g_auto_skip_fmv;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_turbo_audio_sink_config_enabled;
extern int32_t g_turbo_audio_sink_enabled;
extern double g_fov_scale;
extern int32_t g_force_digital_pads;
extern int32_t g_offline_pad_count;
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;
extern int32_t g_gl_fbo_present;
// [netplay] local_viewport_aspect: 0 none, 1 "16:9", 2 "21:9", 3 "adaptive", 4 "fixed".
extern int32_t g_netplay_local_viewport_aspect;
// [widescreen] auto_ui_size "proportional", restored after a mod plan's reset.
extern int32_t g_ws_auto_ui_proportional_cfg;
extern const char* g_active_config_path;
extern std::string g_lnch_settings_path;
extern std::string g_lnch_lobby_url;

// Default hotkey pad code of slot 0..3 (rewind, menu, fast forward, toggle).
int32_t hotkey_pad_default(int slot);
// 1..26 and 100..111 and above 1000 stay; 0 stays; others give the default.
int32_t normalize_hotkey_pad(int32_t code, int slot);
