// Keyboard and mouse-button bindings of the emulated pad for five players:
// keybinds.ini beside input.ini, the tables, the held tests, and the
// suppression marks the mouse policy sets. Called by input configuration,
// the pad pipeline, hotkeys, menus and the mouse policy.
#pragma once
#include <cstdint>

inline constexpr int kKeybindPlayers = 5;
inline constexpr int kKeybindRows = 24;
inline constexpr int kKeybindCodes = 518;

void psx_keybinds_init(const char* input_ini_path);
void psx_keybinds_save();
// state: SDL keyboard state indexed by scancode (512 entries), nonzero = held.
int32_t psx_keybinds_pad_word(const uint8_t* state, int player);
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t* out4);
int psx_keybinds_dpad_active(const uint8_t* state, int player);
const uint8_t* psx_keybinds_host_keys(const uint8_t* state, uint8_t* out512);
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
const int32_t (*psx_keybinds_get())[kKeybindRows];
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);
int32_t psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
void psx_keybinds_reset_player(int player);

// Helpers exposed for the launcher and tests.
int32_t psx_keybinds_resolve_name(const char* name);  // 0 when unknown
const char* psx_keybinds_path();
// The keyboard state from SDL as bytes (static buffer; valid until next call).
const uint8_t* psx_keybinds_sdl_state();
// Tests only: mouse button mask instead of SDL_GetMouseState; negative restores SDL.
void psx_keybinds_set_mouse_mask_for_tests(int32_t mask);
