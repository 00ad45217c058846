// Per-frame road from the local player's keyboard, gamepad, mouse and mod
// input into pad port 1: sample_pad_into_sio and the local capture it uses.
// Called by the host frame once (twice with low-latency input) per frame.
#pragma once
#include <cstdint>

#include "host/input/input_config.h"
#include "host/input/psx_net_pad.h"

void sample_pad_into_sio();
int capture_pad_slot_view(int slot, PsxNetPad* out, bool guard, bool host_view);
void apply_input_override_to_sio(uint16_t word);
// A bare pad word as player 1's pad: the player's mode (analog with no
// source but device input on), unless a mod policy picks it; analog moves
// the left stick with the d-pad, a steering wheel makes it a JogCon.
PsxNetPad pad_for_word(uint16_t word);
// A gamepad trigger axis as a 0..255 pressure.
uint32_t pad_trigger_byte(int value);
// The transform frame's extras for a player: flags (1 gamepad, 2 left
// trigger, 4 right trigger) and both trigger pressures; zeros unless player
// 0 plays on a gamepad.
void pad_host_trigger_extras(int player, uint32_t extra[3]);
void env_pad_hold_apply();
// The debug server's live pad overrides, used only while it runs: take reads
// them once a frame (limited holds and route steps count down per read);
// apply writes them over what sampling and the PSX_HOLD_PADS hold left, the
// host layer first, then the port-1 word with its pad type, sticks and
// triggers, then the port-2 word (applied again after a late resample).
void debug_pad_override_take();
void debug_pad_override_apply();
// Releases port 2 when an override drove it last time, and clears the mark.
void pad_port2_release_if_driven();
uint32_t effective_player_mode_for_sio(const PlayerInput& p, int slot);
bool local_mouse_live();
int pad_ext_guard_active(void* user);
extern int32_t g_mod_controller_mode_override[1];
// Tests only: re-read PSX_HOLD_PADS on the next call.
void env_pad_hold_reset_for_tests();
