// Scriptable widescreen services (see interp_fake_ws.h); these strong
// definitions replace the weak stand-ins in this test program.
#include "interp_fake_ws.h"

#include "runtime/gpu/ws_interp_sites.h"

FakeWs g_fake_ws;

extern "C" {
// Live once a test switched anything on (or asked for it): in the default
// state every answer equals the stand-ins'.
int psx_ws_interp_sites_live(void) {
    const FakeWs& f = g_fake_ws;
    return f.force_live || f.margin || f.branch_keep_site || f.auto_cull || f.w_imm != 0xFFFFFFFFu ||
           f.screen_cull || f.backdrop_preload;
}
int psx_ws_x_margin(void) {
    return g_fake_ws.margin;
}
int psx_ws_is_cull_branch_keep_site(uint32_t a) {
    return g_fake_ws.branch_keep_site && a == g_fake_ws.branch_keep_site;
}
int psx_ws_auto_cull_on(void) {
    return g_fake_ws.auto_cull;
}
int psx_ws_is_cull_w_imm(uint32_t imm) {
    return imm == g_fake_ws.w_imm;
}
int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count) {
    g_fake_ws.screen_cull_calls++;
    g_fake_ws.last_window_first = count ? words[0] : 0;
    g_fake_ws.last_window_count = count;
    return g_fake_ws.screen_cull;
}
int psx_ws_cull_slti(uint32_t v, uint32_t imm) {  // widened by the margin
    return (int32_t)v < (int32_t)(int16_t)imm + g_fake_ws.margin;
}
int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int cond) {
    g_fake_ws.last_masked_cond = cond;
    return cond;
}
int psx_ws_backdrop_preload(void) {
    return g_fake_ws.backdrop_preload;
}
int32_t psx_ws_backdrop_value(int32_t v, int right_edge, int32_t param) {
    return v + (right_edge ? 1000 : -1000) + param;
}
void psx_ws_backdrop_ring_note(uint32_t, int, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                               uint32_t) {
    g_fake_ws.backdrop_notes++;
}
}
