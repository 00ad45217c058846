/* stand-ins until the widescreen services land: no site lists, no widening.
 * Every site test declines and every rewrite returns the plain guest value,
 * so the interpreter's hook sites run the instructions unchanged. Weak, so
 * the widescreen services (and test fakes) override them one by one. */
#include "runtime/gpu/ws_interp_sites.h"
extern "C" {
// Gives the interpreter's hook sites answers that change nothing. Site tests return 0, the two
// branch hooks that take an int cond hand it back, the compares work out the guest instruction's
// own result, and the value rewrites return their input. The functions share no state and may be
// called in any order. Those that take an out pointer leave it unwritten and return 0, so a caller
// may read that word only after a nonzero answer.
__attribute__((weak)) int psx_ws_interp_sites_live(void) {
    return 0;
}
__attribute__((weak)) int psx_ws_x_margin(void) {
    return 0;
}
__attribute__((weak)) int psx_ws_activation_margin(void) {
    return 0;
}
__attribute__((weak)) int psx_ws_auto_cull_on(void) {
    return 0;
}
// Unlike the margins, the neutral answer here is a real width, the 320 the header gives as
// default. psx_ws_clip_edge_x below ignores its width argument, so the value alters no coordinate
// in these fallbacks.
__attribute__((weak)) int psx_ws_clip_edge_width(void) {
    return 320;
}
__attribute__((weak)) int psx_ws_is_cull_bias_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_bias_lower_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_slti_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_slti_lower_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_negsub_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_vxrange_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_depth_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_range_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_plane_nx_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_xclip_load_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_bltz_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_bgez_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_branch_keep_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_local_viewport_width_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_backdrop_site(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_is_cull_w_imm(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_func_has_screen_cull(const uint32_t*, uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_cull_bltz_at(const uint32_t*, uint32_t, uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t*) {
    return 0;
}
__attribute__((weak)) int psx_ws_aspect_cone_site(const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t*) {
    return 0;
}
__attribute__((weak)) int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) {
    return 0;
}
__attribute__((weak)) int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) {
    return 0;
}
// Returning 0 here would not mean "no site": it would read as a false condition and change the
// branch. The neutral answer is therefore the condition the caller passed in.
__attribute__((weak)) int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int cond) {
    return cond;
}
__attribute__((weak)) int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int cond) {
    return cond;
}
// Matches MIPS SLTI: the low 16 bits of imm are sign-extended and the compare is signed. With imm
// 0xFFFF the bound is -1, so v 0xFFFFFFFE (-2) gives 1 and v 0 gives 0.
__attribute__((weak)) int psx_ws_cull_slti(uint32_t v, uint32_t imm) {
    return (int32_t)v < (int32_t)(int16_t)imm;
}
__attribute__((weak)) int psx_ws_cull_slti_lower(uint32_t v, uint32_t imm) {
    return (int32_t)v < (int32_t)(int16_t)imm;
}
// Matches MIPS SLTIU: imm is sign-extended first and then compared unsigned. With imm 320 the
// values 0 to 319 give 1, while -1 is seen as 0xFFFFFFFF and gives 0, so one compare checks both
// ends of a range.
__attribute__((weak)) int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) {
    return v < (uint32_t)(int32_t)(int16_t)imm;
}
__attribute__((weak)) int psx_ws_cull_vxrange(uint32_t v, uint32_t imm) {
    return v < (uint32_t)(int32_t)(int16_t)imm;
}
// Tests the sign bit alone: 0x80000000 gives 1 and 0 gives 0. psx_ws_cull_bgez is the exact
// complement, so zero belongs to that one.
__attribute__((weak)) int psx_ws_cull_bltz(uint32_t v) {
    return (int32_t)v < 0;
}
__attribute__((weak)) int psx_ws_cull_bgez(uint32_t v) {
    return (int32_t)v >= 0;
}
__attribute__((weak)) int32_t psx_ws_depth_bound(int32_t imm) {
    return imm;
}
__attribute__((weak)) int32_t psx_ws_screen_x_bound(int32_t v) {
    return v;
}
__attribute__((weak)) int32_t psx_ws_player_x_bound(int32_t v) {
    return v;
}
__attribute__((weak)) uint32_t psx_ws_xclip_bound(uint32_t v) {
    return v;
}
__attribute__((weak)) uint32_t psx_ws_plane_nx(uint32_t v) {
    return v;
}
__attribute__((weak)) uint32_t psx_ws_clip_edge_x(uint32_t v, int) {
    return v;
}
__attribute__((weak)) uint32_t psx_ws_local_viewport_width(uint32_t v) {
    return v;
}
__attribute__((weak)) int32_t psx_ws_backdrop_x(int32_t v) {
    return v;
}
__attribute__((weak)) int psx_ws_backdrop_preload(void) {
    return 0;
}
__attribute__((weak)) int32_t psx_ws_backdrop_value(int32_t v, int, int32_t) {
    return v;
}
__attribute__((weak)) void psx_ws_backdrop_ring_note(uint32_t, int, int32_t, int32_t, int32_t, int32_t,
                                                     int32_t, uint32_t, uint32_t, uint32_t) {}
}
