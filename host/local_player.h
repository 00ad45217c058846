// The local player's input record from the start-up choices: which device
// plays (none, keyboard or a gamepad, with a preferred device name), the
// pad type and the dead zone. Bring-up calls it before the window opens;
// the pad pipeline then reads g_players[0] every VBlank.
#pragma once
#include <cstdint>
#include <string_view>

struct PlayerInput;

// 0 none, 1 keyboard, 2 gamepad for a controller kind text (trimmed, any
// case); a kind naming a device other than "auto", "gamepad" or
// "controller" is a gamepad and its name is written to `device` (at most
// 39 characters, cut there) when `device` is given.
uint32_t local_player_source(std::string_view kind, char* device = nullptr, uint32_t device_size = 0);

// The pad type a player starts with: the configured one when the title or
// the user set one, otherwise digital for the keyboard (no sticks to feed)
// and analog for everything else.
int32_t local_player_pad_mode(uint32_t source, int32_t configured, bool configured_set);

// The dead zone in effect: `configured` (-1 unset) gives the default
// 3277, else its value clamped to 0..32767; the player's own value, when 0
// or above, replaces it (clamped the same way).
int32_t local_player_deadzone(int32_t configured, int32_t player);

// Fills the player's source, device, mode and dead zone (nothing else of
// the record changes).
void local_player_configure(PlayerInput& p, std::string_view kind, int32_t pad_mode, bool pad_mode_set,
                            int32_t deadzone_cfg, int32_t player_deadzone);
