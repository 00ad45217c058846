// Mod controller source: one function per process for player 1, called at
// most once per host frame. Every record is size- and range-checked; a bad
// one becomes the neutral state, logged on the first and every 600th time.
#include "host/input/mod_controller_source.h"

#include <cstdio>

namespace {
DAZOreControllerSourceFn s_fn = nullptr;
bool s_release_pending = false;
bool s_cache_valid = false;
DAZOreControllerState s_cache{};
int s_cache_released = 0;
uint32_t s_failures = 0;

bool valid(const DAZOreControllerState& s) {
    return s.struct_size == sizeof(DAZOreControllerState) && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 &&
           s.rx <= 255 && s.ry <= 255 && s.analog <= 1;
}
}  // namespace

DAZOreControllerState mod_controller_state_neutral() { return {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}; }

extern "C" int psx_mod_set_controller_source(uint32_t player, DAZOreControllerSourceFn fn) {
    if (player != 0) return 0;
    if (!fn && s_fn) s_release_pending = true;
    if (fn) s_release_pending = false;
    s_fn = fn;
    s_cache_valid = false;
    s_failures = 0;
    return 1;
}

void mod_controller_source_reset() {
    if (s_fn) s_release_pending = true;
    s_fn = nullptr;
    s_cache_valid = false;
    s_failures = 0;
}

void mod_controller_source_begin_frame() { s_cache_valid = false; }

int mod_controller_source_present(uint32_t player) { return player == 0 && s_fn ? 1 : 0; }

int mod_controller_source_sample(uint32_t player, DAZOreControllerState* state, int* released) {
    if (released) *released = 0;
    if (!state || player != 0) return 0;
    if (s_cache_valid) {
        *state = s_cache;
        if (released) *released = s_cache_released;
        return 1;
    }
    DAZOreControllerState out = mod_controller_state_neutral();
    int rel = 0;
    if (!s_fn) {
        if (!s_release_pending) return 0;
        s_release_pending = false;
        rel = 1;
    } else {
        DAZOreControllerState got = mod_controller_state_neutral();
        if (s_fn(&got)) {
            if (valid(got)) {
                if (got.analog == 0) got.lx = got.ly = got.rx = got.ry = 0x80;
                out = got;
            } else {
                const uint32_t before = s_failures++;
                if (before % 600 == 0)
                    std::fprintf(stderr,
                                 "karvo: mod controller source (player %u) returned an invalid state (struct_size %u, "
                                 "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral "
                                 "(%u so far)\n",
                                 0u, got.struct_size, 28u, got.buttons, got.lx, got.ly, got.rx, got.ry, got.analog,
                                 s_failures);
            }
        }
    }
    s_cache = out;
    s_cache_released = rel;
    s_cache_valid = true;
    *state = out;
    if (released) *released = rel;
    return 1;
}
