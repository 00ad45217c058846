// A mod-supplied controller state for player 1, size- and range-checked,
// cached for one host frame. Installed through the mod C interface; sampled
// by the pad pipeline; reset by start-up.
#pragma once
#include <cstdint>

extern "C" {
struct DAZOreControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t analog;
};
static_assert(sizeof(DAZOreControllerState) == 28, "controller state is 28 bytes");
using DAZOreControllerSourceFn = int (*)(DAZOreControllerState* state);

int psx_mod_set_controller_source(uint32_t player, DAZOreControllerSourceFn fn);
}

void mod_controller_source_reset();
void mod_controller_source_begin_frame();
int mod_controller_source_present(uint32_t player);
int mod_controller_source_sample(uint32_t player, DAZOreControllerState* state, int* released);
DAZOreControllerState mod_controller_state_neutral();
