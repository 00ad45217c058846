// Per-frame rumble: emulated pad 1's motors (plus a recent mod request) go to
// player 1's gamepad; changes are sent at once, running motors are refreshed
// every frame, and silence is sent once.
#include "host/pad_rumble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/input/input_config.h"
#include "runtime/devices/sio.h"

// Once per host frame the emulated pad's motor values are read, merged with a mod request and
// turned into one SDL rumble call. g_rumble_vblank is the clock for the request's age, so
// update_controller_rumble advances it before merging. The values last handled live in
// PlayerInput, which lets rumble_plan tell a change from a refresh.
ModRumbleRequest g_mod_rumble{};
uint32_t g_rumble_vblank = 0;

namespace {

int s_trace = -1;  // PSX_RUMBLE_TRACE, -1 not read yet

}  // namespace

bool rumble_trace_enabled() {
    if (s_trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        s_trace = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_trace == 1;
}

void rumble_apply_mod(uint8_t* small, uint8_t* large) {
    // Unsigned subtraction survives the counter's wrap: a request stamped 0xFFFFFFFE and read at 3
    // is 5 frames old and still counts.
    if (!g_mod_rumble.active || g_rumble_vblank - g_mod_rumble.at_vblank > 7) return;
    if (g_mod_rumble.small && *small == 0) *small = 255;
    *large = std::max(*large, g_mod_rumble.large);
}

RumbleCommand rumble_plan(PlayerInput& p, uint8_t small, uint8_t large) {
    RumbleCommand c;
    const bool changed = !p.rumble_sent || small != p.rumble_small || large != p.rumble_large;
    const bool on = small != 0 || large != 0;
    if (changed || on) {
        c.send = true;
        // 257 spreads 8 bits exactly over 16: 255 becomes 65535. The 100 ms outlasts a frame, so
        // refreshes overlap, and a stalled host stops rumbling by itself.
        c.low = uint16_t(large * 257);
        c.high = small ? 65535 : 0;
        c.duration_ms = on ? 100 : 0;
    }
    p.rumble_small = small;
    p.rumble_large = large;
    p.rumble_sent = true;
    return c;
}

void update_controller_rumble() {
    const bool trace = rumble_trace_enabled();
    ++g_rumble_vblank;
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    rumble_apply_mod(&small, &large);
    PlayerInput& p = g_players[0];
    // Worked out before rumble_plan overwrites the stored values, or the trace below would never
    // see a change.
    const bool changed = !p.rumble_sent || small != p.rumble_small || large != p.rumble_large;
    if (!p.gamepad) {
        if (trace && changed) std::printf("karvo rumble: slot=%d small=%u large=%u host=none\n", 1, small, large);
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_sent = true;
        return;
    }
    const RumbleCommand c = rumble_plan(p, small, large);
    if (c.send && SDL_GameControllerRumble(p.gamepad, c.low, c.high, c.duration_ms) != 0 && !p.rumble_warned) {
        p.rumble_warned = true;
        std::fprintf(stderr, "karvo runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
    }
    if (trace && changed) std::printf("karvo rumble: slot=%d small=%u large=%u\n", 1, small, large);
}

void pad_rumble_reset_for_tests() {
    g_mod_rumble = {};
    g_rumble_vblank = 0;
    s_trace = -1;
}
