// Keyboard binding stores of the cartridge profiles, each in the format of
// that console's runtime: the two-player keybinds.ini used by every profile
// without a store of its own, the NES keybinds.ini (players, light gun,
// camera keys) and the Game Boy runtime_prefs.ini. Codes are SDL scancodes,
// 0 unbound. Every write goes through the guarded atomic writer: a file that
// exists but cannot be read is never replaced.
#pragma once
#include <cstdint>

// ---- two-player store (players 1 and 2; any other number means player 1) ----
inline constexpr int kTwoPlayerButtons = 16;

void vantoui_keybinds_init(const char* path);
const uint32_t* vantoui_keybinds_get();  // 2 x 16 codes, player 2 after player 1
int vantoui_keybinds_button_count();
const char* vantoui_keybinds_button_name(int index);
uint32_t vantoui_keybinds_get_button(int player, int button);
void vantoui_keybinds_set_button(int player, int button, uint32_t code);
void vantoui_keybinds_reset_player(int player);
void vantoui_keybinds_save();
uint32_t vantoui_keybinds_read_player(const uint8_t* keyboard_state, int player);
const char* vantoui_keybinds_path();

// ---- NES store (players 0..3, buttons 0..7 up down left right a b start select, camera 0..11) ----
inline constexpr int kNesCameraKeys = 12;
extern const char* const kNesCameraKeyName[kNesCameraKeys];

void vui_nes_binds_init(const char* path);
uint32_t vui_nes_binds_get(const char* path, int player, int button);
void vui_nes_binds_set(const char* path, int player, int button, uint32_t code);
void vui_nes_binds_reset(const char* path, int player);
void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void vui_nes_zapper_set(const char* path, int mouse, int crosshair);
uint32_t vui_nes_camera_bind_get(const char* path, int index);
void vui_nes_camera_bind_set(const char* path, int index, uint32_t code);
void vui_nes_camera_bind_reset(const char* path);

// ---- Game Boy store (actions 0..7 up down left right a b start select, slots 0..1, codes < 512) ----
void vui_gb_binds_init(const char* path);
uint32_t vui_gb_binds_get_slot(const char* path, int action, int slot);
uint32_t vui_gb_binds_get(const char* path, int action);
void vui_gb_binds_set_slot(const char* path, int action, int slot, uint32_t code);
void vui_gb_binds_set(const char* path, int action, uint32_t code);
void vui_gb_binds_reset(const char* path);

// The name a key is written under ("None" for 0 or a code SDL cannot name),
// and a key name read back: SDL's name first, then the short aliases.
const char* other_binds_key_name(uint32_t code);
uint32_t other_binds_name_code(const char* name);

// Tests: every store back to its never-loaded defaults.
void other_keyboard_stores_reset_for_tests();
