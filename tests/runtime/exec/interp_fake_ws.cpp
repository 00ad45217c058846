// Widescreen services for the interpreter hook-site tests (see
// interp_fake_ws.h). Only the window scan is replaced; everything else is
// the real widescreen layer configured through its setters.
#include "interp_fake_ws.h"

#include "runtime/exec/interp_neighbours.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"

// The helpers push test settings into the real widescreen layer, while g_fake_ws carries the
// scripted scan answer and records what the scan was given. fake_ws_reset must run before a test
// counts backdrop notes, because it takes their starting point.
FakeWs g_fake_ws;

namespace {
uint32_t s_keep_site = 0;
uint32_t s_notes0 = 0;

void apply_branch_keep() {
    // Address 0 passes a count of 0, an empty list. The static variable keeps the pointer valid
    // after this call returns.
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, &s_keep_site, s_keep_site ? 1 : 0);
}
}  // namespace

void fake_ws_reset() {
    g_fake_ws = FakeWs{};
    s_keep_site = 0;
    dirty_ram_force_general_path_for_tests(0);
    apply_branch_keep();
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_auto_hooks(0, 0);
    const uint32_t w[] = {320, 321}, h[] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    g_ws_bd_margin = 0;
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    // The ring is not rewound, so notes are a difference: 40 here and 43 later gives 3.
    s_notes0 = ws_backdrop_ring_seq();
}

void fake_ws_margin(int margin) {
    gpu_ws_set_margin_override(margin);
}

void fake_ws_branch_keep_site(uint32_t address) {
    s_keep_site = address;
    apply_branch_keep();
}

void fake_ws_auto_cull(int on) {
    gpu_ws_set_auto_hooks(on, 0);
}

void fake_ws_w_imm(uint32_t imm) {
    gpu_ws_set_cull_imms(&imm, 1, nullptr, 0);
}

void fake_ws_backdrop_preload(int widen) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);  // widened without 3D evidence
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = widen;
}

uint32_t fake_ws_backdrop_notes() {
    return ws_backdrop_ring_seq() - s_notes0;
}

void fake_ws_force_live(bool on) {
    dirty_ram_force_general_path_for_tests(on);
}

extern "C" int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count) {
    g_fake_ws.screen_cull_calls++;
    // An empty window records 0 without reading words; last_window_count tells it from a window
    // whose first word is 0.
    g_fake_ws.last_window_first = count ? words[0] : 0;
    g_fake_ws.last_window_count = count;
    return g_fake_ws.screen_cull;
}
