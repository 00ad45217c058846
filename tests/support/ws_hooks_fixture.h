// Widescreen guest-hook tests: puts the widescreen layer and the guest cull
// hooks back to "nothing configured", and sets the display and aspect the
// hooks' values are worked out for (a 320-wide display at VRAM x 0).
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_split.h"
#include "runtime/gpu/ws_views.h"

extern "C" uint64_t s_frame_count;

namespace ws_test {

// Horizontal display range giving the width asked for (320: hres 1, 2560 dots).
inline void display_width(int width) {
    if (width == 320) {
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 2560u) << 12));
    } else if (width == 256) {
        gpu_write_gp1(0x08000000u);
        gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 2560u) << 12));
    } else if (width == 240) {  // hres 0 (divider 10): (2380 / 10 + 2) & ~3
        gpu_write_gp1(0x08000000u);
        gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 2380u) << 12));
    }
    gpu_write_gp1(0x03000000u);  // display on
}

inline void clear_hooks() {
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
    gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
    gpu_ws_set_negsub_cull_sites(nullptr, 0);
    gpu_ws_set_vxrange_cull_sites(nullptr, 0);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_plane_nx_sites(nullptr, 0);
    gpu_ws_set_xclip_load_sites(nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    const uint32_t w[] = {320, 321}, h[] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_precise_nclip(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                           0, nullptr, nullptr, nullptr);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    g_ws_bd_margin = 0;
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    split_trace_reset();
    gpu_ws_set_full_2d(0);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
}

// mode 1 or 2 at num:den, widened whatever the scene evidence says.
inline void widen(int mode, int num = 16, int den = 9) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(num, den, 0, 0, mode);
}

}  // namespace ws_test
