// A scriptable stand-in for a title's generated game dispatch unit, for the
// fallback dispatcher tests: a text window, rows of native functions with one
// code range each, validated through the real code-validity guard.
#pragma once
#include <cstdint>

#include "include/psx_cpu_state.h"

struct FakeGameRow {
    uint32_t entry;    // KSEG0 entry address
    uint32_t length;   // bytes of guest code the function was built from
    psx_native_fn fn;  // its native function
};

// Installs the rows (copied, at most 16) and the text window [lo, hi) of
// physical addresses; count 0 removes the unit.
void fake_game_install(const FakeGameRow* rows, uint32_t count, uint32_t text_lo, uint32_t text_hi);
extern uint32_t g_fake_game_calls;  // native functions run through the unit
