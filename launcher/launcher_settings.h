// Launcher model operations on the live settings block: views, restoring the
// host's defaults, and the toggle, cycle, set and label operations of every
// setting the screens show. Each one is tiny; the cycle orders, clamps and
// label texts are the behaviour. All run on the UI thread and change only the
// model (the block reaches the host at commit). Labels return model-owned or
// static texts (valid until the next call of the same label) and never null,
// except the two note getters.
#pragma once
#include <cstdint>

#include "launcher/launcher_model.h"

// ---- views and defaults ----
void launcher_model_set_view(LauncherModel* m, int32_t view);
// Player is zero-based, 0 to 7.
void launcher_model_open_config(LauncherModel* m, int32_t player);
int32_t launcher_model_can_restore_defaults(const LauncherModel* m);
// Request, then either cancel or restore: the first opens the confirmation, and both others close
// it.
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);

// ---- window, display and audio ----
int32_t launcher_model_cycle_scale(LauncherModel* m);
// Accepts 1 to 6 and clamps the rest.
void launcher_model_set_scale(LauncherModel* m, int32_t n);
void launcher_model_cycle_window_size(LauncherModel* m);
// The height is derived from the stored width and aspect on each call and is not itself a setting.
const char* launcher_model_window_size_label(const LauncherModel* m);
int32_t launcher_model_cycle_fullscreen(LauncherModel* m);
// Modes are 0 Off, 1 Borderless and 2 Exclusive.
void launcher_model_set_fullscreen(LauncherModel* m, int32_t mode);
int32_t launcher_model_toggle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
// For a plain on/off choice; hosts that offer sharp scaling have the three-way cycle below.
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
// Frames are limited to 0 to 4. Nothing happens unless the host offers run-ahead.
void launcher_model_set_run_ahead(LauncherModel* m, int32_t frames);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
// Also switches the adaptive view on and off, whereas launcher_model_cycle_aspect changes the
// aspect alone.
void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
// Type is 0 for 4:3, 1 for 16:9 and 2 for 21:9; other types return 0. Only the mask is consulted,
// not a host label list.
int32_t launcher_model_aspect_offered(const LauncherModel* m, int32_t type);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
// Returns the new count, or 0 when the profile does not offer the setting.
int32_t launcher_model_ws_cells_delta(LauncherModel* m, int32_t delta);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
void launcher_model_cycle_freq(LauncherModel* m);
// Delta may be negative; the volume stays within 0 to 100.
void launcher_model_volume_delta(LauncherModel* m, int32_t delta);
void launcher_model_cycle_language(LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
// Returns the new percentage of the first pad, in steps of 5 from 0 to 50.
int32_t launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);

// ---- renderer ----
int32_t launcher_model_renderer_count(const LauncherModel* m);
int32_t launcher_model_renderer_offered(const LauncherModel* m);
// Points into the settings block, so the text changes with the next renderer choice. It is empty
// when the choice has no id.
const char* launcher_model_renderer_id(const LauncherModel* m);
const char* launcher_model_renderer_label_at(const LauncherModel* m, int32_t index);
const char* launcher_model_renderer_label(const LauncherModel* m);
// One of the two getters that may return null; check before showing it.
const char* launcher_model_renderer_note(const LauncherModel* m);
void launcher_model_toggle_renderer(LauncherModel* m);
void launcher_model_set_renderer(LauncherModel* m, int32_t index);
// Ignored unless the host supplies ids and this one is among them.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id);
// Call after the block or the host's renderer list has been replaced, before the index is used.
void launcher_model_apply_renderer_settings(LauncherModel* m);
void launcher_model_set_vsync(LauncherModel* m, int32_t mode);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);

// ---- graphics quality and resolution ----
void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
int32_t launcher_model_render_pipeline_offered(const LauncherModel* m);
// Returns 1 only if the pipeline is both offered and switched on, for enabling the options that
// depend on it.
int32_t launcher_model_render_pipeline_children_enabled(const LauncherModel* m);
int32_t launcher_model_quality_offered(const LauncherModel* m);
const char* launcher_model_quality_label(const LauncherModel* m, int32_t index);
// Preset is 1 to 4. The host callback runs inside this call and edits the live settings.
void launcher_model_quality_select(LauncherModel* m, int32_t preset);
void launcher_model_quality_redetect(LauncherModel* m);
// Call after settings may have changed. It compares against the last baseline and moves the preset
// to "Custom" on a difference.
void launcher_model_quality_track(LauncherModel* m);
int32_t launcher_model_internal_resolution_offered(const LauncherModel* m);
int32_t launcher_model_internal_resolution_count(const LauncherModel* m);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int32_t index);
// Returns -1 when the stored value is not in the host's list.
int32_t launcher_model_internal_resolution_index(const LauncherModel* m);
const char* launcher_model_internal_resolution_label(const LauncherModel* m);
// Takes a list index, not a resolution value; an index outside the list is ignored.
void launcher_model_set_internal_resolution(LauncherModel* m, int32_t index);
const char* launcher_model_internal_resolution_note(const LauncherModel* m);
// Call after settings are loaded, so that the stored value is one the host lists.
void launcher_model_apply_internal_resolution_settings(LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
// A non-empty path also changes the output method and the renderer.
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
// Leaves the renderer and output method chosen for the shader in place.
void launcher_model_clear_shader_path(LauncherModel* m);
int32_t launcher_model_toggle_geometry_correction(LauncherModel* m);
void launcher_model_toggle_perspective_texturing(LauncherModel* m);
// Returns 1 when the correction is switched on but the current resolution gives it no effect.
int32_t launcher_model_geometry_correction_inert(const LauncherModel* m);
// Returns 1 when the new kind is the first one, otherwise 0.
int32_t launcher_model_cycle_screen_kind(LauncherModel* m);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int32_t pct);
// The result is within 1 to 100, whatever is stored.
int32_t launcher_model_scanline_strength_pct(const LauncherModel* m);

// ---- timing, rewind and loading ----
int32_t launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
// Depth and interval change only while the host offers rewind, but their labels work regardless.
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
// Like the other toggles with a result, returns the new state, or 0 without a model.
int32_t launcher_model_toggle_skip_fmv(LauncherModel* m);
int32_t launcher_model_toggle_turbo_loads(LauncherModel* m);
