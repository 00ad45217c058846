// Scriptable widescreen services for the interpreter hook-site tests: a few
// site tests and rewrites that the tests switch on; everything else keeps the
// declining stand-ins. Default state declines like the stand-ins.
#pragma once
#include <cstdint>

struct FakeWs {
    int margin = 0;                  // psx_ws_x_margin
    uint32_t branch_keep_site = 0;   // address answering psx_ws_is_cull_branch_keep_site
    int auto_cull = 0;               // psx_ws_auto_cull_on
    uint32_t w_imm = 0xFFFFFFFFu;    // the one screen-width immediate
    int screen_cull = 0;             // psx_ws_func_has_screen_cull answer
    uint32_t screen_cull_calls = 0;  // its calls
    uint32_t last_window_first = 0;  // first word of the last window it saw
    uint32_t last_window_count = 0;  // its word count
    int backdrop_preload = 0;        // psx_ws_backdrop_preload
    uint32_t backdrop_notes = 0;     // psx_ws_backdrop_ring_note calls
    int last_masked_cond = -1;       // condition handed to psx_ws_masked_reject_site
    int force_live = 0;              // psx_ws_interp_sites_live answers 1 even in the default state
};
extern FakeWs g_fake_ws;
inline void fake_ws_reset() {
    g_fake_ws = FakeWs{};
}
