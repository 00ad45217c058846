// The Genesis and N64 binding stores, keyboard and gamepad together in the
// runtime's own file with numeric codes: the "[input.p%d]" sections of the
// Genesis settings.ini, and the N64 input.cfg with one line per device,
// input and slot. Both load once, on first use.
#pragma once
#include <cstdint>

// ---- Genesis (players 0..3, buttons 0..11: Up Down Left Right A B C Start X Y Z Mode) ----
// Pad kinds: 0 unbound, 1 SDL gamepad button, 2 SDL gamepad axis with sign -1/+1.
void vui_genesis_binds_init(const char* path);
int32_t vui_genesis_binds_get_key(const char* path, int player, int button);
int32_t vui_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                  int32_t* sign);
void vui_genesis_binds_set_key(const char* path, int player, int button, int32_t code);
void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign);
void vui_genesis_binds_reset(const char* path, int player);

// ---- N64 (device 0 keyboard, 1 gamepad; inputs 0..17; slots 0..1) ----
// Kinds: 0 none (value -1), 1 key, 2 gamepad button, 3/4 gamepad axis +/- half,
// 5 joystick button, 6/7 joystick axis +/- half.
inline constexpr int kN64Inputs = 18;
extern const char* const kN64InputKey[kN64Inputs];

void vui_n64_binds_init(const char* path);
void vui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* value);
void vui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t value);
void vui_n64_binds_reset_device(const char* path, int device);
void vui_n64_binds_label(uint32_t kind, int32_t value, char* out, int size);

// Tests: both stores back to never loaded.
void genesis_n64_stores_reset_for_tests();
