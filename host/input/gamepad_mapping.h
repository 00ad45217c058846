// SDL gamepads to pad words and stick bytes through the button maps, the
// analog/digital presentation policy of a mod, steering-wheel detection and
// player 1's gamepad across hot-plug. Called by the pad pipeline, host
// events, menus and the netplay admission barrier.
#pragma once
#include <cstdint>

#include <SDL2/SDL.h>

#include "host/input/input_config.h"

struct DAZOreControllerQuery {
    uint32_t struct_size;  // 48
    uint32_t player;       // 1-based
    uint32_t slot;
    uint32_t requested_mode;
    uint32_t current_mode;
    uint32_t stick_active;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(DAZOreControllerQuery) == 48, "query record is 48 bytes");

using DAZOreControllerPolicyFn = uint32_t (*)(const DAZOreControllerQuery* query);
struct ModControllerPolicy {
    DAZOreControllerPolicyFn callback = nullptr;
    uint32_t initial_mode = 1;
    uint32_t config_capable = 0;
};
extern ModControllerPolicy g_mod_controller_policy[1];
extern uint32_t g_p1_claimed_buttons;

struct PadSources {
    bool own = false;
    bool keyboard = false;
    bool all = false;
};

const PsxButtonMapTable& controller_map_for(const PlayerInput& p);
uint16_t controller_pad_buttons(const PsxButtonMapTable& map, SDL_GameController* pad, bool analog, int deadzone,
                                uint32_t claimed);
bool controller_mapped_dpad_active(const PlayerInput& p, SDL_GameController* pad, int deadzone);
void pad_sticks_for(const PlayerInput& p, uint8_t out[4]);
uint32_t controller_policy_resolve_mode(int slot, int number, uint32_t mode, PadSources sources, const PlayerInput& p,
                                        uint16_t buttons, const uint8_t sticks[4]);
// The mode a mod policy presents for a bare pad word of player 1 (no device
// to probe): the query holds the word, its d-pad activity and centred sticks.
uint32_t controller_policy_mode_for_word(uint32_t mode, uint16_t word);
void refresh_player_devices();
bool dev_any_input_enabled();
void dev_any_controller_sticks(uint8_t sticks[4]);
bool psx_controller_name_is_wheel(const char* name);
// The GUID text SDL gives for a gamepad (empty for none).
void controller_guid_text(SDL_GameController* pad, char out[40]);
// Every connected gamepad, opened when SDL has not yet; calls fn(pad) in SDL order.
template <typename Fn>
void for_each_connected_gamepad(Fn fn) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!pad) pad = SDL_GameControllerOpen(i);
        if (pad) fn(pad);
    }
}
// Tests only: re-read PSX_DEV_INPUT on the next call.
void dev_any_input_reset_for_tests();
