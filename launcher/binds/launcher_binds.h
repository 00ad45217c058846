// The bindings facade the launcher's screens and event loop call: it
// hands each request to the active profile's binding store and rebuilds
// the model's label tables; it also keeps the hotkeys of config.ini's
// [KeyMap] and, for the PlayStation profile, ties gamepad players to the
// connected pads and saves their pad profiles. Players are 1..8 here
// (the model's players 0..7) unless a function says otherwise.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherGamepadInfo;

inline constexpr int kLauncherHotkeyCount = 20;
extern const char* const kHotkeyKey[kLauncherHotkeyCount];  // config.ini key of each hotkey
extern const char* const kHotkeyDef[kLauncherHotkeyCount];  // default text; "" = none

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* m);
void launcher_binds_set_button(LauncherModel* m, int player, int button, int32_t code);
void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int32_t code);
// kind 0 none, 1 SDL gamepad button `index`, 2 SDL gamepad axis `index` with half `sign` (-1/+1).
void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int index, int sign);
void launcher_binds_reset_player(LauncherModel* m, int player);
// key: SDL key code (0 unbinds); mods: SDL key modifier state.
void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int32_t key, uint32_t mods);

// Whether the last store write replaced its file; a notice such as a
// "saved" line is shown only then.
int launcher_binds_last_write_ok();

// The files in use: bindings file, configuration file, PlayStation pad file.
const char* launcher_binds_keybinds_path();
const char* launcher_binds_config_path();
const char* launcher_binds_psx_pad_path();

// ---- PlayStation gamepad sources and pad profiles ----
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m);
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player0);  // 0-based, clamped to 0..7
void launcher_binds_save_psx_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* m, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* id, int id_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
// "Controller", "Controller <id>" or "Controller …<last 8 of id>".
void launcher_binds_generated_pad_name(const char* id, char* out, int size);
