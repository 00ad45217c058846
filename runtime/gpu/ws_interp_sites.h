/* Widescreen site tests and value rewrites that the RAM interpreter consults
 * at listed guest instructions (screen-x culling, clipping, backdrop
 * placement). Called by the interpreter's hook sites; the widescreen
 * services own the lists and the widening arithmetic. */
#ifndef KARVO_WS_INTERP_SITES_H
#define KARVO_WS_INTERP_SITES_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
/* 1 when something is configured that a site test or rewrite below acts on
 * (a site list or table, an automatic hook). The interpreter asks at the
 * start of each run and skips the calls for that run on 0. Defined by the
 * widescreen guest hooks (ws_cull_sites, ws_aspect_cone, ws_backdrop,
 * ws_split). */
int psx_ws_interp_sites_live(void);
int psx_ws_x_margin(void);          /* widening margin, 320-wide pixels; 0 = off */
int psx_ws_activation_margin(void); /* margin plus guard pixels; 0 when the margin is 0 */
int psx_ws_auto_cull_on(void);
int psx_ws_clip_edge_width(void); /* default 320 */
int psx_ws_is_cull_bias_site(uint32_t address);
int psx_ws_is_cull_bias_lower_site(uint32_t address);
int psx_ws_is_cull_slti_site(uint32_t address);
int psx_ws_is_cull_slti_lower_site(uint32_t address);
int psx_ws_is_cull_negsub_site(uint32_t address);
int psx_ws_is_cull_vxrange_site(uint32_t address);
int psx_ws_is_cull_depth_site(uint32_t address);
int psx_ws_is_cull_range_site(uint32_t address);
int psx_ws_is_cull_plane_nx_site(uint32_t address);
int psx_ws_is_cull_xclip_load_site(uint32_t address);
int psx_ws_is_cull_bltz_site(uint32_t address);
int psx_ws_is_cull_bgez_site(uint32_t address);
int psx_ws_is_cull_branch_keep_site(uint32_t address);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t address);
int psx_ws_is_local_viewport_width_site(uint32_t address);
int psx_ws_is_backdrop_site(uint32_t address);
int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t word);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count);
int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index);
int psx_ws_cull_keep_site(uint32_t address, uint32_t word, uint32_t cond, uint32_t* out);
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t address, uint32_t word, uint32_t cond,
                            uint32_t* out);
int psx_ws_cull_scale_site(uint32_t address, uint32_t word, uint32_t lhs, uint32_t rhs, uint32_t* out);
int psx_ws_angle_site(uint32_t address, uint32_t word, uint32_t* out);
int psx_ws_masked_reject_site(uint32_t address, uint32_t word, uint32_t rs_value, int cond);
int psx_ws_nclip_branch(uint32_t address, uint32_t word, uint32_t rs_value, int cond);
int psx_ws_cull_slti(uint32_t value, uint32_t imm);
int psx_ws_cull_slti_lower(uint32_t value, uint32_t imm);
int psx_ws_cull_sltiu(uint32_t value, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t value, uint32_t imm);
int psx_ws_cull_bltz(uint32_t value);
int psx_ws_cull_bgez(uint32_t value);
int32_t psx_ws_depth_bound(int32_t imm);
int32_t psx_ws_screen_x_bound(int32_t value);
int32_t psx_ws_player_x_bound(int32_t value);
uint32_t psx_ws_xclip_bound(uint32_t value);
uint32_t psx_ws_plane_nx(uint32_t value);
uint32_t psx_ws_clip_edge_x(uint32_t value, int width);
uint32_t psx_ws_local_viewport_width(uint32_t value);
int32_t psx_ws_backdrop_x(int32_t value);
int psx_ws_backdrop_preload(void);
int32_t psx_ws_backdrop_value(int32_t value, int right_edge, int32_t param);
void psx_ws_backdrop_ring_note(uint32_t address, int kind, int32_t param, int32_t input, int32_t result,
                               int32_t r23, int32_t sp174, uint32_t byte_r16_3, uint32_t r20, uint32_t r16);
#ifdef __cplusplus
}
#endif
#endif
