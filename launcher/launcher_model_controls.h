// Controller settings of the launcher model: each player's input source and
// emulated pad type, dead zones, the player-1 mouse options, gyro
// sensitivity, the "Skip launcher on boot" switch, the binding capture that
// the controller screens start and the window's event loop completes, the
// small label functions, the button/hotkey/view name tables and the netplay
// relay refusal texts. UI thread only.
//
// Design notes:
// - Players are 0-based and clamped to 0..7, ports to 0..1; out-of-range
//   buttons, slots, hotkeys, camera and assist actions are ignored quietly.
// - A capture only records its target; the store functions put a value
//   there and never end the capture (the caller cancels or advances).
// - Key bindings: SDL scancode, 0 unbound, 512 + n for mouse button n (1..5).
//   Assist pad bindings: 0 unbound, b + 1 for SDL button b, 1000 + mask for a
//   chord, 101 + 2a / 100 + 2a for the positive / negative half of axis a.
#pragma once
#include <cstdint>

#include "launcher/launcher_model.h"

// ---- sources and pad type ----
// kind: negative clears the player, 0 none, 1 keyboard, 2 gamepad (the pad
// fields are taken only for 2; a null name reads "Gamepad", a null GUID "").
void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_sdl_id, const char* pad_name,
                               const char* pad_guid);
void launcher_model_cycle_player_src(LauncherModel* m, int player);
void launcher_model_set_pad_mode(LauncherModel* m, int port, int mode);
// Bindable buttons of the port's pad type, 0..24 (12 without a profile).
int launcher_model_active_button_count(const LauncherModel* m, int port);
void launcher_model_set_deadzone(LauncherModel* m, int player, int percent);  // clamped to 0..100
void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta);

// ---- mouse, gyro, skip switch ----
void launcher_model_set_mouse_source(LauncherModel* m, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);  // 0.01..0.5
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int mouse_button, int pad_button);  // -1 none
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);                 // 0.25..4
void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

// ---- capture ----
void launcher_model_begin_capture(LauncherModel* m, int button);
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* m, int button);
void launcher_model_begin_map_all(LauncherModel* m);  // "psx" only
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad);
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey);      // 0..19
void launcher_model_begin_camera_capture(LauncherModel* m, int action);  // 0..11
void launcher_model_set_captured_key(LauncherModel* m, int32_t value);
void launcher_model_set_captured_pad(LauncherModel* m, int32_t value);
// The value stored for one assist button press: b + 1, 1000 + (1 << b) on
// the chord action, 0 for a button outside 0..31.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int sdl_button);
void launcher_model_cancel_capture(LauncherModel* m);  // leaves hotkey and camera captures
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_cancel_camera_capture(LauncherModel* m);
void launcher_model_reset_player_bindings(LauncherModel* m, int player);
void launcher_model_reset_assist_bindings(LauncherModel* m);

// ---- labels and names ----
// The two formatted labels share no buffer with each other; each call
// overwrites that function's previous text.
const char* launcher_model_scale_label(const LauncherModel* m);  // "%dx"
const char* launcher_model_freq_label(const LauncherModel* m);   // "%d Hz"
const char* launcher_model_player_src_label(const LauncherModel* m, int player);
const char* launcher_button_name(int index);  // "?" outside the table
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);
// The sentence shown for a netplay relay refusal code; null for any other code.
const char* launcher_model_relay_error_text(const char* code, int flag);
