// The bindings facade's rows for the cartridge profiles ("snes", "n64",
// "nes", "genesis", "gb"/"gbc", and every other id on the default
// two-player store) and the operations only those profiles have. The
// facade in launcher_binds.cpp hands every non-PlayStation request here.
// Players are 1-based.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherGamepadInfo;

// UI button -> store index tables.
extern const int kKbIndexSnes[12];
extern const int kGbaKbIndex[10];
extern const int kSnesUiToGamepadConfig[12];
extern const char* const kSnesGamepadDefaultControls[12];

// ---- rows of the facade's own operations (the model's profile is not "psx") ----
void other_binds_load(LauncherModel* m);  // a null model still seeds the two-player store
void other_binds_labels(LauncherModel* m, int player);
void other_binds_set_button(LauncherModel* m, int player, int button, int32_t code);
void other_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int32_t code);
void other_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int index, int sign);
void other_binds_reset_player(LauncherModel* m, int player);

// ---- operations of these profiles only ----
// "n64": device 0 for a key (kind 1), else the player's source decides.
void launcher_binds_set_field(LauncherModel* m, int player, int button, int slot, int kind, int32_t value);
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player);
int launcher_binds_snes_profile_exists(LauncherModel* m, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
void launcher_binds_save_n64_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel* m, int action, int32_t code);
void launcher_binds_reset_camera(LauncherModel* m);
void launcher_binds_refresh_camera(LauncherModel* m);

// The SNES gamepad order of player index 0 or 1 as read from the
// configuration file (defaults where it says nothing), and its label.
void other_binds_snes_order(int player_index, char tokens[12][48]);
void other_binds_snes_token_label(const char* token, char* out, int size);
// The N64 pad file beside the bindings file.
const char* other_binds_n64_pad_path();

// Shared with the PlayStation rows (defined in launcher_binds.cpp): the
// key-label rule and the bindings path as given at load ("" = default).
void launcher_binds_key_label(char* dst, uint32_t code);
const char* launcher_binds_given_keybinds_path();
