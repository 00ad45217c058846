// Widescreen services for the interpreter hook-site tests: small helpers
// that configure the real cull sites and margin, plus a counting stand-in
// for the screen-cull window scan so the tests can see the windows the
// interpreter hands it. fake_ws_reset() returns everything to "nothing
// configured".
#pragma once
#include <cstdint>

struct FakeWs {
    int screen_cull = 0;             // psx_ws_func_has_screen_cull answer
    uint32_t screen_cull_calls = 0;  // its calls
    uint32_t last_window_first = 0;  // first word of the last window it saw
    uint32_t last_window_count = 0;  // its word count
};
extern FakeWs g_fake_ws;

void fake_ws_reset();
void fake_ws_margin(int margin);                  // forced margin (the debug override)
void fake_ws_branch_keep_site(uint32_t address);  // 0 = none
void fake_ws_auto_cull(int on);
void fake_ws_w_imm(uint32_t imm);  // the one screen-width immediate
// Native-wide with automatic backdrop hooks and bounds moved by `widen` columns.
void fake_ws_backdrop_preload(int widen);
uint32_t fake_ws_backdrop_notes();  // ring entries written so far
// Every instruction through the interpreter's general path (exec_one_fetched)
// even though nothing answers differently.
void fake_ws_force_live(bool on);
