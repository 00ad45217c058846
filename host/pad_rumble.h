// Rumble of player 1's gamepad from the emulated pad's motors, with the
// mod's host-rumble request on top. Called once per host frame by
// sdl_vblank_present; main thread only.
#pragma once
#include <cstdint>

struct PlayerInput;

extern "C" {

struct ModRumbleRequest {
    uint8_t small;      // small motor on/off
    uint8_t large;      // large motor 0..255
    uint8_t active;     // a request was made
    uint32_t at_vblank;  // g_rumble_vblank at the mod's last call
};
extern ModRumbleRequest g_mod_rumble;
extern uint32_t g_rumble_vblank;

}  // extern "C"

// What one frame sends to the gamepad.
struct RumbleCommand {
    bool send = false;
    uint16_t low = 0, high = 0;  // SDL motor strengths
    uint32_t duration_ms = 0;    // 0 stops the motors
};

// Applies the mod request (at most 7 frames old) to the pad's motors.
void rumble_apply_mod(uint8_t* small, uint8_t* large);
// The command for new motor values, stored as last sent in `p`.
RumbleCommand rumble_plan(PlayerInput& p, uint8_t small, uint8_t large);
// PSX_RUMBLE_TRACE, read once: set, not empty and not starting with "0".
bool rumble_trace_enabled();
// The whole per-frame step.
void update_controller_rumble();
// Forgets the request, the frame count and the cached trace switch. Tests only.
void pad_rumble_reset_for_tests();
