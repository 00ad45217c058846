// The PS1 keyboard binding store: primary and alternate key of the 24 pad
// buttons of five players, kept in keybinds.ini in the runtime's own
// format (either side reads the other's file). Players 0..4, buttons 0..23,
// slot 0 primary, 1 alternate; codes: 0 unbound, SDL scancodes, 513..517
// mouse buttons 1..5.
#pragma once
#include <cstdint>

inline constexpr int kPsxKbPlayers = 5;
inline constexpr int kPsxKbButtons = 24;

extern const char* const kPsxKbKeyName[kPsxKbButtons];
extern const uint32_t kPsxKbDefaults[kPsxKbButtons];

void vui_psx_binds_init(const char* path);
uint32_t vui_psx_binds_get(const char* path, int player, int button);
uint32_t vui_psx_binds_get_slot(const char* path, int player, int button, int slot);
void vui_psx_binds_set(const char* path, int player, int button, uint32_t code);
void vui_psx_binds_set_slot(const char* path, int player, int button, int slot, uint32_t code);
void vui_psx_binds_save(const char* path);
void vui_psx_binds_reset(const char* path, int player);
// The name a code is written under: "None", "Mouse1".."Mouse5" or SDL's name.
const char* vui_psx_binds_code_name(uint32_t code);
// A key name as a code: SDL's name first, then the aliases; 0 when unknown.
uint32_t vui_psx_binds_name_code(const char* name);
// Tests: back to the never-loaded store.
void vui_psx_binds_reset_for_tests();
